// The system driver: the built-in and extra drives served by the operating system's files, the
// case-insensitive resolution of native names and the directories behind the drives.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_module.h"
#include "file/file.h"
#include "host/durable/durable_file.h"
#include "host/environment/environment.h"
#include "qa/qa.h"

namespace {

using namespace tov::file;
namespace environment = tov::host::environment;
namespace durable = tov::host::durable;

// g refers to g_tovFileGlobals, where the pool of file records, their used flags and the pool
// counter are kept.
Globals &g = g_tovFileGlobals;

// Moves the installed location away from the executable's directory (a run kept inside one
// directory, an installation elsewhere).
constexpr char kRomEnv[] = "TOV_ROM_DIR";

// Without its installed files or its data directory the loader cannot start; these say why.
constexpr char kMsgInstalledUnusable[] = "The installed files' directory cannot be used (%s): %s";
constexpr char kMsgNoOwnDirectory[] = "The loader's own directory cannot be found (%s)";
constexpr char kMsgNoDataHome[] =
    "No directory for the application's data: neither %s nor HOME names an absolute directory";
constexpr char kMsgDataTooLong[] = "The application data directory %s is too long";
constexpr char kMsgDataNotMade[] = "Cannot make the application data directory %s: %s";
// Drive name put into the message about a data-directory variable that is not absolute, beside the
// directory taken instead.
constexpr char kDataDrive[] = "ram://";

constexpr mode_t kNewFileMode = 0600;
constexpr mode_t kSharedFileMode = 0666;
// Directories from sysMakeDir are open to owner and group, again narrowed by the umask.
constexpr mode_t kNewDirectoryMode = 0770;
// The data directory and every parent that makeDirectories creates are owner-only.
constexpr mode_t kDataDirectoryMode = 0700;
// Ceiling for clampSize, so a byte count past the int64 range comes back as the largest value
// instead of a negative one.
constexpr int64_t kLargest = INT64_MAX;

// Last component of the data directory path. setApplicationName replaces it, falls back to "tov"
// for a null or empty name, and cuts it to 63 characters plus the terminator.
char g_applicationName[64] = "tov";

// A tovUsrFile from this driver is a pool record; this undoes the cast made by sysOpen and
// sysOpenNew.
tovSysFile *record(tovUsrFile *file) {
    return reinterpret_cast<tovSysFile *>(file);
}
// word[0] of every record here holds the descriptor, for plain and new files alike.
int descriptor(tovUsrFile *file) {
    return static_cast<int>(record(file)->word[0]);
}

// Write and append modes create the file, and write modes also empty it. An unknown mode gives -1,
// so sysOpen refuses it before taking a record.
int openFlags(int32_t access) {
    switch (access) {
    case kAccessRead:
        return O_RDONLY;
    case kAccessWrite:
        return O_WRONLY | O_CREAT | O_TRUNC;
    case kAccessReadUpdate:
        return O_RDWR;
    case kAccessWriteUpdate:
        return O_RDWR | O_CREAT | O_TRUNC;
    case kAccessAppend:
        return O_WRONLY | O_CREAT | O_APPEND;
    case kAccessAppendUpdate:
        return O_RDWR | O_CREAT | O_APPEND;
    default:
        return -1;
    }
}

// A value above INT64_MAX, such as 2^63, becomes INT64_MAX; smaller ones pass unchanged.
int64_t clampSize(unsigned long long value) {
    return value > static_cast<unsigned long long>(kLargest) ? kLargest
                                                             : static_cast<int64_t>(value);
}

// True only when the path translates and stat succeeds; a stat failure here records no error, so
// callers just answer false, 0 or -1.
bool statPath(tovFS *fs, const char *path, struct stat *status) {
    char native[kNativePathSize];
    return tovFileTranslateSysPath(fs, path, native) == TOV_RESULT_SUCCESS &&
           stat(native, status) == 0;
}

// Runs a path action on the translated path: 0 on success, 1 with the error recorded.
template <typename Action> int32_t pathAction(tovFS *fs, const char *path, Action action) {
    char native[kNativePathSize];
    if (tovFileTranslateSysPath(fs, path, native) != TOV_RESULT_SUCCESS)
        return 1;
    // errno is read right after the action, before anything can change it; the rmdir action relies
    // on this to swap EEXIST.
    if (action(native) != 0) {
        recordSystemError(errno);
        return 1;
    }
    return 0;
}

// The record is taken only once the mode is known valid, and it is given back on each later
// failure path.
tovUsrFile *sysOpen(tovFS *fs, const char *path, const char *, int32_t access) {
    int flags = openFlags(access);
    if (flags < 0)
        return nullptr;
    tovSysFile *file = takePoolRecord();
    if (!file)
        return nullptr;
    char native[kNativePathSize];
    if (tovFileTranslateSysPath(fs, path, native) != TOV_RESULT_SUCCESS) {
        releasePoolRecord(file);
        return nullptr;
    }
    mode_t mode = QaStrcmp(fs->driveName, "rst://") == 0 ? kSharedFileMode : kNewFileMode;
    int fd;
    // An interrupted open is retried. O_CLOEXEC keeps the descriptor out of programs started by
    // exec.
    do
        fd = open(native, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        recordSystemError(errno);
        releasePoolRecord(file);
        return nullptr;
    }
    file->word[0] = static_cast<tovWord>(fd);
    return reinterpret_cast<tovUsrFile *>(file);
}

// Transfers until the whole count has moved, the file ends or the system fails; a failure
// before any byte moved gives -1.
template <typename Buffer, typename Call>
int64_t transfer(Buffer buffer, size_t size, tovUsrFile *file, Call call) {
    // If 100 bytes are asked for and read returns 60 then 0 at end of file, the result is 60. A
    // failure on the first call gives -1. A failure after 60 bytes gives 60 with the error
    // recorded, so a short count may also carry an error.
    size_t done = 0;
    while (done < size) {
        ssize_t n = call(descriptor(file), buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            recordSystemError(errno);
            return done ? static_cast<int64_t>(done) : -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// Reads and writes share transfer; only the buffer type and the system call differ.
int64_t sysRead(tovFS *, void *destination, size_t size, tovUsrFile *file) {
    return transfer(static_cast<char *>(destination), size, file, ::read);
}

int64_t sysWrite(tovFS *, const void *source, size_t size, tovUsrFile *file) {
    return transfer(static_cast<const char *>(source), size, file, ::write);
}

int64_t sysSeek(tovFS *, tovUsrFile *file, int64_t offset, int32_t origin) {
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // Origins 0 to 2 index kWhence; any other gives EINVAL and -1 before lseek is called.
    if (origin < 0 || origin > 2) {
        recordSystemError(EINVAL);
        return -1;
    }
    off_t position = lseek(descriptor(file), static_cast<off_t>(offset), kWhence[origin]);
    if (position < 0) {
        recordSystemError(errno);
        return -1;
    }
    return position;
}

int32_t sysClose(tovFS *, tovUsrFile *file) {
    int result = close(descriptor(file));
    if (result != 0)
        recordSystemError(errno);
    // The record goes back to the pool whether or not close succeeded.
    releasePoolRecord(record(file));
    return result == 0 ? 0 : 1;
}

tovUsrFileList *sysListDir(tovFS *fs, const char *path) {
    char native[kNativePathSize];
    if (tovFileTranslateSysPath(fs, path, native) != TOV_RESULT_SUCCESS)
        return nullptr;
    // The DIR stream itself serves as the list handle, and the next two functions cast it back. A
    // failed opendir gives null with no error recorded here.
    return reinterpret_cast<tovUsrFileList *>(opendir(native));
}

int32_t sysListNext(tovFS *, tovUsrFileList *list, char *buffer, size_t size) {
    // Returns 0 with a name, or 1 at the end, on a readdir failure or for a zero-sized buffer. The
    // dot entries are skipped.
    if (size == 0)
        return 1;
    while (const dirent *entry = readdir(reinterpret_cast<DIR *>(list))) {
        if (QaStrcmp(entry->d_name, ".") == 0 || QaStrcmp(entry->d_name, "..") == 0)
            continue;
        // A name longer than the buffer is cut, and always terminated.
        tov::qa::strlcpy(buffer, entry->d_name, size);
        return 0;
    }
    return 1;
}

int32_t sysListClose(tovFS *, tovUsrFileList *list) {
    return closedir(reinterpret_cast<DIR *>(list)) == 0 ? 0 : 1;
}

int32_t sysIsDir(tovFS *fs, const char *path) {
    struct stat status;
    // stat follows symbolic links. Only directories count here, and only regular files count for
    // checkExists and getSize, so a directory does not "exist" as a file.
    return statPath(fs, path, &status) && S_ISDIR(status.st_mode);
}

int32_t sysCheckExists(tovFS *fs, const char *path) {
    struct stat status;
    return statPath(fs, path, &status) && S_ISREG(status.st_mode);
}

int64_t sysGetSize(tovFS *fs, const char *path) {
    struct stat status;
    if (!statPath(fs, path, &status) || !S_ISREG(status.st_mode))
        return -1;
    return status.st_size;
}

int64_t sysGetWriteTime(tovFS *fs, const char *path) {
    struct stat status;
    if (!statPath(fs, path, &status))
        return -1;
    // Milliseconds from whole seconds only: a modification time of 12.9 s gives 12000.
    return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000;
}

bool statFileSystem(tovFS *fs, const char *path, struct statvfs *status) {
    char native[kNativePathSize];
    return tovFileTranslateSysPath(fs, path, native) == TOV_RESULT_SUCCESS &&
           statvfs(native, status) == 0;
}

int64_t sysGetFree(tovFS *fs, const char *path) {
    struct statvfs status;
    // The ROM slot always reports 0 free, and a failure also gives 0, not -1. f_bavail is the
    // blocks left to unprivileged users, so 1000 blocks of 4096 bytes give 4096000.
    if (fs->slot == kSlotRom || !statFileSystem(fs, path, &status))
        return 0;
    return clampSize(static_cast<unsigned long long>(status.f_frsize) * status.f_bavail);
}

int64_t sysGetDriveSize(tovFS *fs, const char *path) {
    struct statvfs status;
    if (!statFileSystem(fs, path, &status))
        return 0;
    // The total size has no ROM exception and is 0 on failure.
    return clampSize(static_cast<unsigned long long>(status.f_frsize) * status.f_blocks);
}

int32_t sysDelete(tovFS *fs, const char *path) {
    // unlink removes files only; directories go through sysDeleteDir.
    return pathAction(fs, path, [](const char *native) { return unlink(native); });
}

int32_t sysMakeDir(tovFS *fs, const char *path) {
    return pathAction(fs, path,
                      [](const char *native) { return mkdir(native, kNewDirectoryMode); });
}

int32_t sysDeleteDir(tovFS *fs, const char *path) {
    // The ENOTEMPTY set below makes recordSystemError report not-empty rather than exists.
    return pathAction(fs, path, [](const char *native) {
        int result = rmdir(native);
        // Some file systems report a directory that is not empty as existing.
        if (result != 0 && errno == EEXIST)
            errno = ENOTEMPTY;
        return result;
    });
}

int32_t sysTruncate(tovFS *fs, const char *path, int64_t length) {
    return pathAction(fs, path, [length](const char *native) {
        // truncate may also lengthen the file, filling the new part with zeros.
        return truncate(native, static_cast<off_t>(length));
    });
}

// Renames in place of a file that is there (the loader's replacements, which write and sync the
// new file first): the new name is made to last as well.
int32_t sysRename(tovFS *fs, const char *oldPath, const char *newPath) {
    char target[kNativePathSize];
    // The target is translated first; if that fails, 1 is returned and oldPath is never
    // translated.
    if (tovFileTranslateSysPath(fs, newPath, target) != TOV_RESULT_SUCCESS)
        return 1;
    return pathAction(fs, oldPath, [&target](const char *native) {
        // A false from replaceName becomes -1, which pathAction records from errno as it stands
        // then.
        return durable::replaceName(native, target) ? 0 : -1;
    });
}

// Renames, refusing a name that is there, in the rename itself where the file system can.
int32_t sysRenameExclusive(tovFS *fs, const char *oldPath, const char *newPath) {
    char target[kNativePathSize];
    if (tovFileTranslateSysPath(fs, newPath, target) != TOV_RESULT_SUCCESS)
        return 1;
    return pathAction(fs, oldPath, [&target](const char *native) {
        // AT_FDCWD resolves relative names against the current directory, as plain rename does.
        return durable::renameExclusive(AT_FDCWD, native, target) ? 0 : -1;
    });
}

// A new file's record: its descriptor first, as every file's, then what durable keeps of it.
durable::NewFile newFileOf(tovUsrFile *file) {
    // The layout matches sysOpenNew: word[1] holds the directory descriptor and word[2] the
    // letters bytes.
    durable::NewFile made{descriptor(file), static_cast<int>(record(file)->word[1]), {}};
    QaMemcpy(made.letters, &record(file)->word[2], sizeof made.letters);
    return made;
}

tovUsrFile *sysOpenNew(tovFS *fs, const char *path) {
    // letters must fit in word[2] alone, since it is copied there whole.
    static_assert(sizeof durable::NewFile{}.letters <= sizeof(tovWord));
    char native[kNativePathSize];
    if (tovFileTranslateSysPath(fs, path, native) != TOV_RESULT_SUCCESS)
        return nullptr;
    // The path is translated before a record is taken, so a bad path costs no slot.
    tovSysFile *file = takePoolRecord();
    if (!file)
        return nullptr;
    durable::NewFile made;
    if (!durable::openNewFile(native, &made)) {
        recordSystemError(errno);
        releasePoolRecord(file);
        return nullptr;
    }
    file->word[0] = static_cast<tovWord>(made.fd);
    file->word[1] = static_cast<tovWord>(made.directoryFd);
    QaMemcpy(&file->word[2], made.letters, sizeof made.letters);
    return reinterpret_cast<tovUsrFile *>(file);
}

int32_t sysCloseNew(tovFS *fs, tovUsrFile *file, const char *path, int32_t keep) {
    durable::NewFile made = newFileOf(file);
    int32_t result = 0;
    // When keep is zero the file is not named at path. Either way closeNewFile runs and the record
    // returns to the pool.
    if (keep) {
        char native[kNativePathSize];
        if (tovFileTranslateSysPath(fs, path, native) != TOV_RESULT_SUCCESS) {
            result = 1;
        } else if (!durable::nameNewFile(&made, native)) {
            recordSystemError(errno);
            result = 1;
        }
    }
    durable::closeNewFile(&made);
    releasePoolRecord(record(file));
    return result;
}

// transfer hands every byte straight to the descriptor and keeps no buffer, so there is nothing to
// push out here.
int32_t sysFlush(tovFS *, tovUsrFile *) {
    return 0;
}

int32_t sysSync(tovFS *, tovUsrFile *file) {
    // A failed fsync returns 1 without recording an error.
    return fsync(descriptor(file)) == 0 ? 0 : 1;
}

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// F_OK tests only that the name exists, following symbolic links.
bool exists(const char *path) {
    return access(path, F_OK) == 0;
}

// Resolves path[0..length) in place; the text after it is left alone.
bool resolveIgnoringCase(char *path, size_t length) {
    // Example: for "/d/Games/SAVE.dat" where only "/d/games/save.dat" exists, the check fails. The
    // call recurses on "/d/Games", which fails and recurses on "/d", which exists. The entries of
    // "/d" then give "games", copied over "Games", and the entries of "/d/games" give "save.dat".
    char saved = path[length];
    // A temporary terminator lets exists see only the prefix, and it is restored at once.
    path[length] = '\0';
    bool found = exists(path);
    path[length] = saved;
    if (found)
        return true;
    size_t nameStart = length;
    while (nameStart > 0 && !isSeparator(path[nameStart - 1]))
        --nameStart;
    // A name with no separator before it cannot be searched for, so the result is false.
    if (nameStart == 0)
        return false;
    size_t directoryEnd = nameStart - 1;
    // Repeated separators are skipped, so "a//B" looks for B in "a". A name right under the root
    // gives directoryEnd 0 and so false.
    while (directoryEnd > 0 && isSeparator(path[directoryEnd - 1]))
        --directoryEnd;
    if (directoryEnd == 0 || !resolveIgnoringCase(path, directoryEnd))
        return false;
    size_t nameLength = length - nameStart;
    saved = path[directoryEnd];
    path[directoryEnd] = '\0';
    DIR *directory = opendir(path);
    path[directoryEnd] = saved;
    if (!directory)
        return false;
    found = false;
    while (const dirent *entry = readdir(directory)) {
        if (QaStrcmp(entry->d_name, ".") == 0 || QaStrcmp(entry->d_name, "..") == 0)
            continue;
        // Only names of the same length match, so the copy never shifts the text after the name.
        // The first case-insensitive match in readdir order wins.
        if (QaStrlen(entry->d_name) == nameLength &&
            QaStrncmpi(entry->d_name, path + nameStart, nameLength) == 0) {
            QaMemcpy(path + nameStart, entry->d_name, nameLength);
            found = true;
            break;
        }
    }
    closedir(directory);
    return found;
}

// Creates a directory and its parents, each private to this user.
bool makeDirectories(const char *path) {
    char text[PATH_MAX];
    // The work is done on a copy so each separator can be cut in turn; a path that does not fit
    // PATH_MAX fails at once.
    if (tov::qa::strlcpy(text, path, sizeof text) >= sizeof text)
        return false;
    // Starting at text + 1 skips the root slash. For "/a/b/c" this makes "/a" and "/a/b" here and
    // "/a/b/c" below. Existing directories give EEXIST and are left as they are.
    for (char *p = text + 1; *p; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        if (mkdir(text, kDataDirectoryMode) != 0 && errno != EEXIST)
            return false;
        *p = '/';
    }
    // The final check is needed because EEXIST also comes from a plain file of that name.
    return (mkdir(text, kDataDirectoryMode) == 0 || errno == EEXIST) && nativeIsDirectory(text);
}

// Why the system refuses path as a directory (an errno value), 0 when it is one.
int directoryError(const char *path) {
    struct stat status;
    if (stat(path, &status) != 0)
        return errno;
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

// An absolute directory from the environment, or null.
const char *environmentDirectory(const char *name) {
    const char *value = getenv(name);
    // An unset, empty or relative value counts as no directory.
    return value && value[0] == '/' ? value : nullptr;
}

// Writes base + "/" + the application's name (base from the variable, else home + fallback),
// creates it and checks that it fits; a failure is reported with the directory and the reason,
// and a variable that is not an absolute path is named with the directory taken instead.
int32_t applicationDirectory(char *buffer, size_t size, const char *variable,
                             const char *homeFallback) {
    // XDG_DATA_HOME=/x gives "/x/tov". With it unset and HOME=/h, the result is
    // "/h/.local/share/tov".
    char path[PATH_MAX];
    int length;
    // The raw value tells an unset variable from a relative one; only a relative one is reported.
    const char *set = environment::value(variable);
    if (const char *base = environmentDirectory(variable)) {
        length = std::snprintf(path, sizeof path, "%s/%s", base, g_applicationName);
    } else if (const char *home = environmentDirectory("HOME")) {
        length =
            std::snprintf(path, sizeof path, "%s/%s/%s", home, homeFallback, g_applicationName);
        if (set)
            environment::sayUnusable(variable, set, "is not an absolute path: %s is %s", kDataDrive,
                                     path);
    } else {
        QaDebugErrorShow(kMsgNoDataHome, variable);
        return 1;
    }
    // Cut short, it would be another directory.
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
        QaDebugErrorShow(kMsgDataTooLong, path);
        return 1;
    }
    // The directory is created before the buffer size is checked, so it may exist even when the
    // call fails for size.
    if (!makeDirectories(path)) {
        QaDebugErrorShow(kMsgDataNotMade, path, std::strerror(errno));
        return 1;
    }
    // A caller's buffer too small for a directory the system takes is the caller's to report.
    if (QaStrlen(path) >= size) {
        // No message is shown here; ENAMETOOLONG in errno tells the caller why.
        errno = ENAMETOOLONG;
        return 1;
    }
    tov::qa::strlcpy(buffer, path, size);
    return 0;
}

} // namespace

namespace tov::file {

void fillSystemOps(tovFileOps *ops) noexcept {
    *ops = tovFileOps{};
    ops->kind = kKindSystem;
    ops->open = sysOpen;
    ops->read = sysRead;
    ops->seek = sysSeek;
    ops->close = sysClose;
    ops->listDir = sysListDir;
    ops->listNext = sysListNext;
    ops->listClose = sysListClose;
    ops->write = sysWrite;
    ops->remove = sysDelete;
    ops->makeDir = sysMakeDir;
    ops->deleteDir = sysDeleteDir;
    ops->isDir = sysIsDir;
    ops->truncate = sysTruncate;
    ops->getWriteTime = sysGetWriteTime;
    ops->checkExists = sysCheckExists;
    ops->flush = sysFlush;
    ops->rename = sysRename;
    ops->getSize = sysGetSize;
    ops->getFree = sysGetFree;
    ops->getDriveSize = sysGetDriveSize;
    ops->sync = sysSync;
    ops->openNew = sysOpenNew;
    ops->closeNew = sysCloseNew;
    ops->renameExclusive = sysRenameExclusive;
}

tovSysFile *takePoolRecord() noexcept {
    for (int i = 0; i < kPoolCount; ++i) {
        // The search starts at poolCounter mod kPoolCount, and the counter rises by one per take,
        // not to the slot found. With the counter at 5 and slot 5 used, slot 6 is taken and the
        // counter becomes 6. A full pool gives null.
        int index = static_cast<int>((g.poolCounter + i) % kPoolCount);
        if (!g.poolUsed[index]) {
            g.poolUsed[index] = 1;
            ++g.poolCounter;
            g.pool[index] = tovSysFile{};
            return &g.pool[index];
        }
    }
    return nullptr;
}

void releasePoolRecord(tovSysFile *file) noexcept {
    // The slot index comes from the pointer's distance from g.pool, so the record must be one this
    // pool handed out. Zeroing it clears its stale descriptor.
    g.poolUsed[file - g.pool] = 0;
    *file = tovSysFile{};
}

void recordSystemError(int error) noexcept {
    int32_t code;
    // Both ENOENT and ENOTDIR mean not found; any unlisted errno becomes the general system error.
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        code = TOV_FILE_ERROR_NOT_FOUND;
        break;
    case EACCES:
        code = TOV_FILE_ERROR_ACCESS;
        break;
    case EEXIST:
        code = TOV_FILE_ERROR_EXISTS;
        break;
    case ENOTEMPTY:
        code = TOV_FILE_ERROR_NOT_EMPTY;
        break;
    default:
        code = TOV_FILE_ERROR_SYSTEM;
        break;
    }
    setError(code, 1);
}

bool nativeIsDirectory(const char *path) noexcept {
    struct stat status;
    return path && stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

void setApplicationName(const char *name) noexcept {
    // strlcpy cuts a longer name to the buffer's 63 characters.
    tov::qa::strlcpy(g_applicationName, name && *name ? name : "tov", sizeof g_applicationName);
}

} // namespace tov::file

extern "C" int32_t tovFileGetNameIgnoreCase(char *nativePath) noexcept {
    // A path filling kNativePathSize with no terminator also gives 0. On 0, directory parts
    // already matched may have been rewritten in place.
    if (!nativePath || !*nativePath)
        return 0;
    size_t length = QaStrnlen(nativePath, kNativePathSize);
    if (length >= kNativePathSize)
        return 0;
    return resolveIgnoringCase(nativePath, length) ? 1 : 0;
}

extern "C" int32_t tovFileGetInstalledLocation(char *buffer, size_t size) noexcept {
    const char *variable = environment::value(kRomEnv);
    // A relative value is reported and then ignored, and the executable's directory is used
    // instead.
    if (variable && variable[0] != '/')
        environment::sayUnusable(kRomEnv, variable,
                                 "is not an absolute path: the installed files are beside the "
                                 "loader");
    char own[PATH_MAX];
    const char *directory = variable && variable[0] == '/' ? variable : own;
    // own is filled only when the variable is not used.
    if (directory == own && !environment::executableDirectory(own, sizeof own)) {
        QaDebugErrorShow(kMsgNoOwnDirectory, std::strerror(errno));
        return 1;
    }
    // A directory the system refuses is named with its reason; the reason comes first, so that a
    // long directory cut short in the message still says it.
    if (const int error = directoryError(directory)) {
        QaDebugErrorShow(kMsgInstalledUnusable, std::strerror(error), directory);
        return 1;
    }
    // A caller's buffer too small for a directory the system takes is the caller's to report.
    if (QaStrlen(directory) >= size) {
        errno = ENAMETOOLONG;
        return 1;
    }
    tov::qa::strlcpy(buffer, directory, size);
    return 0;
}

extern "C" int32_t tovFileGetApplicationDataLocation(char *buffer, size_t size) noexcept {
    // XDG_DATA_HOME is used when absolute; otherwise the data directory is HOME/.local/share, each
    // followed by the application's name.
    return applicationDirectory(buffer, size, "XDG_DATA_HOME", ".local/share");
}
