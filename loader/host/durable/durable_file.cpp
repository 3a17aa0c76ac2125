// Durable file writes: a temporary file, fsync, then rename (or link) and fsync of the directory;
// new files written bit by bit that take their name once whole and on the disk; and the removal
// of temporary files that a crash left.
#include "host/durable/durable_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "host/durable/in_use.h"

namespace tov::host::durable {

namespace {

// A temporary file is named ".<target's name>" + kMarker + six letters or digits, which no
// other program's files are, and is held in use while its write goes on.
constexpr char kMarker[] = ".tov-tmp-";
constexpr int kMaxLinks = 40; // as the kernel follows
// The temporary name of a new file where the file system makes none without a name.
constexpr char kNewFileStem[] = ".new";
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kNameAttempts = 100;
using NewFileName = char[sizeof kNewFileStem - 1 + sizeof kMarker - 1 + kRandomLength + 1];

std::atomic<bool> g_unnamedFiles{true};

const SystemCalls kSystemCalls = {::fsync, ::linkat, ::renameat, ::renameat2};
std::atomic<const SystemCalls *> g_calls{&kSystemCalls};

const SystemCalls &calls() {
    return *g_calls.load(std::memory_order_acquire);
}

// Taken before any write of this process: every temporary file older than this is another's.
// The coarse clock is the one that stamps files.
struct timespec startTime() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}
const struct timespec g_processStart = startTime();

bool writeAll(int fd, const void *data, size_t length) {
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (length) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool copyText(char *out, size_t size, const char *text, size_t length) {
    if (length >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

// Splits path into its directory ("." or "/" where it has none) and its last name.
bool splitPath(const char *path, char *directory, size_t size, const char **name) {
    const char *slash = std::strrchr(path, '/');
    *name = slash ? slash + 1 : path;
    if (!slash)
        return copyText(directory, size, ".", 1);
    return copyText(directory, size, path, slash == path ? 1 : static_cast<size_t>(slash - path));
}

// Makes the names in path's directory last: after a rename or link that gave path its file.
void syncDirectoryOf(const char *path) {
    char directory[PATH_MAX];
    const char *name = nullptr;
    if (splitPath(path, directory, sizeof directory, &name))
        syncDirectory(directory);
}

bool isTemporaryName(const char *name) {
    if (name[0] != '.')
        return false;
    const size_t length = std::strlen(name);
    const size_t markerLength = sizeof kMarker - 1;
    if (length < 2 + markerLength + kRandomLength)
        return false;
    const char *tail = name + length - kRandomLength;
    return std::memcmp(tail - markerLength, kMarker, markerLength) == 0 &&
           endsInRandomLetters(name, length);
}

bool olderThanProcess(const struct stat &info) {
    return info.st_mtim.tv_sec < g_processStart.tv_sec ||
           (info.st_mtim.tv_sec == g_processStart.tv_sec &&
            info.st_mtim.tv_nsec < g_processStart.tv_nsec);
}

// Removes the entry name of directoryFd when it is a temporary file left by a write that
// ended: this user's regular file, older than this process and held by nobody (where the file
// system keeps no marks, its age alone tells).
void removeIfStale(int directoryFd, const char *name) {
    int fd = openat(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info, named;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        olderThanProcess(info) && holdIfFree(fd) != Use::Held &&
        fstatat(directoryFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == info.st_dev && named.st_ino == info.st_ino)
        unlinkat(directoryFd, name, 0);
    close(fd);
}

// A file's access list as the system stores it (a 4-byte version, then 8-byte entries: tag,
// permissions, id); where a file has one, its group bits are the list's mask.
constexpr char kAccessList[] = "system.posix_acl_access";
constexpr uint16_t kListGroup = 0x04, kListOthers = 0x20; // the file's group, others

// The access that a replaced file gave, which the file replacing it keeps.
struct Access {
    struct stat info;
    unsigned char *list = nullptr; // malloc'd; null where the file has no access list
    size_t listSize = 0;
};

// The access of the file at path, when it is a regular file; false, with errno, when it cannot
// be read (ENOENT where there is no such file). access->list is the caller's to free.
bool accessOf(const char *path, Access *access) {
    if (lstat(path, &access->info) != 0)
        return false;
    if (!S_ISREG(access->info.st_mode)) {
        errno = ENOENT;
        return false;
    }
    // A list that grows between the two reads is read again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t size = lgetxattr(path, kAccessList, nullptr, 0);
        if (size <= 0)
            return size == 0 || errno == ENODATA || errno == EOPNOTSUPP;
        auto *list = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(size)));
        if (!list) {
            errno = ENOMEM;
            return false;
        }
        const ssize_t n = lgetxattr(path, kAccessList, list, static_cast<size_t>(size));
        if (n > 0) {
            access->list = list;
            access->listSize = static_cast<size_t>(n);
            return true;
        }
        std::free(list);
        if (n == 0 || errno == ENODATA)
            return true;
        if (errno != ERANGE)
            return false;
    }
    return false;
}

// Allows the file's group, in the access list of size bytes, no more than others.
void lowerGroupEntry(unsigned char *list, size_t size) {
    uint16_t group = 0, others = 0;
    unsigned char *groupPermissions = nullptr;
    for (size_t at = 4; at + 8 <= size; at += 8) {
        uint16_t tag, permissions;
        std::memcpy(&tag, list + at, 2);
        std::memcpy(&permissions, list + at + 2, 2);
        if (tag == kListGroup) {
            group = permissions;
            groupPermissions = list + at + 2;
        } else if (tag == kListOthers) {
            others = permissions;
        }
    }
    if (groupPermissions) {
        group &= others;
        std::memcpy(groupPermissions, &group, 2);
    }
}

// Gives the new file open as fd the access that the file it replaces gave (replaced): its
// permission bits (no set-id or sticky bit) and access list, or none where it had none (a list
// the directory would give new files included), and its group where this process may set it;
// where it may not, the group the file gets is allowed no more than others were. A file that
// replaces none (replaced null) is this user's alone.
bool giveAccess(int fd, Access *replaced) {
    if (!replaced)
        return fchmod(fd, 0600) == 0;
    mode_t mode = replaced->info.st_mode & 0777;
    struct stat made;
    if (fstat(fd, &made) != 0)
        return false;
    const bool groupKept = made.st_gid == replaced->info.st_gid ||
                           fchown(fd, static_cast<uid_t>(-1), replaced->info.st_gid) == 0;
    if (!groupKept)
        mode &= ~static_cast<mode_t>(070) | ((mode & 07) << 3);
    if (fchmod(fd, mode) != 0)
        return false;
    if (!replaced->listSize) // only where the directory gave the new file one
        return fgetxattr(fd, kAccessList, nullptr, 0) <= 0 || fremovexattr(fd, kAccessList) == 0;
    if (!groupKept)
        lowerGroupEntry(replaced->list, replaced->listSize);
    return fsetxattr(fd, kAccessList, replaced->list, replaced->listSize, 0) == 0;
}

// path once its symbolic links are followed: where a write to it goes.
bool finalPath(const char *path, char *out, size_t size) {
    if (!path || !*path || !out) {
        errno = EINVAL;
        return false;
    }
    char current[PATH_MAX];
    if (!copyText(current, sizeof current, path, std::strlen(path)))
        return false;
    for (int links = 0;; ++links) {
        struct stat info;
        if (lstat(current, &info) != 0) {
            // A name that is not there yet is where the file goes.
            if (errno != ENOENT)
                return false;
            break;
        }
        if (!S_ISLNK(info.st_mode))
            break;
        if (links == kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        char target[PATH_MAX];
        const ssize_t n = readlink(current, target, sizeof target);
        if (n < 0)
            return false;
        if (n == 0 || static_cast<size_t>(n) >= sizeof target) {
            errno = n == 0 ? ENOENT : ENAMETOOLONG;
            return false;
        }
        // A relative target starts from the link's directory.
        char next[PATH_MAX];
        const char *slash = std::strrchr(current, '/');
        const size_t keep =
            target[0] == '/' || !slash ? 0 : static_cast<size_t>(slash - current) + 1;
        if (keep + static_cast<size_t>(n) >= sizeof next) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(next, current, keep);
        std::memcpy(next + keep, target, static_cast<size_t>(n));
        next[keep + static_cast<size_t>(n)] = '\0';
        std::memcpy(current, next, keep + static_cast<size_t>(n) + 1);
    }
    return copyText(out, size, current, std::strlen(current));
}

// The temporary name of a new file, from its letters.
void newFileName(const NewFile &file, NewFileName &name) {
    std::snprintf(name, sizeof name, "%s%s%.*s", kNewFileStem, kMarker,
                  static_cast<int>(kRandomLength), file.letters);
}

// Makes a temporary file in the directory open as directoryFd, under a name of random letters
// that nothing there has.
int makeTemporary(int directoryFd, NewFile *file) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        uint8_t random[kRandomLength];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        for (size_t i = 0; i < kRandomLength; ++i)
            file->letters[i] = kLetters[random[i] % (sizeof kLetters - 1)];
        NewFileName name;
        newFileName(*file, name);
        const int fd =
            openat(directoryFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

bool endsInRandomLetters(const char *name, size_t length) noexcept {
    if (length < kRandomLength)
        return false;
    for (const char *c = name + length - kRandomLength; c != name + length; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')))
            return false;
    return true;
}

Use holdIfFree(int fd) noexcept {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return Use::Free;
    return errno == EWOULDBLOCK ? Use::Held : Use::Unknown;
}

bool writeFile(const char *path, const void *data, size_t length, Placement placement) noexcept {
    if (!path || !*path || (!data && length)) {
        errno = EINVAL;
        return false;
    }
    char target[PATH_MAX];
    if (placement == Placement::Replace ? !finalPath(path, target, sizeof target)
                                        : !copyText(target, sizeof target, path, std::strlen(path)))
        return false;
    char directory[PATH_MAX];
    const char *name = nullptr;
    if (!splitPath(target, directory, sizeof directory, &name))
        return false;
    char temporary[PATH_MAX];
    const int written =
        std::snprintf(temporary, sizeof temporary, "%s/.%s%sXXXXXX", directory, name, kMarker);
    if (written <= 0 || static_cast<size_t>(written) >= sizeof temporary) {
        errno = ENAMETOOLONG;
        return false;
    }
    // The file replaced, whose access the new one keeps.
    Access replaced;
    bool replaces = false;
    if (placement == Placement::Replace) {
        replaces = accessOf(target, &replaced);
        if (!replaces && errno != ENOENT)
            return false;
    }
    int fd = mkostemp(temporary, O_CLOEXEC); // mode 0600
    if (fd < 0) {
        std::free(replaced.list);
        return false;
    }
    // Held until the file has its name or is gone, so that no start of another process takes
    // it for a crash's leftover.
    holdIfFree(fd);
    bool ok = giveAccess(fd, replaces ? &replaced : nullptr) && writeAll(fd, data, length) &&
              calls().fsync(fd) == 0;
    std::free(replaced.list);
    if (ok) // A link refuses an existing name, so that nothing stored is replaced.
        ok = (placement == Placement::Replace
                  ? calls().renameat(AT_FDCWD, temporary, AT_FDCWD, target)
                  : calls().linkat(AT_FDCWD, temporary, AT_FDCWD, target, 0)) == 0;
    const int error = errno;
    if (!ok || placement == Placement::AddOnly)
        unlink(temporary);
    close(fd); // after fsync, nothing is left for close to report
    if (!ok) {
        errno = error;
        return false;
    }
    // The new name itself must survive a crash too.
    syncDirectory(directory);
    return true;
}

bool targetDirectory(const char *path, char *out, size_t size) noexcept {
    char target[PATH_MAX];
    const char *name = nullptr;
    return finalPath(path, target, sizeof target) && splitPath(target, out, size, &name);
}

void removeStaleTemporaries(const char *directory) noexcept {
    if (!directory)
        return;
    {
        // The directories swept in this process, behind a lock of their own (taken alone).
        static std::mutex mutex;
        static std::unordered_set<std::string> swept;
        std::lock_guard<std::mutex> lock(mutex);
        if (!swept.insert(directory).second)
            return;
    }
    int directoryFd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0)
        return;
    forEachEntry(directoryFd, [](int listFd, const char *name) {
        if (isTemporaryName(name))
            removeIfStale(listFd, name);
    });
    close(directoryFd);
}

bool openNewFile(const char *path, NewFile *file) noexcept {
    *file = NewFile{-1, -1, {}};
    char directory[PATH_MAX];
    const char *name = nullptr;
    if (!path || !*path) {
        errno = EINVAL;
        return false;
    }
    if (!splitPath(path, directory, sizeof directory, &name))
        return false;
    if (g_unnamedFiles.load(std::memory_order_relaxed)) {
        file->fd = open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (file->fd >= 0)
            return true;
        // Only a file system (or a kernel) that makes no such file leads to a named one: any other
        // failure (no directory, no room, no access) would be the named one's too.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return false;
    }
    removeStaleTemporaries(directory);
    file->directoryFd = open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (file->directoryFd < 0)
        return false;
    file->fd = makeTemporary(file->directoryFd, file);
    if (file->fd < 0) {
        const int error = errno;
        close(file->directoryFd);
        file->directoryFd = -1;
        errno = error;
        return false;
    }
    // Held until it is named or gone, so that no start of another process takes it for a crash's
    // leftover.
    holdIfFree(file->fd);
    return true;
}

bool renameExclusive(int fromDirectory, const char *from, const char *to) noexcept {
    if (calls().renameat2(fromDirectory, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    // A link refuses a name that is there as well; the old name goes once the new one is made.
    if (calls().linkat(fromDirectory, from, AT_FDCWD, to, 0) == 0) {
        unlinkat(fromDirectory, from, 0);
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP)
        return false;
    struct stat there;
    if (fstatat(AT_FDCWD, to, &there, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && calls().renameat(fromDirectory, from, AT_FDCWD, to) == 0;
}

namespace {

// Gives the new file path's name, refusing a name that is there.
bool giveName(NewFile *file, const char *path) {
    // A link refuses a name that is there, in one step.
    if (file->directoryFd < 0) {
        char own[32];
        std::snprintf(own, sizeof own, "/proc/self/fd/%d", file->fd);
        if (calls().linkat(AT_FDCWD, own, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0)
            return true;
        // Without /proc the descriptor itself names the file (where this process may do so).
        if (errno != ENOENT)
            return false;
        return calls().linkat(file->fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0;
    }
    NewFileName name;
    newFileName(*file, name);
    if (!renameExclusive(file->directoryFd, name, path))
        return false;
    close(file->directoryFd);
    file->directoryFd = -1;
    return true;
}

} // namespace

bool nameNewFile(NewFile *file, const char *path) noexcept {
    if (!path || !*path || file->fd < 0) {
        errno = EINVAL;
        return false;
    }
    // Its bytes first: after a crash its name never shows a file that lacks some of them.
    if (calls().fsync(file->fd) != 0 || !giveName(file, path))
        return false;
    syncDirectoryOf(path);
    return true;
}

bool syncDirectory(const char *directory) noexcept {
    const int directoryFd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0)
        return false;
    const bool synced = calls().fsync(directoryFd) == 0;
    close(directoryFd);
    return synced;
}

bool replaceName(const char *from, const char *to) noexcept {
    if (calls().renameat(AT_FDCWD, from, AT_FDCWD, to) != 0)
        return false;
    syncDirectoryOf(to);
    return true;
}

void closeNewFile(NewFile *file) noexcept {
    if (file->directoryFd >= 0) {
        NewFileName name;
        newFileName(*file, name);
        unlinkat(file->directoryFd, name, 0);
        close(file->directoryFd);
    }
    if (file->fd >= 0)
        close(file->fd);
    *file = NewFile{-1, -1, {}};
}

void setUnnamedFilesForTest(bool made) noexcept {
    g_unnamedFiles.store(made, std::memory_order_relaxed);
}

void setSystemCallsForTest(const SystemCalls *calls) noexcept {
    g_calls.store(calls ? calls : &kSystemCalls, std::memory_order_release);
}

} // namespace tov::host::durable
