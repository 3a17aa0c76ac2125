// The File module's internals: the drive table and its drivers, the open-file records, the
// shared buffer, listings and the path lookup that other loader modules call.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "callbacks/callbacks.h"
#include "error/error.h"
#include "tov/tov_file.h"

// A driver's handle for one open file, and for one directory listing.
struct tovUsrFile;
struct tovUsrFileList;
struct tovFS;

// One driver's operation table. Every operation takes the file-system record first; a null
// entry means the driver lacks it.
struct tovFileOps {
    int32_t kind;           // tov::file::kKind...
    tovWord runsInGameCode; // 1: every call runs on the game's stack
    tovUsrFile *(*open)(tovFS *fs, const char *path, const char *mode, int32_t access);
    int64_t (*read)(tovFS *fs, void *destination, size_t size, tovUsrFile *file);
    int64_t (*seek)(tovFS *fs, tovUsrFile *file, int64_t offset, int32_t origin);
    int32_t (*close)(tovFS *fs, tovUsrFile *file);
    tovUsrFileList *(*listDir)(tovFS *fs, const char *path);
    int32_t (*listNext)(tovFS *fs, tovUsrFileList *list, char *buffer, size_t size);
    int32_t (*listClose)(tovFS *fs, tovUsrFileList *list);
    int64_t (*write)(tovFS *fs, const void *source, size_t size, tovUsrFile *file);
    int32_t (*remove)(tovFS *fs, const char *path);
    int32_t (*makeDir)(tovFS *fs, const char *path);
    int32_t (*deleteDir)(tovFS *fs, const char *path);
    int32_t (*isDir)(tovFS *fs, const char *path);
    int32_t (*truncate)(tovFS *fs, const char *path, int64_t length);
    int64_t (*getWriteTime)(tovFS *fs, const char *path);
    int32_t (*checkExists)(tovFS *fs, const char *path);
    int32_t (*flush)(tovFS *fs, tovUsrFile *file);
    int32_t (*rename)(tovFS *fs, const char *oldPath, const char *newPath);
    int64_t (*getSize)(tovFS *fs, const char *path);
    int64_t (*getFree)(tovFS *fs, const char *path);
    int64_t (*getDriveSize)(tovFS *fs, const char *path);
    // Writes what the file holds through to its storage device; 0 on success.
    int32_t (*sync)(tovFS *fs, tovUsrFile *file);
};

// One mounted file system.
struct tovFS {
    uint8_t active;
    uint8_t readOnly;
    int32_t slot;
    // Which mounting the record holds: a new number each time a file system is added, 0 from
    // the start of its removal. Game code run by a driver call may remove the file system it
    // runs for; the number from before the call tells.
    uint32_t mount;
    const tovFileOps *ops;
    char driveName[16];
    char root[PATH_MAX]; // native directory; a user file system keeps its callback record here
};

// A record of the system driver's pool, shared with memory files: the first word holds the
// native descriptor (memory files: data, size and position).
struct tovSysFile {
    tovWord word[4];
};

// One open file.
struct tovFile {
    uint32_t flags;
    tovUsrFile *driverFile; // null while the record is free
    tovFS *fileSystem;
    int32_t pending; // text mode: a byte taken but not yet delivered, -1 when none
    uint8_t writtenSinceFlush;
    uint8_t writeFailed; // written bytes were refused when the shared buffer was given back
    uint32_t pathHash;
    int32_t access;
    // Which opening the record holds: a new number each time it is taken. Game code run by a
    // call on the file may close it and give the record to another file; the number from
    // before the call tells.
    uint32_t opening;
};

// One directory listing: NUL-terminated names followed by an empty one.
struct tovFileList {
    char *block;
    char *cursor;
};

namespace tov::file {

constexpr int32_t kModuleId = TOV_DEVICE_ID_FILE;
constexpr int32_t kGlobalsSlot = 13;

constexpr int kSlotCount = 15;
constexpr int kSlotRom = 0, kSlotRam = 1, kSlotRst = 2, kSlotRaw = 3, kSlotTmp = 4, kSlotCache = 5;
constexpr int kFirstExtraSlot = 6, kLastExtraSlot = 10;
constexpr int kFirstUserSlot = 11, kLastUserSlot = 14;

constexpr int32_t kKindSystem = 0, kKindUser = 1, kKindNoRoot = 2, kKindMemory = 3;

constexpr int kGameFileCount = TOV_HANDLE_FILE_COUNT;
constexpr int kPoolCount = 33;
constexpr int kListCount = 4;
constexpr uint32_t kBufferSize = 512;
constexpr size_t kPathSize = 256; // checked paths, terminator included
// Native paths, terminator included: a drive's directory may be any the system accepts.
constexpr size_t kNativePathSize = sizeof tovFS{}.root;
constexpr size_t kPathLimit = 128;    // paths other than raw://, terminator included
constexpr size_t kPathRootSize = 128; // the path root joined under rom:// and ram://

// tovFile flags.
constexpr uint32_t kFlagText = 0x10, kFlagEof = 0x20, kFlagLoaderRecord = 0x40, kFlagDirect = 0x80;

// tovFileAccess codes and their two tested bits.
constexpr int32_t kAccessRead = 9, kAccessWrite = 20, kAccessReadUpdate = 25,
                  kAccessWriteUpdate = 28, kAccessAppend = 50, kAccessAppendUpdate = 58;
constexpr int32_t kAccessMustExist = 0x1, kAccessWrites = 0x10;

// Lookup flags of tovFileGetFS. kLookupReplaces: the write replaces the file's contents, so a
// copy into ram:// that fails does not fail the lookup.
constexpr uint32_t kLookupWrite = 0x001, kLookupNoUserFS = 0x002, kLookupCreate = 0x004,
                   kLookupDirectory = 0x010, kLookupAny = 0x020, kLookupQuiet = 0x100,
                   kLookupNoCopy = 0x200, kLookupReplaces = 0x400;

// The one buffer all buffered files share.
struct SharedBuffer {
    tovFile *owner;
    uint32_t position; // next byte to deliver or overwrite
    uint32_t end;      // valid bytes in the area
    uint32_t fill;     // how far the driver position is ahead of the start of the area
    uint8_t dirty;     // the area holds bytes not yet given to the driver
    uint8_t data[kBufferSize];
};

struct Globals {
    uint8_t initialised;
    tovFS drives[kSlotCount];
    tovFS memoryFS;
    tovFileOps systemOps;
    tovFileOps memoryOps;
    tovFileOps userOps;
    tovSysFile pool[kPoolCount];
    uint8_t poolUsed[kPoolCount];
    uint32_t poolCounter;
    tovFile files[kGameFileCount];
    uint8_t fileUsed[kGameFileCount];
    uint32_t fileCounter;
    uint32_t openingCounter; // the last opening number given
    tovFile loaderFile;
    // The file system of a record closed under its user (its file system was removed while it
    // was open or in use): never active, so every driver call on it fails with error 9.
    tovFS closedFS;
    uint32_t mountCounter; // the last mount number given
    uint32_t removals;     // file systems removed so far
    uint32_t copies;       // copies on first write begun, each writing a file of its own name
    SharedBuffer buffer;
    tovFileList lists[kListCount];
    uint8_t listUsed[kListCount];
    uint32_t listCounter;
    char pathRoot[kPathRootSize];
    uint8_t useCase; // FileUseCase: 1 native names as given, 0 matched ignoring case
};

extern Globals g_tovFileGlobals;

inline void setError(int32_t code, int32_t priority, int32_t moduleId = kModuleId) {
    tovErrorSet_internal(moduleId, code, priority);
}

template <typename T> tovWord toWord(T value) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<tovWord>(value);
    else
        return static_cast<tovWord>(static_cast<int64_t>(value));
}

template <typename R> R fromWord(uint64_t word) {
    if constexpr (std::is_pointer_v<R>)
        return reinterpret_cast<R>(static_cast<uintptr_t>(word));
    else
        return static_cast<R>(word);
}

// Whether a file system takes new work: active, and not in the middle of its removal, which
// ends its mounting before it closes its files (game code, for a user file system, that may look
// paths up or remove file systems meanwhile).
inline bool serves(const tovFS &fs) {
    return fs.active && fs.mount != 0;
}

// Calls one driver operation of an active record, whether or not it still serves: the closes a
// removal makes, and the close of a file or listing through a copy of the record it came from.
// Error 9 instead of a call on an inactive record, the fallback when the driver lacks the
// operation, and as a game callback (on the game's stack, the global lock released) when the
// table says so. Every operation takes at most five words and returns one in a register, so it
// can be called through that one shape. The operation is read from the table only once the
// record is known to be active; when the game code removed the file system it ran for, its
// answer is not used and the call fails with error 9.
template <typename R, typename... P, typename... A>
R invokeDriver(tovFS *fs, R (*tovFileOps::*operation)(tovFS *, P...),
               std::type_identity_t<R> fallback, A... arguments) {
    static_assert(sizeof...(P) == sizeof...(A) && sizeof...(P) <= 4);
    if (!fs->active) {
        setError(TOV_FILE_ERROR_SYSTEM, 2);
        return fallback;
    }
    R (*function)(tovFS *, P...) = fs->ops->*operation;
    if (!function)
        return fallback;
    if (!fs->ops->runsInGameCode)
        return function(fs, static_cast<P>(arguments)...);
    const uint32_t mount = fs->mount;
    tovWord words[4] = {toWord(static_cast<P>(arguments))...};
    R result = fromWord<R>(tovCallbacksInvoke(reinterpret_cast<void *>(function), toWord(fs),
                                              words[0], words[1], words[2], words[3]));
    if (fs->mount != mount) {
        setError(TOV_FILE_ERROR_SYSTEM, 2);
        return fallback;
    }
    return result;
}

// Calls one driver operation of a file system that serves: one whose removal has begun is asked
// nothing more (error 9), but for the closes the removal makes itself.
template <typename R, typename... P, typename... A>
R callDriver(tovFS *fs, R (*tovFileOps::*operation)(tovFS *, P...),
             std::type_identity_t<R> fallback, A... arguments) {
    if (!serves(*fs)) {
        setError(TOV_FILE_ERROR_SYSTEM, 2);
        return fallback;
    }
    return invokeDriver(fs, operation, fallback, arguments...);
}

// What a call on a file system took: the file system in one mounting and, for a file a record
// holds, that record in one opening. Game code run by the call may remove the file system or
// close the file (and an open give the record to another file); what the call took then no
// longer stands, and nothing more of it may be asked of the driver but its close.
struct Hold {
    const tovFS *fs;
    uint32_t mount;
    const tovFile *file; // null for a path, a listing, or a file no record holds
    uint32_t opening;

    bool stands() const noexcept {
        return fs->mount == mount &&
               (!file || (file->opening == opening && file->fileSystem == fs));
    }
};

// What a call on the file system takes now; with a driver file, the record that holds it.
Hold holdOf(const tovFS *fs, const tovUsrFile *driverFile = nullptr) noexcept;

// The system driver's operation table and its pool.
void fillSystemOps(tovFileOps *ops) noexcept;
tovSysFile *takePoolRecord() noexcept;
void releasePoolRecord(tovSysFile *record) noexcept;

// Memory files: a pool record over a block the caller keeps.
tovUsrFile *memoryOpen(tovFS *fs, void *data, uint32_t size) noexcept;

// Whether a native path names an existing directory.
bool nativeIsDirectory(const char *path) noexcept;

// Records an operating-system failure (errno) as a File error with priority 1.
void recordSystemError(int error) noexcept;

// The name of the application's directory under the data directory (default "tov").
void setApplicationName(const char *name) noexcept;

// The slot whose drive name is a case-insensitive prefix of the path among active slots
// first..last, -1 when none.
int32_t driveIndex(const char *path, int first, int last) noexcept;
bool isUserFS(const tovFS *fs) noexcept;
// The next mount number, never 0.
uint32_t newMount() noexcept;
// Ends the file system's mounting and closes every file open on it: game records are released,
// the loader's own record is closed under its user and stays taken until the loader closes it.
void unmount(tovFS *fs) noexcept;

// Frees every listing still open (module stop).
void closeAllListings() noexcept;

} // namespace tov::file

extern "C" {

// Module start and stop.
int32_t tovFileInit() noexcept;
void tovFileTerminate() noexcept;

// Open files.
tovFile *tovFileOpen_internal(const char *path, const char *mode) noexcept;
tovResult tovFileClose_internal(tovFile *file) noexcept;
tovResult tovFilePathInterpretMode(const char *mode, int32_t *access, int32_t *translation,
                                   int32_t *noUserFS) noexcept;
int64_t tovFileRead_buffered(tovFile *file, void *destination, uint64_t size) noexcept;
int64_t tovFileWrite_buffered(tovFile *file, const void *source, uint64_t size) noexcept;
tovResult tovFileSeek_internal(tovFile *file, int64_t offset, int32_t origin) noexcept;
int64_t tovFileGetSize_internal(tovFile *file) noexcept;
tovResult tovFileFlushAll() noexcept;
// A flush that also has the driver write the file through to its storage device, so that it
// survives a crash; a refusal is the short-write error.
tovResult tovFileSync(tovFile *file) noexcept;
tovResult tovFileInvalidateBuffer() noexcept;

// Drives.
int32_t tovFile_SystemFSInit() noexcept;
int32_t tovFile_MemoryFSInit() noexcept;
int32_t tovFile_UserFSInit() noexcept;
// Removes the module's callback registrations of the calling thread and every user file system
// (files open on them are closed first).
void tovFileRemoveAllCallbacks() noexcept;
tovResult tovFileAddFileSys(const tovFS *record, int32_t slot) noexcept;
tovResult tovFile_SystemFSAdd(int32_t slot, int32_t writable) noexcept;
tovResult tovFileRemoveFileSys(int32_t slot) noexcept;
void tovFileSetDrivePrefix(const char *driveName, const char *directory) noexcept;
const char *tovFileGetDrivePrefix(int32_t slot) noexcept;
const char *tovFileGetDriveName(int32_t slot) noexcept;
int32_t tovFileReadDriveIndex(const char *path) noexcept;
tovResult tovFileMountDrive(const char *directory, const char *driveName) noexcept;
tovResult tovFileUnmountDrive(const char *driveName) noexcept;
tovResult tovFileTranslateSysPath(tovFS *fs, const char *path, char *destination) noexcept;
tovResult tovFileGetSystemPathManual(char *destination, const char *path, int32_t slot, size_t size,
                                     int32_t moduleId) noexcept;
tovResult tovFileGetSystemPath(char *destination, const char *path, int32_t access, size_t size,
                               int32_t moduleId) noexcept;
int32_t tovFileGetNameIgnoreCase(char *nativePath) noexcept;
void tovFileFixSeperators(char *text) noexcept;
int32_t tovFileGetInstalledLocation(char *buffer, size_t size) noexcept;
int32_t tovFileGetApplicationDataLocation(char *buffer, size_t size) noexcept;

// Paths and lookup.
tovFS *tovFileGetFS(const char *path, uint32_t flags, int32_t moduleId) noexcept;
tovResult tovFileCheckPath(char *destination, const char *path, int32_t moduleId) noexcept;
void tovFileSetRoot(const char *root) noexcept;
void tovFileReadConfig() noexcept;
// Copies the file at a path without drive prefix from the file system that holds it to the same
// path on ram://; a copy that cannot be completed leaves nothing behind, and a file written at the
// path while the copy was made stays.
tovResult tovFileCopyFromROMtoRAM(const char *path, tovFS *source) noexcept;
int32_t tovFileMakeDirectoryRecursive(const char *directory, tovFS *fs) noexcept;
// Renames oldPath to newPath on the file system that holds oldPath, replacing a file already at
// newPath in one step: newPath names the old file or the new one, never nothing.
tovResult tovFileReplace(const char *oldPath, const char *newPath) noexcept;
tovResult tovFileEnumAllInDirectory(const char *path,
                                    int32_t (*function)(const char *name, void *context),
                                    void *context) noexcept;
}
