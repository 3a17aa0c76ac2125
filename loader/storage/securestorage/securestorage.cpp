// The SecureStorage module: a put stores the block behind its Adler-32 (least significant byte
// first), replacing the stored record only once the new one is complete; a get hands it back
// only when the checksum still matches.
#include "securestorage/securestorage.h"

#include "error/error.h"
#include "file/file.h"
#include "memory/memory.h"
#include "qa/qa.h"

namespace {

using namespace tov::securestorage;

constexpr int32_t kModuleId = TOV_DEVICE_ID_SECURESTORAGE;
constexpr uint32_t kAdlerModulus = 65521;
// The sums are reduced at least this often, so that the second one never overflows 32 bits.
constexpr size_t kAdlerRun = 5550;

tovResult fail(int32_t code) {
    tovErrorSet_internal(kModuleId, code, 1);
    return TOV_RESULT_ERROR;
}

void storeWord(uint8_t *out, uint32_t value) {
    for (size_t i = 0; i < kChecksumSize; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t loadWord(const uint8_t *in) {
    uint32_t value = 0;
    for (size_t i = 0; i < kChecksumSize; ++i)
        value |= static_cast<uint32_t>(in[i]) << (8 * i);
    return value;
}

// The record behind a block of n bytes, or null when it cannot be allocated or does not fit
// one 32-bit file transfer.
uint8_t *allocateRecord(size_t recordSize) {
    if (recordSize > UINT32_MAX)
        return nullptr;
    return static_cast<uint8_t *>(tovMallocOS(recordSize, 0));
}

// Deletes the stored file; one that does not exist counts as deleted.
int32_t removeStored() {
    if (!tovFileCheckExists(kFileName))
        return 0;
    return tovFileDelete(kFileName) == TOV_RESULT_SUCCESS ? 0 : TOV_SECURESTORAGE_ERROR_FILE;
}

// Writes the record beside the stored one, on the device before it replaces it.
int32_t writeRecord(const uint8_t *record, size_t size) {
    tovFile *file = tovFileOpen(kNewFileName, "wb");
    if (!file)
        return TOV_SECURESTORAGE_ERROR_FILE;
    bool written = tovFileWrite(record, static_cast<uint32_t>(size), 1, file) == 1 &&
                   tovFileSync(file) == TOV_RESULT_SUCCESS;
    bool closed = tovFileClose(file) == TOV_RESULT_SUCCESS;
    if (written && closed && tovFileReplace(kNewFileName, kFileName) == TOV_RESULT_SUCCESS)
        return 0;
    tovFileDelete(kNewFileName);
    return TOV_SECURESTORAGE_ERROR_FILE;
}

int32_t readRecord(uint8_t *record, size_t size) {
    if (!tovFileCheckExists(kFileName))
        return TOV_SECURESTORAGE_ERROR_NOTHING_STORED;
    int64_t stored = tovFileGetFileInt(kFileName, TOV_FILE_PROP_SIZE);
    if (stored < 0)
        return TOV_SECURESTORAGE_ERROR_FILE;
    if (static_cast<uint64_t>(stored) > size)
        return TOV_SECURESTORAGE_ERROR_TOO_LONG;
    tovFile *file = tovFileOpen(kFileName, "rb");
    if (!file)
        return TOV_SECURESTORAGE_ERROR_FILE;
    uint32_t got = tovFileRead(record, 1, static_cast<uint32_t>(size), file);
    tovFileClose(file);
    return got < static_cast<uint64_t>(stored) ? TOV_SECURESTORAGE_ERROR_FILE : 0;
}

} // namespace

namespace tov::securestorage {

uint32_t adler32(const uint8_t *data, size_t size) noexcept {
    uint32_t a = 1, b = 0;
    while (size) {
        size_t run = size < kAdlerRun ? size : kAdlerRun;
        size -= run;
        for (; run; --run) {
            a += *data++;
            b += a;
        }
        a %= kAdlerModulus;
        b %= kAdlerModulus;
    }
    return (b << 16) | a;
}

} // namespace tov::securestorage

extern "C" int32_t tovSecureStorageInit() noexcept {
    return 0;
}

extern "C" void tovSecureStorageTerminate() noexcept {}

extern "C" int32_t tovSecureStoragePut_platform(const void *data, uint32_t size) noexcept {
    if (!data)
        return removeStored();
    size_t recordSize = kChecksumSize + static_cast<size_t>(size);
    uint8_t *record = allocateRecord(recordSize);
    if (!record)
        return TOV_SECURESTORAGE_ERROR_FILE;
    storeWord(record, adler32(static_cast<const uint8_t *>(data), size));
    QaMemcpy(record + kChecksumSize, data, size);
    int32_t code = writeRecord(record, recordSize);
    tovFreeOS(record);
    return code;
}

extern "C" int32_t tovSecureStorageGet_platform(void *destination, uint32_t size) noexcept {
    size_t recordSize = kChecksumSize + static_cast<size_t>(size);
    uint8_t *record = allocateRecord(recordSize);
    if (!record)
        return TOV_SECURESTORAGE_ERROR_FILE;
    // A get longer than what was stored sees zeros past the stored bytes, never stale memory.
    QaMemset(record, 0, recordSize);
    int32_t code = readRecord(record, recordSize);
    if (code == 0) {
        QaMemcpy(destination, record + kChecksumSize, size);
        uint32_t sum = adler32(static_cast<const uint8_t *>(destination), size);
        if (sum != loadWord(record))
            code = TOV_SECURESTORAGE_ERROR_CHECKSUM;
    }
    tovFreeOS(record);
    return code;
}

extern "C" tovResult tovSecureStoragePut(const void *data, uint32_t size) noexcept {
    if (data && size == 0)
        return fail(TOV_ERROR_BAD_ARGUMENT);
    // The File module's own errors stay out of its slot: the failure is this module's.
    tovInternalCallBegin();
    int32_t code = tovSecureStoragePut_platform(data, size);
    tovInternalCallEnd();
    return code ? fail(code) : TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovSecureStorageGet(void *destination, uint32_t size) noexcept {
    if (!destination || size == 0)
        return fail(TOV_ERROR_BAD_ARGUMENT);
    tovInternalCallBegin();
    int32_t code = tovSecureStorageGet_platform(destination, size);
    tovInternalCallEnd();
    return code ? fail(code) : TOV_RESULT_SUCCESS;
}
