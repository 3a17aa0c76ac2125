// The game image: its container (metadata block, header, relocation sections, signature), the
// record of a read image, and the reader that checks, rebases and binds the image in place.
#pragma once

#include <elf.h>

#include <cstddef>
#include <cstdint>

#include "qa/qa.h"

struct tovSHA1;

// The 64-byte header of the metadata block (little-endian, as this machine).
struct QaTOVHeader {
    char magic[4];               // "XTOV"
    uint32_t version;            // new form 0x00MMmmrr, old form 0x1xxx
    uint16_t unread8;            //
    uint8_t architecture;        // 0 to 13; this machine's images are 11
    uint8_t fpuNeeded;           // non-zero: the image needs a floating-point unit
    uint32_t relocationPosition; // in the stand-alone file form
    uint32_t relocationLength;   // total length of the relocation sections
    uint32_t signaturePosition;  // in the stand-alone file form
    uint32_t initialisedEnd;     // image offset of the first byte of the zero-filled tail
    uint32_t end;                // image offset of the end, tail included
    uint32_t unread32;           //
    uint32_t signatureSize;      // 0 or 0xFFFFFFFF: not signed
    uint32_t entryOffset;        // from the start of the code part
    uint32_t configPosition;     // in the stand-alone file form
    uint32_t configLength;       //
    uint32_t preferredBase;      // the address the image was linked to start at
    uint32_t reserved[2];        //
};
static_assert(sizeof(QaTOVHeader) == 64, "the container header is 64 bytes");
static_assert(offsetof(QaTOVHeader, signatureSize) == 36 &&
                  offsetof(QaTOVHeader, preferredBase) == 52,
              "header words at their container offsets");

// The extension block as the record keeps it: length, split and a word that stays 0.
struct QaTOVExtension {
    uint32_t length;
    uint32_t split; // image bytes that form the code part; 0 when none was read
    uint32_t reserved;
};

struct QaTOVBindingNode {
    QaTOVBindingNode *next;
    uint16_t index; // export index
};

// Export lookup by name hash: 1024 chains on the hash's low 10 bits.
struct QaTOVBindingTable {
    QaTOVBindingNode *buckets[1024];
    QaTOVBindingNode *nodes; // one per export
};

// Kept for callers that name a reader; the parts are never read from a stream.
typedef int32_t (*QaTOVReadFunction)(void *userData, void *buffer, uint32_t size);

// A read image (loader heap, zero-filled).
struct QaTOV {
    char name[128];
    QaTOVReadFunction readFunction;
    void *userData;
    QaTOVHeader header;
    QaTOVExtension extension;
    const uint8_t *relocations; // first relocation section
    uint8_t *codeAddress;       // start of the code part
    uint8_t *codeBase;          // run-time address of image offset 0
    uint32_t codeLength;
    uint32_t dataLength;
    uint8_t *dataAddress;
    uint8_t *signature;         // copy of the signature block, only while reading
    QaTOVBindingTable *binding; // only while binding
    uint32_t codeOffset;        // always 0
    tovSHA1 *sha1;              // only while reading
    uint8_t hashing;
    // What every offset of the metadata is checked against before use.
    const uint8_t *meta;
    uint32_t metaSize;
    uint32_t codePartSize;
    uint32_t dataPartSize;
    int32_t importCount; // names of the import-name section, 0 before it
};

extern "C" {

// Reads the image the process holds; with bind non-zero also rebases it and binds its imports.
// Returns the record, or null after a message when the image can't be used.
QaTOV *QaTOVRead(const char *name, QaTOVReadFunction readFunction, void *userData,
                 uint8_t bind) noexcept;
// Locates the code and data parts and hashes them: 0, or 1 when the data part is not found.
int32_t QaTOVLoadCode(QaTOV *record) noexcept;
// Handles one import fixup section (types 2 to 4): 0, or 1 after a message.
int32_t QaTOVDoExternalRelocs(QaTOV *record, const uint8_t *section, const uint32_t *importHashes,
                              const char *importNames, int32_t apply) noexcept;

// The data part's run-time address and size: 0, or 1 after a message.
int32_t tovGetDataLoadAddress(uintptr_t *address, uint32_t *size) noexcept;
// Run-time address of g_tov_code minus the link-time address of its section: 0, or 1.
int32_t tovCalculateLoadDisp(intptr_t *displacement) noexcept;
// The running executable's section header of that name, or null.
const Elf64_Shdr *tovLoaderGetSection(const char *name) noexcept;

// The public key images are checked against (key block in read-only data).
uint8_t tovLoaderKeyGetModulusLength() noexcept;
const uint8_t *tovLoaderKeyGetModulus() noexcept;
uint8_t tovLoaderKeyGetExponentLength() noexcept;
const uint8_t *tovLoaderKeyGetExponent() noexcept;
int32_t tovLoaderKeyIsActive() noexcept;

} // extern "C"

namespace tov::image {

// Container constants.
constexpr uint32_t kWordTableSize = 48;
constexpr uint32_t kFileFormShift = 44; // embedded offset minus stand-alone file position
constexpr uint32_t kEmptyImageWord = 0x01234567;
constexpr uint32_t kUnsigned = 0xFFFFFFFF;
constexpr uint32_t kSectionNames = 0;
constexpr uint32_t kSectionRebase = 1;
constexpr uint32_t kSectionImports = 4;
constexpr uint32_t kMaxImportName = 127;

// The key block: found by tools through its marker, so its layout is fixed.
struct KeyBlock {
    char marker[24]; // "__QA_KEY_SEARCH_STRING__", no terminator
    uint8_t modulusLength;
    uint8_t modulus[128];
    uint8_t exponentLength;
    uint8_t exponent[13];
    uint8_t active; // 255: no key installed
};
static_assert(sizeof(KeyBlock) == 168, "the key block is 168 bytes");

// The three parts as one image source holds them. Code and data are contiguous, data
// directly after code; the data part's size includes the zero-filled tail.
struct Parts {
    uint8_t *code;
    uint32_t codeSize;
    uint8_t *data;
    uint32_t dataSize;
    const uint8_t *meta;
    uint32_t metaSize;
};

// The image source in use: the sections of the running executable unless a stand-alone
// image has been mapped. Code or meta is null when the source has none.
Parts currentParts() noexcept;

// Reads and checks the image of the current parts as the reader does, without binding it or
// reporting what is wrong: true when the reader would accept it.
bool currentImageIsTrusted() noexcept;

// Maps a stand-alone image below 2 GB (code part, data part with its tail zeroed, and a
// copy of the metadata block) and makes it the image source. True on success.
bool mapImage(const uint8_t *code, uint32_t codeSize, const uint8_t *data, uint32_t dataSize,
              uint32_t tailSize, const uint8_t *meta, uint32_t metaSize) noexcept;
// The same for an image in the container's file form (bytes or a file).
bool mapImageFileForm(const uint8_t *bytes, size_t size) noexcept;
bool mapImageFile(const char *path) noexcept;
// Releases a mapped image; the executable's sections are the source again.
void unmapImage() noexcept;

// The pieces of the container's file form, the metadata block rebuilt in front of it.
// False when the bytes are not a well-formed file form.
struct FileForm {
    uint32_t wordTable[12];
    const uint8_t *metaRest; // the metadata block from its word 11 on: the file's start
    uint32_t metaRestSize;
    const uint8_t *code;
    uint32_t codeSize;
    const uint8_t *data; // initialised data
    uint32_t dataSize;
    uint32_t tailSize;
};
bool splitFileForm(const uint8_t *bytes, size_t size, FileForm *out) noexcept;

// After a successful bind: the code part becomes read and execute only.
void sealCodePart() noexcept;

// An export's hash: djb2 over its name's bytes as they are.
constexpr uint32_t nameHash(const char *name) noexcept {
    return tov::qa::djb2(name);
}

} // namespace tov::image
