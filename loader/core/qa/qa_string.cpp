// String, memory and path functions of the loader. Nothing here allocates; texts are
// NUL-terminated bytes compared as unsigned values, and case folding is ASCII only.
#include "qa/qa.h"

// Gives the value of a hexadecimal digit in either case, or -1 for any other character, which the
// digit readers below take as the place to stop; 'c' gives 12.
int tov::qa::hexDigit(int c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

// The bytes a character takes, from its first byte; 0 for a byte that cannot start one.
size_t utf8Length(unsigned char lead) {
    // The top bits of the first byte give the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3
    // and 11110xxx is 4, while continuation bytes 10xxxxxx and bytes F8 to FF give 0. For example,
    // 0xE2 & 0xF0 is 0xE0, so 0xE2 gives 3.
    return lead < 0x80             ? 1
           : (lead & 0xE0) == 0xC0 ? 2
           : (lead & 0xF0) == 0xE0 ? 3
           : (lead & 0xF8) == 0xF0 ? 4
                                   : 0;
}

} // namespace

// Decodes one character from at most size bytes, and size must be at least 1. On success, code and
// length hold the code point and its byte count. On failure, code keeps the first byte and length
// counts the bytes accepted so far, at least 1, so a caller can step past them.
bool tov::qa::utf8Next(const char *bytes, size_t size, uint32_t *code, size_t *length) noexcept {
    const auto *text = reinterpret_cast<const unsigned char *>(bytes);
    const unsigned char lead = text[0];
    *length = 1;
    *code = lead;
    const size_t need = utf8Length(lead);
    if (need == 1)
        return true;
    // The second byte's range rules out overlong forms, surrogates and code points past
    // U+10FFFF; C0, C1 and F5 to FF start nothing.
    unsigned char low = 0x80, high = 0xBF;
    // Only the second byte's range is narrowed, because the loop's step resets low and high to
    // 80..BF. For example, E0 80 80 would be an overlong U+0000 and fails because E0 needs A0 or
    // more.
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
    // Runs after code and length already hold the first byte and 1. A lead below C2 catches the
    // overlong two-byte leads C0 and C1, and one above F4 catches F5 to F7.
    if (need == 0 || lead < 0xC2 || lead > 0xF4)
        return false;
    // Keeps only the payload bits of the first byte: 0x7F >> 2 is 0x1F (five bits) for two bytes,
    // 0x0F for three and 0x07 for four.
    uint32_t value = lead & (0x7Fu >> need);
    // Worked example: E2 82 AC gives 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C =
    // 0x20AC, with length 3.
    for (size_t k = 1; k < need; ++k, low = 0x80, high = 0xBF) {
        // A character cut off by the end of the buffer fails instead of reading past size.
        if (k >= size || text[k] < low || text[k] > high)
            return false;
        value = value << 6 | (text[k] & 0x3F);
        *length = k + 1;
    }
    *code = value;
    return true;
}

// Steps through the buffer one decoded character at a time and stops at the first bad or cut-off
// sequence; an empty buffer gives true.
bool tov::qa::isUtf8(const char *bytes, size_t size) noexcept {
    uint32_t code;
    size_t length;
    for (size_t i = 0; i < size; i += length)
        if (!utf8Next(bytes + i, size - i, &code, &length))
            return false;
    return true;
}

// Returns the length of the longest prefix that doesn't end inside a multi-byte character, which
// is the offset of a cut-off character's first byte, or size otherwise.
size_t tov::qa::utf8Prefix(const char *text, size_t size) noexcept {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    // The last character starts at most three bytes before the cut.
    size_t start = size;
    // With "a" E2 82 and size 3, start falls from 3 to 2 and stops at E2, so lead is 1. The length
    // is 3 but only 2 bytes remain, so the result is 1.
    while (start > 0 && size - start < 3 && (bytes[start - 1] & 0xC0) == 0x80)
        --start;
    // Either size is 0 or only continuation bytes lie before the cut, and then nothing is trimmed.
    if (start == 0)
        return size;
    const size_t lead = start - 1;
    const size_t length = utf8Length(bytes[lead]);
    // A complete character, an ASCII byte or a byte that can't start a character (length 0) keeps
    // the whole size.
    return length > 1 && size - lead < length ? lead : size;
}

namespace {

using Byte = unsigned char;

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// Space, plus 9 to 13: tab, line feed, vertical tab, form feed and carriage return.
bool isBlank(int c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// Compares at most n bytes in the loader's listing order: at the first difference, a text that
// goes on after it sorts after one that ends there; otherwise the differing bytes decide.
int compareOrdered(const char *a, const char *b, size_t n) {
    const Byte *l = reinterpret_cast<const Byte *>(a);
    const Byte *r = reinterpret_cast<const Byte *>(b);
    size_t i = 0;
    for (; i < n && l[i] == r[i]; i++)
        if (l[i] == 0)
            return 0;
    // The first n bytes agree; n = 0 always lands here.
    if (i == n)
        return 0;
    // When one text ends at i, it sorts first and the other's byte gives the size: "a" against
    // "ab" gives -'b'.
    if (l[i] == 0)
        return -r[i];
    if (r[i] == 0)
        return l[i];
    // For "ab" against "ac", both end after i = 1, so the result is 'b' - 'c'. For "abx" against
    // "ac", only the right text ends, so the result is +'x' and "abx" sorts after "ac".
    bool leftEnds = i + 1 == n || l[i + 1] == 0;
    bool rightEnds = i + 1 == n || r[i + 1] == 0;
    if (leftEnds == rightEnds)
        return l[i] - r[i];
    return leftEnds ? -r[i + 1] : l[i + 1];
}

// Compares at most n bytes, ASCII-folded, and returns the difference of the folded bytes at the
// first mismatch or shared terminator: "Abc" against "abD" gives 'c' - 'd'.
int compareFolded(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        int l = QaTolower(static_cast<Byte>(a[i]));
        int r = QaTolower(static_cast<Byte>(b[i]));
        if (l != r || l == 0)
            return l - r;
    }
    return 0;
}

using tov::qa::hexDigit;

// Reads digits and letters in either case as values up to 35, for bases up to 36.
int alnumDigit(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return -1;
}

// Reads digits of base from s into a wrapping 32-bit value. When there are none, the end is
// the character after a skipped "0" prefix or the start of the whole text.
uint32_t readDigits(const char *text, const char *s, bool skippedPrefix, int base,
                    int (*digitOf)(int), char **end) {
    // Overflow wraps modulo 2^32 without a signal, so "4294967296" in base 10 reads as 0.
    uint32_t value = 0;
    const char *start = s;
    // Stops at the first character with no digit value or a value of at least base; base 8 stops
    // at '8'.
    for (int d; (d = digitOf(static_cast<Byte>(*s))) >= 0 && d < base; s++)
        value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
    if (end != nullptr) {
        // With no digits after a skipped "0x", end points at the 'x', so the "0" counts as read.
        // Otherwise end goes back to text, leaving any blanks and sign unconsumed.
        if (s == start)
            s = skippedPrefix ? start - 1 : text;
        *end = const_cast<char *>(s);
    }
    return value;
}

// Shifts the tail, terminator included, left by count, so count must not pass the terminator.
void removeAt(char *s, size_t count) {
    QaMemmove(s, s + count, QaStrlen(s + count) + 1);
}

// Normalisation steps on the part after any drive prefix; each works in place and only shrinks.
void dropDotSegments(char *p) {
    // Does not advance after a removal, so "/././a" becomes "/a". "/.." stays, because its third
    // byte is '.'.
    for (size_t i = 0; p[i] != 0;) {
        if (p[i] == '/' && p[i + 1] == '.' && (p[i + 2] == '/' || p[i + 2] == 0))
            removeAt(p + i, 2);
        else
            i++;
    }
}

void dropLeadingDot(char *p) {
    if (p[0] == '.' && p[1] == '/') {
        // Slashes after the "./" go too, so ".//a" stays relative.
        size_t n = 1;
        while (p[n] == '/')
            n++;
        removeAt(p, n);
    } else if (p[0] == '.' && p[1] == 0) {
        p[0] = 0;
    }
}

// Keeps the first byte of each run of slashes: "a//b///c" becomes "a/b/c". The out == p test only
// protects out[-1].
void collapseSlashes(char *p) {
    char *out = p;
    for (const char *in = p; *in != 0; in++)
        if (*in != '/' || out == p || out[-1] != '/')
            *out++ = *in;
    *out = 0;
}

bool isDotDot(const char *s, size_t n) {
    return n == 2 && s[0] == '.' && s[1] == '.';
}

// Removes the first "segment/.." (with the '/' after it) that can be folded; false when none.
bool foldOneParent(char *p, bool driveLetter) {
    // Each pass looks at one segment, from start up to the next '/' or the end, and takes len
    // bytes.
    for (size_t start = 0; p[start] != 0;) {
        size_t len = 0;
        while (p[start + len] != 0 && p[start + len] != '/')
            len++;
        const char *next = p + start + len;
        bool parentFollows =
            next[0] == '/' && isDotDot(next + 1, 2) && (next[3] == '/' || next[3] == 0);
        // The empty segment before a leading '/' can't fold, so "/.." stays rooted. Nor can a
        // segment that is itself "..", or, when the path began with a byte and ':', any segment
        // whose second byte is ':'.
        bool foldable = len > 0 && !isDotDot(p + start, len) &&
                        !(driveLetter && len >= 2 && p[start + 1] == ':');
        if (parentFollows && foldable) {
            // In "a/b/../c", segment "b" has len 1, so 1 + 3 + 1 bytes go and the path becomes
            // "a/c". A final "a/.." empties the path.
            removeAt(p + start, len + 3 + (next[3] == '/' ? 1 : 0));
            return true;
        }
        if (next[0] == 0)
            break;
        start += len + 1;
    }
    return false;
}

// Strips trailing slashes and blanks, so a lone "/" becomes empty; QaPathNorm puts it back
// afterwards.
void trimTrailing(char *p) {
    size_t n = QaStrlen(p);
    while (n > 0 && (p[n - 1] == '/' || isBlank(static_cast<Byte>(p[n - 1]))))
        n--;
    p[n] = 0;
}

} // namespace

extern "C" {

void *QaMemset(void *destination, int value, size_t n) noexcept {
    Byte *d = static_cast<Byte *>(destination);
    for (size_t i = 0; i < n; i++)
        d[i] = static_cast<Byte>(value);
    return destination;
}

// A zero or negative count writes nothing.
void QaBzero(void *destination, ptrdiff_t n) noexcept {
    if (n > 0)
        QaMemset(destination, 0, static_cast<size_t>(n));
}

// A zero length returns without touching either pointer.
void *QaMemcpy(void *destination, const void *source, size_t n) noexcept {
    if (n != 0)
        __builtin_memcpy(destination, source, n);
    return destination;
}

void *QaMemmove(void *destination, const void *source, size_t n) noexcept {
    if (n != 0)
        __builtin_memmove(destination, source, n);
    return destination;
}

int QaMemcmp(const void *a, const void *b, size_t n) noexcept {
    const Byte *l = static_cast<const Byte *>(a);
    const Byte *r = static_cast<const Byte *>(b);
    for (size_t i = 0; i < n; i++)
        if (l[i] != r[i])
            return l[i] - r[i];
    return 0;
}

// Only 'a' to 'z' change; every other value comes back as it is.
int QaToupper(int c) noexcept {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

int QaTolower(int c) noexcept {
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

size_t QaStrlen(const char *text) noexcept {
    const char *s = text;
    while (*s != 0)
        s++;
    return static_cast<size_t>(s - text);
}

size_t QaStrnlen(const char *text, size_t n) noexcept {
    size_t i = 0;
    while (i < n && text[i] != 0)
        i++;
    return i;
}

size_t QaWcslen(const char16_t *text) noexcept {
    const char16_t *s = text;
    while (*s != 0)
        s++;
    return static_cast<size_t>(s - text);
}

char *QaStrcpy(char *destination, const char *source) noexcept {
    char *d = destination;
    while ((*d++ = *source++) != 0) {
    }
    return destination;
}

char *QaStrcat(char *destination, const char *source) noexcept {
    QaStrcpy(destination + QaStrlen(destination), source);
    return destination;
}

// Pads with zeros up to n bytes. A source of n or more bytes leaves the destination unterminated.
char *QaStrncpy(char *destination, const char *source, size_t n) noexcept {
    size_t i = 0;
    for (; i < n && source[i] != 0; i++)
        destination[i] = source[i];
    for (; i < n; i++)
        destination[i] = 0;
    return destination;
}

// Appends at most n bytes and always a terminator, so the destination needs room for its length +
// n + 1 bytes.
char *QaStrncat(char *destination, const char *source, size_t n) noexcept {
    char *d = destination + QaStrlen(destination);
    size_t i = 0;
    for (; i < n && source[i] != 0; i++)
        d[i] = source[i];
    d[i] = 0;
    return destination;
}

// Because c is narrowed to char, searching for 0 returns the terminator.
char *QaStrchr(const char *text, int c) noexcept {
    char wanted = static_cast<char>(c);
    for (;; text++) {
        if (*text == wanted)
            return const_cast<char *>(text);
        if (*text == 0)
            return nullptr;
    }
}

// Compares the unsigned byte with c, so a c outside 0..255 never matches. The terminator is never
// examined, so searching for 0 gives null.
char *QaStrrchr(const char *text, int c) noexcept {
    const char *found = nullptr;
    for (; *text != 0; text++)
        if (static_cast<Byte>(*text) == c)
            found = text;
    return const_cast<char *>(found);
}

// An empty text gives null even for an empty part. Otherwise an empty part matches at the start of
// the text.
char *QaStrstr(const char *text, const char *part) noexcept {
    if (*text == 0)
        return nullptr;
    for (; *text != 0; text++) {
        size_t i = 0;
        while (part[i] != 0 && text[i] == part[i])
            i++;
        if (part[i] == 0)
            return const_cast<char *>(text);
    }
    return nullptr;
}

int QaStrcmp(const char *a, const char *b) noexcept {
    return compareOrdered(a, b, SIZE_MAX);
}

int QaStrncmp(const char *a, const char *b, size_t n) noexcept {
    return compareOrdered(a, b, n);
}

int QaStrcmpi(const char *a, const char *b) noexcept {
    return compareFolded(a, b, SIZE_MAX);
}

int QaStrncmpi(const char *a, const char *b, size_t n) noexcept {
    return compareFolded(a, b, n);
}

// Skips blanks and a sign. With base 0, "0x" or "0X" followed by a hex digit selects 16, a leading
// '0' selects 8 and reads that '0' as a digit, and anything else selects 10. "-0x10" gives 0u - 16
// = 0xFFFFFFF0.
uint32_t QaStrtoul(const char *text, char **end, int base) noexcept {
    const char *s = text;
    while (isBlank(static_cast<Byte>(*s)))
        s++;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        s++;
    bool skippedPrefix = false;
    if (base == 0) {
        if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hexDigit(static_cast<Byte>(s[2])) >= 0) {
            base = 16;
            s += 2;
            skippedPrefix = true;
        } else {
            base = s[0] == '0' ? 8 : 10;
        }
    }
    // Digits come from hexDigit, so no letter past 'f' counts, whatever the base.
    uint32_t value = readDigits(text, s, skippedPrefix, base, hexDigit, end);
    return negative ? 0u - value : value;
}

int32_t QaStrtol(const char *text, char **end, int base) noexcept {
    const char *s = text;
    while (isBlank(static_cast<Byte>(*s)))
        s++;
    bool negative = *s == '-';
    if (negative)
        s++;
    if (*s == '+')
        s++;
    // Only a lowercase 'x' counts as a prefix. With base 16 it is skipped even when no digit
    // follows, and then end is left at the 'x'.
    bool hasPrefix = s[0] == '0' && s[1] == 'x';
    if (base == 0)
        base = hasPrefix ? 16 : s[0] == '0' ? 8 : 10;
    bool skippedPrefix = base == 16 && hasPrefix;
    if (skippedPrefix)
        s += 2;
    uint32_t value = readDigits(text, s, skippedPrefix, base, alnumDigit, end);
    // The wrapped 32-bit value is read back as signed, so "0xffffffff" gives -1.
    return static_cast<int32_t>(negative ? 0u - value : value);
}

int QaPathHasDrive(const char *path) noexcept {
    return QaStrstr(path, "://") != nullptr ? 1 : 0;
}

char *QaPathStripDrive(char *path) noexcept {
    char *drive = QaStrstr(path, "://");
    if (drive != nullptr)
        removeAt(path, static_cast<size_t>(drive - path) + 3);
    return path;
}

// Takes the name after the last '/' or '\\' and copies at most QA_PATH_FILENAME_SIZE - 1 bytes,
// always terminated. Without keepExtension it stops at the first '.', so "d/b.tar.gz" gives "b".
void QaPathGetFilename(const char *path, char *destination, int keepExtension) noexcept {
    const char *name = path;
    for (const char *s = path; *s != 0; s++)
        if (isSeparator(*s))
            name = s + 1;
    size_t n = 0;
    for (; n < QA_PATH_FILENAME_SIZE - 1 && name[n] != 0; n++) {
        if (!keepExtension && name[n] == '.')
            break;
        destination[n] = name[n];
    }
    destination[n] = 0;
}

// "a/b/c" gives "a/b", and "a//b" gives "a" once the slash run is trimmed. "/a" and "b" both give
// an empty text.
void QaPathGetDirname(const char *path, char *destination) noexcept {
    size_t n = 0;
    for (size_t i = 0; path[i] != 0; i++)
        if (isSeparator(path[i]))
            n = i;
    // n is now the last separator's position, or 0 when there is none.
    while (n > 1 && isSeparator(path[n - 1]))
        n--;
    QaMemmove(destination, path, n);
    destination[n] = 0;
}

// Appends part with one separator between the two texts, and never writes more than size bytes,
// terminator included. "a" and "b" give "a/b", and "a/" and "/b" also give "a/b". A destination
// already holding size - 1 bytes, or having no terminator within size, is terminated at size - 1
// and part is dropped.
void QaPathJoin(char *destination, const char *part, size_t size) noexcept {
    if (size == 0)
        return;
    size_t length = QaStrnlen(destination, size);
    if (length + 1 >= size) {
        destination[size - 1] = 0;
        return;
    }
    if (length > 0 && part[0] != 0) {
        bool endsWithSeparator = isSeparator(destination[length - 1]);
        if (endsWithSeparator && isSeparator(part[0]))
            part++;
        else if (!endsWithSeparator && !isSeparator(part[0]))
            QaStrcpy(destination + length, "/");
    }
    tov::qa::strlcat(destination, part, size);
}

// Backslashes become '/' first, and only the text after any "://" is normalised.
// "a\\.\\b\\..\\c\\" goes to "a/./b/../c/", then "a/b/../c/", then "a/c/", and ends as "a/c".
char *QaPathNorm(char *path, int /*flag*/) noexcept {
    if (path[0] == 0)
        return path;
    for (char *s = path; *s != 0; s++)
        if (*s == '\\')
            *s = '/';
    char *drive = QaStrstr(path, "://");
    char *p = drive != nullptr ? drive + 3 : path;
    // Taken before the steps run, because the trim can reduce "/" to an empty text.
    bool rooted = p[0] == '/';

    // Dot segments go before parents fold, so "a/./../b" becomes "a/../b" and then "b".
    dropDotSegments(p);
    dropLeadingDot(p);
    collapseSlashes(p);
    bool driveLetter = p[0] != 0 && p[1] == ':';
    // Each call folds one parent and rescans from the start, so "a/b/../../c" takes two passes to
    // become "c".
    while (foldOneParent(p, driveLetter)) {
    }
    trimTrailing(p);

    if (p[0] == 0 && drive == nullptr)
        QaStrcpy(p, rooted ? "/" : ".");
    return path;
}

} // extern "C"

namespace tov::qa {

// Copies at most size - 1 bytes, terminates whenever size is not 0, and returns the whole source
// length, so a result of size or more signals truncation.
size_t strlcpy(char *destination, const char *source, size_t size) noexcept {
    size_t length = QaStrlen(source);
    if (size != 0) {
        size_t n = length < size ? length : size - 1;
        QaMemcpy(destination, source, n);
        destination[n] = 0;
    }
    return length;
}

// With no terminator in the first size bytes, nothing is written. Otherwise, for "ab", "cde" and
// size 4, one byte is copied to give "abc", and the result is 2 + 3 = 5.
size_t strlcat(char *destination, const char *source, size_t size) noexcept {
    size_t length = QaStrnlen(destination, size);
    if (length == size)
        return size + QaStrlen(source);
    return length + strlcpy(destination + length, source, size - length);
}

} // namespace tov::qa
