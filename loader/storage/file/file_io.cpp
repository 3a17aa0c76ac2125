// Open files: the game's 32 records and the loader's own, the mode texts, and buffered reading
// and writing through the one 512-byte buffer all files share.
#include "device/device.h"
#include "device/device_tls.h"
#include "file/file.h"
#include "memory/memory.h"
#include "qa/qa.h"

namespace tov::file {
Globals g_tovFileGlobals;
}

namespace {

using namespace tov::file;

Globals &g = g_tovFileGlobals;
SharedBuffer &b = g_tovFileGlobals.buffer;

constexpr const char *kModeNames[] = {"r+", "w+", "a+", "r", "w", "a"};
constexpr int32_t kModeAccess[] = {kAccessReadUpdate, kAccessWriteUpdate, kAccessAppendUpdate,
                                   kAccessRead,       kAccessWrite,       kAccessAppend};
constexpr size_t kModeWorkSize = 10;
constexpr int32_t kInt32Largest = 2147483647;

const char *binaryModeText(int32_t access) {
    switch (access) {
    case kAccessRead:
        return "rb";
    case kAccessWrite:
        return "wb";
    case kAccessReadUpdate:
        return "r+b";
    case kAccessWriteUpdate:
        return "w+b";
    case kAccessAppend:
        return "ab";
    case kAccessAppendUpdate:
        return "a+b";
    default:
        return "";
    }
}

bool isLoaderRecord(const tovFile *file) {
    return file == &g.loaderFile;
}

// Whether a game record holds an open file: taken, and opened by its driver. A record whose open
// is still running (game code run by the lookup may name it) holds none.
bool isOpen(int index) {
    return g.fileUsed[index] && g.files[index].driverFile;
}

// The record behind a handle, or null for anything that is not an open file.
tovFile *resolve(tovFile *handle) {
    if (isLoaderRecord(handle))
        return g.loaderFile.driverFile ? handle : nullptr;
    uintptr_t number = reinterpret_cast<uintptr_t>(handle);
    if (number < TOV_HANDLE_FILE_BASE || number >= TOV_HANDLE_FILE_BASE + kGameFileCount)
        return nullptr;
    int index = static_cast<int>(number - TOV_HANDLE_FILE_BASE);
    return isOpen(index) ? &g.files[index] : nullptr;
}

tovFile *handleOf(tovFile *file) {
    if (isLoaderRecord(file))
        return file;
    return reinterpret_cast<tovFile *>(TOV_HANDLE_FILE_BASE + (file - g.files));
}

tovFile *resolveOrFail(tovFile *handle) {
    tovFile *file = resolve(handle);
    if (!file)
        setError(TOV_ERROR_BAD_ARGUMENT, 2);
    return file;
}

int internalDepth() {
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    return record ? record->internalCallDepth : 0;
}

// A record, zeroed, with the next opening number. Until its driver has opened the file it points
// at the never-active file system, so that nothing reaches a driver through it.
tovFile *opened(tovFile *file) {
    *file = tovFile{};
    file->fileSystem = &g.closedFS;
    if (++g.openingCounter == 0)
        ++g.openingCounter;
    file->opening = g.openingCounter;
    return file;
}

tovFile *takeRecord() {
    // Taken from here, not only once its file is open: the open runs game code for a user file
    // system, and an internal open made meanwhile must take another record.
    if (internalDepth() > 0 && !(g.loaderFile.flags & kFlagLoaderRecord)) {
        opened(&g.loaderFile)->flags = kFlagLoaderRecord;
        return &g.loaderFile;
    }
    for (int j = 0; j < kGameFileCount; ++j) {
        int index = static_cast<int>((g.fileCounter + j) % kGameFileCount);
        if (!g.fileUsed[index]) {
            g.fileUsed[index] = 1;
            ++g.fileCounter;
            return opened(&g.files[index]);
        }
    }
    return nullptr;
}

// A free record keeps pointing at the never-active file system: a call still working on it
// (its file was closed under it by game code) reaches no driver.
void releaseRecord(tovFile *file) {
    if (!isLoaderRecord(file))
        g.fileUsed[file - g.files] = 0;
    *file = tovFile{};
    file->fileSystem = &g.closedFS;
}

// Whether the record's file was closed under its user: freed while a call worked on it, or the
// loader's own record whose file system was removed.
bool closedUnder(const tovFile *file) {
    return file->fileSystem == &g.closedFS;
}

// Whether the record still holds the file a call began on: game code the call ran may have
// closed it (and an open given the record to another file), or removed its file system.
bool holds(const tovFile *file, uint32_t opening) {
    return file->opening == opening && !closedUnder(file);
}

// Whether an open file can be used; one closed under its user fails with error 9.
bool usable(const tovFile *file) {
    if (!closedUnder(file))
        return true;
    setError(TOV_FILE_ERROR_SYSTEM, 2);
    return false;
}

// Calls a driver operation on an open file. Its answer is used only while the record still holds
// the file: when game code run by the call closed it, the call fails with error 9.
template <typename R, typename... P, typename... A>
R callOnFile(tovFile *file, R (*tovFileOps::*operation)(tovFS *, P...),
             std::type_identity_t<R> fallback, A... arguments) {
    tovFS *fs = file->fileSystem;
    const Hold hold{fs, fs->mount, file, file->opening};
    R result = callDriver(fs, operation, fallback, arguments...);
    if (hold.stands())
        return result;
    setError(TOV_FILE_ERROR_SYSTEM, 2);
    return fallback;
}

int64_t driverRead(tovFile *file, void *destination, uint64_t size) {
    return callOnFile(file, &tovFileOps::read, -1, destination, size, file->driverFile);
}

int64_t driverWrite(tovFile *file, const void *source, uint64_t size) {
    return callOnFile(file, &tovFileOps::write, -1, source, size, file->driverFile);
}

int64_t driverSeek(tovFile *file, int64_t offset, int32_t origin) {
    return callOnFile(file, &tovFileOps::seek, -1, file->driverFile, offset, origin);
}

// Gives the shared buffer back: written bytes go to the driver where the area started, and the
// driver is left at the owner's logical position. False when written bytes were refused; the
// owner then keeps the failure for its next flush or close.
bool giveBack() {
    tovFile *file = b.owner;
    const uint32_t opening = file ? file->opening : 0;
    b.owner = nullptr;
    bool ok = true;
    if (file && b.dirty) {
        int64_t start = driverSeek(file, -static_cast<int64_t>(b.fill), TOV_FILE_SEEK_CURRENT);
        if (start < 0) {
            ok = false;
        } else {
            bool readOnly = file->fileSystem->readOnly != 0;
            bool written = !readOnly && driverWrite(file, b.data, b.end) == b.end;
            ok = readOnly || written;
            if (!written || b.position != b.end)
                driverSeek(file, start + b.position, TOV_FILE_SEEK_START);
        }
    } else if (file && b.fill != b.position) {
        driverSeek(file, static_cast<int64_t>(b.position) - b.fill, TOV_FILE_SEEK_CURRENT);
    }
    if (!ok && holds(file, opening))
        file->writeFailed = 1;
    b.position = b.end = b.fill = 0;
    b.dirty = 0;
    return ok;
}

void take(tovFile *file) {
    if (b.owner != file) {
        if (b.owner)
            giveBack();
        b.owner = file;
    }
}

// The logical position: the driver's, corrected by what the shared buffer holds.
int64_t position(tovFile *file) {
    int64_t driver = driverSeek(file, 0, TOV_FILE_SEEK_CURRENT);
    if (driver < 0)
        return -1;
    if (b.owner == file)
        driver += static_cast<int64_t>(b.position) - b.fill;
    return driver;
}

// One byte through the buffer, -1 when none came.
int readByte(tovFile *file) {
    if (b.owner == file && b.position < b.end)
        return b.data[b.position++];
    uint8_t byte;
    return tovFileRead_buffered(file, &byte, 1) == 1 ? byte : -1;
}

// One character of a text-mode file: CR LF gives LF, a CR before another byte gives CR and
// keeps that byte for later, and a CR at the end of the file is dropped.
int readTextChar(tovFile *file) {
    const uint32_t opening = file->opening;
    int c = file->pending;
    if (c >= 0)
        file->pending = -1;
    else if ((c = readByte(file)) < 0)
        return -1;
    if (c != '\r')
        return c;
    int next = holds(file, opening) ? readByte(file) : -1;
    if (next < 0 || !holds(file, opening))
        return -1;
    if (next == '\n')
        return '\n';
    file->pending = next;
    return '\r';
}

bool unreadBytesBuffered(const tovFile *file) {
    return b.owner == file && b.position != b.end;
}

// A read of the opening given came short: the end of the file, unless the file was closed
// meanwhile.
void recordShortRead(tovFile *file, uint32_t opening) {
    if (!holds(file, opening)) {
        setError(TOV_FILE_ERROR_SYSTEM, 2);
        return;
    }
    file->flags |= kFlagEof;
    if (!unreadBytesBuffered(file))
        setError(TOV_FILE_ERROR_END_OF_FILE, 0);
}

bool takeWriteFailure(tovFile *file) {
    bool failed = file->writeFailed != 0;
    file->writeFailed = 0;
    return failed;
}

// Gives the driver what the file has written; a refusal stays with the record.
void sync(tovFile *file) {
    if (b.owner == file)
        giveBack();
    if (file->writtenSinceFlush) {
        const uint32_t opening = file->opening;
        const bool flushed = callOnFile(file, &tovFileOps::flush, 0, file->driverFile) == 0;
        if (!holds(file, opening))
            return;
        if (flushed)
            file->writtenSinceFlush = 0;
        else
            file->writeFailed = 1;
    }
}

// Flushes an open file: false, with its error, when written bytes were refused or game code run
// by the flush closed the file.
bool flushOpen(tovFile *file) {
    const uint32_t opening = file->opening;
    sync(file);
    if (!holds(file, opening)) {
        setError(TOV_FILE_ERROR_SYSTEM, 2);
        return false;
    }
    if (takeWriteFailure(file)) {
        setError(TOV_FILE_ERROR_SHORT_WRITE, 2);
        return false;
    }
    return true;
}

// Moves the driver to a position; the new position, or -1.
int64_t seekTo(tovFile *file, int64_t offset, int32_t origin) {
    if (b.owner == file)
        giveBack();
    return driverSeek(file, offset, origin);
}

// Closes a record in use; false when its written bytes or the driver's close failed. The record
// is free before the driver's close runs: game code run by it that removes its file system
// must not find the file open and close it again.
bool closeRecord(tovFile *file, bool &writeFailed) {
    if (b.owner == file)
        giveBack();
    tovFS *fs = file->fileSystem;
    tovUsrFile *driverFile = file->driverFile;
    writeFailed = takeWriteFailure(file);
    const bool closedAlready = closedUnder(file);
    releaseRecord(file);
    if (closedAlready)
        return !writeFailed;
    return callDriver(fs, &tovFileOps::close, 1, driverFile) == 0 && !writeFailed;
}

} // namespace

namespace tov::file {

Hold holdOf(const tovFS *fs, const tovUsrFile *driverFile) noexcept {
    const tovFile *holder = nullptr;
    for (int index = 0; index < kGameFileCount && driverFile && !holder; ++index)
        if (isOpen(index) && g.files[index].driverFile == driverFile &&
            g.files[index].fileSystem == fs)
            holder = &g.files[index];
    if (driverFile && !holder && g.loaderFile.driverFile == driverFile &&
        g.loaderFile.fileSystem == fs)
        holder = &g.loaderFile;
    return Hold{fs, fs->mount, holder, holder ? holder->opening : 0};
}

void unmount(tovFS *fs) noexcept {
    // Bytes of its files still in the shared buffer go to it while it serves. (The files of a
    // file system served in game code are direct and leave none there.)
    if (b.owner && b.owner->fileSystem == fs)
        giveBack();
    // Its mounting ends, and each of its files is closed under its user, before any of its
    // closes runs: the game code they run finds neither the file system nor its files, and
    // calls on them still in progress fail when they return.
    fs->mount = 0;
    ++g.removals;
    tovUsrFile *closing[kGameFileCount + 1];
    int count = 0;
    for (int index = 0; index < kGameFileCount; ++index) {
        if (isOpen(index) && g.files[index].fileSystem == fs) {
            closing[count++] = g.files[index].driverFile;
            releaseRecord(&g.files[index]);
        }
    }
    // The loader's own record stays taken: its handle is the record's address, which a later
    // open of the loader would otherwise be given while the first user still holds it.
    tovFile *own = &g.loaderFile;
    if (own->driverFile && own->fileSystem == fs) {
        closing[count++] = own->driverFile;
        own->fileSystem = &g.closedFS;
    }
    for (int i = 0; i < count; ++i)
        invokeDriver(fs, &tovFileOps::close, 1, closing[i]);
}

} // namespace tov::file

namespace {

// The core places the drives and opens libraries through the device's file hooks, set before
// any thread runs.
[[maybe_unused]] const bool kDeviceHooksInstalled = [] {
    tov::device::FileHooks &files = tov::device::fileHooks();
    files.setDrivePrefix = tovFileSetDrivePrefix;
    files.drivePrefix = tovFileGetDrivePrefix;
    files.driveName = tovFileGetDriveName;
    files.nameIgnoreCase = tovFileGetNameIgnoreCase;
    files.applicationDataLocation = tovFileGetApplicationDataLocation;
    files.setApplicationName = tov::file::setApplicationName;
    return true;
}();

} // namespace

extern "C" int32_t tovFileInit() noexcept {
    tovInitGlobals(kGlobalsSlot, &g, sizeof g);
    tovFile_SystemFSInit();
    tovFile_SystemFSAdd(kSlotRaw, 1);
    tovFile_MemoryFSInit();
    tovFile_UserFSInit();
    g.initialised = 1;
    return 0;
}

extern "C" void tovFileTerminate() noexcept {
    tovFileRemoveAllCallbacks();
    for (int index = 0; index < kGameFileCount; ++index) {
        if (g.fileUsed[index]) {
            bool writeFailed;
            closeRecord(&g.files[index], writeFailed);
        }
    }
    if (g.loaderFile.driverFile) {
        bool writeFailed;
        closeRecord(&g.loaderFile, writeFailed);
    }
    closeAllListings();
    tovFreeGlobals(kGlobalsSlot, &g, sizeof g);
}

extern "C" tovResult tovFilePathInterpretMode(const char *mode, int32_t *access,
                                              int32_t *translation, int32_t *noUserFS) noexcept {
    char work[kModeWorkSize];
    size_t length = 0;
    for (const char *p = mode; p && *p && length < kModeWorkSize - 1; ++p)
        if (*p != 'M' && *p != 'V' && *p != 'C' && *p != 'R')
            work[length++] = *p;
    work[length] = '\0';
    *translation = 0;
    *noUserFS = 0;
    if (length >= 2 && (work[1] == 'U' || work[1] == 't' || work[1] == 'b')) {
        if (work[1] == 'U')
            *noUserFS = 1;
        else if (work[1] == 'b')
            *translation = 1;
        QaMemmove(work + 1, work + 2, length - 1);
    }
    const char *rest = nullptr;
    for (size_t i = 0; i < sizeof kModeNames / sizeof kModeNames[0] && !rest; ++i) {
        size_t n = QaStrlen(kModeNames[i]);
        if (QaStrncmpi(work, kModeNames[i], n) == 0) {
            *access = kModeAccess[i];
            rest = work + n;
        }
    }
    if (rest && *rest == 't') {
        ++rest;
    } else if (rest && *rest == 'b') {
        *translation = 1;
        ++rest;
    }
    if (rest && *rest == 'U') {
        *noUserFS = 1;
        ++rest;
    }
    if (!rest || *rest) {
        setError(TOV_FILE_ERROR_BAD_MODE, 2);
        return TOV_RESULT_ERROR;
    }
    return TOV_RESULT_SUCCESS;
}

extern "C" tovFile *tovFileOpen_internal(const char *path, const char *mode) noexcept {
    if (!g.initialised) {
        setError(TOV_ERROR_NOT_INITIALISED, 1);
        return nullptr;
    }
    if (!mode) {
        setError(TOV_ERROR_BAD_ARGUMENT, 2);
        return nullptr;
    }
    char checked[kPathSize];
    if (tovFileCheckPath(checked, path, kModuleId) != TOV_RESULT_SUCCESS)
        return nullptr;
    tovFile *file = takeRecord();
    if (!file) {
        setError(TOV_FILE_ERROR_NO_FREE_RECORD, 2);
        return nullptr;
    }
    file->pending = -1;
    int32_t access = 0, translation = 0, noUserFS = 0;
    if (tovFilePathInterpretMode(mode, &access, &translation, &noUserFS) != TOV_RESULT_SUCCESS) {
        releaseRecord(file);
        return nullptr;
    }
    if (translation == 0)
        file->flags |= kFlagText;
    uint32_t flags = 0;
    if (!(access & kAccessMustExist))
        flags |= kLookupCreate;
    if (access != kAccessRead)
        flags |= kLookupWrite;
    if (access == kAccessWrite || access == kAccessWriteUpdate)
        flags |= kLookupReplaces;
    if (noUserFS)
        flags |= kLookupNoUserFS;
    tovFS *fs = tovFileGetFS(checked, flags, kModuleId);
    if (!fs) {
        releaseRecord(file);
        return nullptr;
    }
    if (fs->ops->runsInGameCode)
        file->flags |= kFlagDirect;
    uint32_t hash = tov::qa::djb2Lower(checked);
    for (int index = 0; index < kGameFileCount; ++index) {
        const tovFile &other = g.files[index];
        if (!g.fileUsed[index] || &other == file || other.pathHash != hash)
            continue;
        if ((access & kAccessWrites) || (other.access & kAccessWrites)) {
            setError(TOV_FILE_ERROR_ACCESS, 1);
            releaseRecord(file);
            return nullptr;
        }
    }
    file->pathHash = hash;
    file->access = access;
    tovUsrFile *driverFile =
        callDriver(fs, &tovFileOps::open, nullptr, checked, binaryModeText(access), access);
    if (!driverFile) {
        releaseRecord(file);
        return nullptr;
    }
    // Only now is the record an open file that calls and removals may reach.
    file->fileSystem = fs;
    file->driverFile = driverFile;
    return handleOf(file);
}

extern "C" tovFile *tovFileOpen(const char *path, const char *mode) noexcept {
    return tovFileOpen_internal(path, mode);
}

extern "C" tovFile *tovFileOpenFromMemory(void *buffer, uint32_t size) noexcept {
    if (!g.initialised) {
        setError(TOV_ERROR_NOT_INITIALISED, 1);
        return nullptr;
    }
    if (!buffer) {
        setError(TOV_ERROR_BAD_ARGUMENT, 2);
        return nullptr;
    }
    tovFile *file = takeRecord();
    if (!file) {
        setError(TOV_FILE_ERROR_NO_FREE_RECORD, 2);
        return nullptr;
    }
    file->pending = -1;
    file->fileSystem = &g.memoryFS;
    file->flags |= kFlagDirect;
    file->access = kAccessRead;
    tovUsrFile *driverFile = memoryOpen(&g.memoryFS, buffer, size);
    if (!driverFile) {
        releaseRecord(file);
        return nullptr;
    }
    file->driverFile = driverFile;
    return handleOf(file);
}

extern "C" int64_t tovFileRead_buffered(tovFile *file, void *destination, uint64_t size) noexcept {
    const uint32_t opening = file->opening;
    auto *out = static_cast<uint8_t *>(destination);
    uint64_t copied = 0;
    if (b.owner == file) {
        uint64_t available = b.end - b.position;
        if (available >= size) {
            QaMemcpy(out, b.data + b.position, size);
            b.position += static_cast<uint32_t>(size);
            return static_cast<int64_t>(size);
        }
        if (available) {
            QaMemcpy(out, b.data + b.position, available);
            copied = available;
            b.position = b.end;
        }
        // Written bytes go to the driver before the area is reused or read past.
        if (b.dirty) {
            giveBack();
            b.owner = file;
        } else {
            b.position = b.end = b.fill = 0;
        }
    } else {
        take(file);
    }
    uint64_t rest = size - copied;
    if (rest >= kBufferSize || (file->flags & kFlagDirect)) {
        int64_t got = driverRead(file, out + copied, rest);
        if (got > 0)
            copied += static_cast<uint64_t>(got);
    } else {
        int64_t got = driverRead(file, b.data, kBufferSize);
        if (got > 0) {
            b.position = 0;
            b.end = b.fill = static_cast<uint32_t>(got);
        }
        uint64_t part = b.end - b.position < rest ? b.end - b.position : rest;
        QaMemcpy(out + copied, b.data + b.position, part);
        b.position += static_cast<uint32_t>(part);
        copied += part;
    }
    if (copied != size && file->opening == opening)
        file->flags |= kFlagEof;
    return static_cast<int64_t>(copied);
}

extern "C" int64_t tovFileWrite_buffered(tovFile *file, const void *source,
                                         uint64_t size) noexcept {
    file->writtenSinceFlush = 1;
    if (size > kBufferSize || (file->flags & kFlagDirect)) {
        if (b.owner == file)
            giveBack();
        if (file->fileSystem->readOnly)
            return 0;
        return driverWrite(file, source, size);
    }
    // Appended bytes land at the end: an append file's buffer never holds bytes read elsewhere.
    bool appends = file->access == kAccessAppend || file->access == kAccessAppendUpdate;
    if (appends && !(b.owner == file && b.dirty && b.fill == 0)) {
        if (b.owner)
            giveBack();
        driverSeek(file, 0, TOV_FILE_SEEK_END);
    }
    take(file);
    if (b.position + size > kBufferSize) {
        giveBack();
        b.owner = file;
    }
    QaMemcpy(b.data + b.position, source, size);
    b.dirty = 1;
    b.position += static_cast<uint32_t>(size);
    if (b.end < b.position)
        b.end = b.position;
    return static_cast<int64_t>(size);
}

extern "C" tovResult tovFileInvalidateBuffer() noexcept {
    return giveBack() ? TOV_RESULT_SUCCESS : TOV_RESULT_ERROR;
}

extern "C" uint32_t tovFileRead(void *buffer, uint32_t elementSize, uint32_t count,
                                tovFile *handle) noexcept {
    tovFile *file = resolve(handle);
    if (!file || !buffer) {
        setError(TOV_ERROR_BAD_ARGUMENT, 2);
        return 0;
    }
    uint64_t size = static_cast<uint64_t>(elementSize) * count;
    if (size == 0 || !usable(file))
        return 0;
    const uint32_t opening = file->opening;
    uint64_t got = 0;
    if (file->flags & kFlagText) {
        auto *out = static_cast<uint8_t *>(buffer);
        for (int c; got < size && holds(file, opening) && (c = readTextChar(file)) >= 0;)
            out[got++] = static_cast<uint8_t>(c);
    } else if (file->flags & kFlagDirect) {
        int64_t n = driverRead(file, buffer, size);
        got = n > 0 ? static_cast<uint64_t>(n) : 0;
    } else {
        got = static_cast<uint64_t>(tovFileRead_buffered(file, buffer, size));
    }
    if (got < size)
        recordShortRead(file, opening);
    return static_cast<uint32_t>(got / elementSize);
}

extern "C" uint32_t tovFileWrite(const void *buffer, uint32_t elementSize, uint32_t count,
                                 tovFile *handle) noexcept {
    tovFile *file = resolve(handle);
    if (!file) {
        setError(TOV_ERROR_BAD_ARGUMENT, 2);
        return 0;
    }
    if (!buffer) {
        setError(TOV_ERROR_BAD_ARGUMENT, 1);
        return 0;
    }
    uint64_t size = static_cast<uint64_t>(elementSize) * count;
    if (size == 0 || !usable(file))
        return 0;
    if (file->flags & kFlagText)
        file->pending = -1;
    if (file->fileSystem->readOnly) {
        setError(TOV_FILE_ERROR_READ_ONLY, 1);
        return 0;
    }
    if (tovFileWrite_buffered(file, buffer, size) != static_cast<int64_t>(size)) {
        setError(TOV_FILE_ERROR_SHORT_WRITE, 2);
        return 0;
    }
    return count;
}

extern "C" char *tovFileReadString(char *buffer, uint32_t size, tovFile *handle) noexcept {
    tovFile *file = resolve(handle);
    if (!file || !buffer) {
        setError(TOV_ERROR_BAD_ARGUMENT, 2);
        return nullptr;
    }
    if (size == 0) {
        setError(TOV_ERROR_BAD_ARGUMENT, 1);
        return nullptr;
    }
    if (!usable(file))
        return nullptr;
    const uint32_t opening = file->opening;
    uint32_t stored = 0;
    while (stored + 1 < size) {
        int c = holds(file, opening) ? readByte(file) : -1;
        if (c < 0) {
            if (stored == 0)
                return nullptr;
            break;
        }
        buffer[stored++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buffer[stored] = '\0';
    return buffer;
}

extern "C" int32_t tovFileGetChar(tovFile *handle) noexcept {
    tovFile *file = resolveOrFail(handle);
    if (!file || !usable(file))
        return -1;
    const uint32_t opening = file->opening;
    int c = (file->flags & kFlagText) ? readTextChar(file) : readByte(file);
    if (c < 0)
        recordShortRead(file, opening);
    return c;
}

extern "C" int32_t tovFilePutChar(int32_t character, tovFile *handle) noexcept {
    tovFile *file = resolveOrFail(handle);
    if (!file || !usable(file))
        return -1;
    if (file->fileSystem->readOnly) {
        setError(TOV_FILE_ERROR_READ_ONLY, 1);
        return -1;
    }
    // As with a write: a byte held back from reading no longer follows the position.
    if (file->flags & kFlagText)
        file->pending = -1;
    uint8_t byte = static_cast<uint8_t>(character);
    if (tovFileWrite_buffered(file, &byte, 1) != 1) {
        setError(TOV_FILE_ERROR_SHORT_WRITE, 1);
        return -1;
    }
    return byte;
}

extern "C" uint8_t tovFileEOF(tovFile *handle) noexcept {
    tovFile *file = resolveOrFail(handle);
    if (!file)
        return 1;
    if (unreadBytesBuffered(file))
        return 0;
    return (file->flags & kFlagEof) ? 1 : 0;
}

extern "C" tovResult tovFileSeek_internal(tovFile *file, int64_t offset, int32_t origin) noexcept {
    if (origin < TOV_FILE_SEEK_START || origin > TOV_FILE_SEEK_END) {
        setError(TOV_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    if (offset < 0) {
        if (origin == TOV_FILE_SEEK_START) {
            setError(TOV_ERROR_BAD_ARGUMENT, 1);
            return TOV_RESULT_ERROR;
        }
        tovInternalCallBegin();
        int64_t base = origin == TOV_FILE_SEEK_END ? tovFileGetSize_internal(file) : position(file);
        tovInternalCallEnd();
        if (base < 0 || base + offset < 0) {
            setError(TOV_ERROR_BAD_ARGUMENT, 1);
            return TOV_RESULT_ERROR;
        }
    }
    if (b.owner == file)
        giveBack();
    if (file->flags & kFlagText)
        file->pending = -1;
    const tovFS *fs = file->fileSystem;
    if (fs->active && !fs->ops->seek)
        return TOV_RESULT_SUCCESS;
    if (driverSeek(file, offset, origin) == -1) {
        setError(TOV_FILE_ERROR_SIZE, 1);
        return TOV_RESULT_ERROR;
    }
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovFileSeek(tovFile *handle, int32_t offset,
                                 tovFileSeekOrigin origin) noexcept {
    tovFile *file = resolveOrFail(handle);
    if (!file || !usable(file))
        return TOV_RESULT_ERROR;
    if (tovFileSeek_internal(file, offset, origin) != TOV_RESULT_SUCCESS)
        return TOV_RESULT_ERROR;
    file->flags &= ~kFlagEof;
    return TOV_RESULT_SUCCESS;
}

extern "C" int32_t tovFileTell(tovFile *handle) noexcept {
    tovFile *file = resolveOrFail(handle);
    if (!file || !usable(file))
        return -1;
    int64_t at = position(file);
    if (at > kInt32Largest) {
        setError(TOV_FILE_ERROR_SIZE, 1);
        return -1;
    }
    return static_cast<int32_t>(at);
}

extern "C" int64_t tovFileGetSize_internal(tovFile *file) noexcept {
    tovInternalCallBegin();
    int64_t at = position(file);
    int64_t size = at < 0 ? -1 : seekTo(file, 0, TOV_FILE_SEEK_END);
    bool back = size >= 0 && seekTo(file, at, TOV_FILE_SEEK_START) == at;
    tovInternalCallEnd();
    if (!back) {
        setError(TOV_FILE_ERROR_SIZE, 1);
        return -1;
    }
    return size;
}

extern "C" int32_t tovFileGetSize(tovFile *handle) noexcept {
    tovFile *file = resolveOrFail(handle);
    if (!file || !usable(file))
        return -1;
    int64_t size = tovFileGetSize_internal(file);
    if (size > kInt32Largest) {
        setError(TOV_FILE_ERROR_SIZE, 1);
        return -1;
    }
    return static_cast<int32_t>(size);
}

extern "C" tovResult tovFileFlush(tovFile *handle) noexcept {
    tovFile *file = resolveOrFail(handle);
    if (!file || !usable(file))
        return TOV_RESULT_ERROR;
    return flushOpen(file) ? TOV_RESULT_SUCCESS : TOV_RESULT_ERROR;
}

extern "C" tovResult tovFileSync(tovFile *handle) noexcept {
    tovFile *file = resolveOrFail(handle);
    if (!file || !usable(file) || !flushOpen(file))
        return TOV_RESULT_ERROR;
    const uint32_t opening = file->opening;
    // A driver that cannot sync has nothing beyond what it was given.
    if (callOnFile(file, &tovFileOps::sync, 0, file->driverFile) != 0 || !holds(file, opening)) {
        setError(TOV_FILE_ERROR_SHORT_WRITE, 2);
        return TOV_RESULT_ERROR;
    }
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovFileFlushAll() noexcept {
    giveBack();
    for (int index = 0; index < kGameFileCount; ++index)
        if (isOpen(index))
            sync(&g.files[index]);
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovFileClose_internal(tovFile *handle) noexcept {
    tovFile *file = resolveOrFail(handle);
    if (!file)
        return TOV_RESULT_ERROR;
    bool writeFailed = false;
    if (closeRecord(file, writeFailed))
        return TOV_RESULT_SUCCESS;
    if (writeFailed)
        setError(TOV_FILE_ERROR_SHORT_WRITE, 2);
    return TOV_RESULT_ERROR;
}

extern "C" tovResult tovFileClose(tovFile *handle) noexcept {
    return tovFileClose_internal(handle);
}
