// The loader's own string, memory, path and formatting library. Loader code uses these in
// place of the C library's; none of them allocates except the 'a' flag of the scanner.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {

// Memory and characters.
void *QaMemset(void *destination, int value, size_t n) noexcept;
void QaBzero(void *destination, ptrdiff_t n) noexcept;
void *QaMemcpy(void *destination, const void *source, size_t n) noexcept;
void *QaMemmove(void *destination, const void *source, size_t n) noexcept;
int QaMemcmp(const void *a, const void *b, size_t n) noexcept;
int QaToupper(int c) noexcept;
int QaTolower(int c) noexcept;

// Texts.
size_t QaStrlen(const char *text) noexcept;
size_t QaStrnlen(const char *text, size_t n) noexcept;
size_t QaWcslen(const char16_t *text) noexcept;
char *QaStrcpy(char *destination, const char *source) noexcept;
char *QaStrcat(char *destination, const char *source) noexcept;
char *QaStrncpy(char *destination, const char *source, size_t n) noexcept;
char *QaStrncat(char *destination, const char *source, size_t n) noexcept;
char *QaStrchr(const char *text, int c) noexcept;
char *QaStrrchr(const char *text, int c) noexcept;
char *QaStrstr(const char *text, const char *part) noexcept;
int QaStrcmp(const char *a, const char *b) noexcept;
int QaStrncmp(const char *a, const char *b, size_t n) noexcept;
int QaStrcmpi(const char *a, const char *b) noexcept;
int QaStrncmpi(const char *a, const char *b, size_t n) noexcept;
int32_t QaStrtol(const char *text, char **end, int base) noexcept;
uint32_t QaStrtoul(const char *text, char **end, int base) noexcept;

// Paths: '/' and '\' both separate, "scheme://" marks a drive prefix.
int QaPathHasDrive(const char *path) noexcept;
char *QaPathStripDrive(char *path) noexcept;
enum { QA_PATH_FILENAME_SIZE = 256 };
void QaPathGetFilename(const char *path, char *destination, int keepExtension) noexcept;
void QaPathGetDirname(const char *path, char *destination) noexcept;
void QaPathJoin(char *destination, const char *part, size_t size) noexcept;
char *QaPathNorm(char *path, int flag) noexcept;

// Formatted output and input.
struct InternalFile {
    char *cur;        // next character position in the buffer or text
    uint32_t size;    // capacity of a bounded output buffer, NUL included
    uint32_t count;   // characters produced so far (output)
    int32_t kind;     // 1 unbounded output or text input, 2 bounded output
    int32_t pushback; // one character given back by the scanner, -1 when none
};
enum { QA_FILE_UNBOUNDED = 1, QA_FILE_BOUNDED = 2 };

int QaSprintf(char *buffer, const char *format, ...) noexcept;
int QaSnprintf(char *buffer, size_t size, const char *format, ...) noexcept;
int QaVsnprintf(char *buffer, size_t size, const char *format, va_list arguments) noexcept;
int QaSscanf(const char *text, const char *format, ...) noexcept;
int Qavfprintf(InternalFile *record, const char *format, va_list arguments) noexcept;
int QaVfscanf(InternalFile *record, const char *format, va_list arguments) noexcept;

} // extern "C"

// Kept out of the C namespace: a global strlcpy, strtod or number would replace the C
// library's for every other library in the process.
namespace tov::qa {

size_t strlcpy(char *destination, const char *source, size_t size) noexcept;
size_t strlcat(char *destination, const char *source, size_t size) noexcept;
// Value of c as a hexadecimal digit (either case), or -1 when c is none.
int hexDigit(int c) noexcept;
// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF). A NUL byte is well-formed.
bool isUtf8(const char *bytes, size_t size) noexcept;
// Reads the character the size bytes (at least one) begin with: true with its code point in
// *code when it is well-formed, and in *length the bytes it takes. Otherwise false, with the
// bytes of the ill-formed part in *length: the longest start of a character that could still
// have been well-formed, at least one byte.
bool utf8Next(const char *bytes, size_t size, uint32_t *code, size_t *length) noexcept;
// The length of the first size bytes of a UTF-8 text without a character that the cut at size
// splits (size itself when none is split).
size_t utf8Prefix(const char *text, size_t size) noexcept;

// Flags of the integer writer.
enum NumberFlags : unsigned {
    kZeroPad = 1u << 0,
    kSigned = 1u << 1,
    kPlus = 1u << 2,
    kSpace = 1u << 3,
    kLeft = 1u << 4,
    kSpecial = 1u << 5,
    kLarge = 1u << 6,
};

void number(InternalFile *record, uint64_t value, int base, int width, int precision,
            unsigned flags) noexcept;
double strtod(const char *text, char **end) noexcept;

// djb2, the loader's name hash: from 5381, hash = hash * 33 + byte for each byte, in 32-bit
// arithmetic. The Lower forms turn A to Z into a to z first; the counted form continues from
// hash over n bytes.
inline constexpr uint32_t kDjb2Start = 5381;
constexpr uint32_t djb2Lower(uint32_t hash, const char *text, size_t n) noexcept {
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        hash = hash * 33u + c;
    }
    return hash;
}
constexpr uint32_t djb2Lower(const char *text) noexcept {
    uint32_t hash = kDjb2Start;
    for (; *text; ++text)
        hash = djb2Lower(hash, text, 1);
    return hash;
}
constexpr uint32_t djb2(const char *text) noexcept {
    uint32_t hash = kDjb2Start;
    for (; *text; ++text)
        hash = hash * 33u + static_cast<unsigned char>(*text);
    return hash;
}

} // namespace tov::qa
