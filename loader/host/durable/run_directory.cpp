// Run directories: made, marked and held, and removed through directory descriptors only
// (openat, unlinkat), so that a link or a mount put in their place or inside them leads nowhere.
#include "host/durable/run_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/durable/in_use.h"

namespace tov::host::durable {

namespace {

// A name taken by another start in the moment between making and holding is given up for a new
// one; a few tries are plenty.
constexpr int kMakeAttempts = 8;
// Deeper directories than this stay: each level keeps two descriptors open.
constexpr int kMaxDepth = 256;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The file that the loader writes into each run directory it makes, and only there: a later
// start removes only directories that hold it, whatever else is named like one. It names the
// directory, the base directory it was made in, the file system both lie on and when each was
// made, so that a directory renamed, moved to another base or copied is not taken for that run's:
// a copy on another file system may get the same inode number, and so may one made on the same
// file system once the run's directory is gone, but none is made at the same moment. Where the
// file system keeps no birth times, the mark names instead the second it was written in, which is
// also its modification time and the second of its last change: a copy made in a later second
// keeps neither (a copy keeps at most the modification time; its change time is when it was
// made). The marks of earlier builds, which named less, are not this one's: their directories
// stay.
constexpr char kMarkName[] = ".tov-run";
constexpr size_t kMarkMax = 320; // bytes; a name of a run directory is short
// A mark whose writing took from one second into the next is written again; a few tries are
// plenty.
constexpr int kMarkAttempts = 4;
// No second is named: the file system keeps birth times, or the identity is the base's.
constexpr intmax_t kNoSecond = -1;

bool isRunName(const char *name, const char *prefix) {
    const size_t prefixLength = std::strlen(prefix);
    const size_t length = std::strlen(name);
    return length == prefixLength + 1 + kRandomLength &&
           std::strncmp(name, prefix, prefixLength) == 0 && name[prefixLength] == '-' &&
           endsInRandomLetters(name, length);
}

// What tells a directory from every other: its file system, its inode number and, where the
// file system keeps it, when it was made (a freed inode number is given again).
struct Identity {
    uintmax_t device = 0;
    uintmax_t inode = 0;
    bool bornKnown = false;
    intmax_t bornSeconds = 0;
    uint32_t bornNanoseconds = 0;
};

// The identity of what is open as fd; false, with errno, when the system does not tell it.
bool identityOf(int fd, Identity *identity) {
    struct statx info;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &info) != 0 ||
        !(info.stx_mask & STATX_INO)) {
        // A system that does not answer statx at all still tells the rest.
        struct stat plain;
        if (fstat(fd, &plain) != 0)
            return false;
        *identity = Identity{plain.st_dev, plain.st_ino};
        return true;
    }
    identity->device = makedev(info.stx_dev_major, info.stx_dev_minor);
    identity->inode = info.stx_ino;
    identity->bornKnown = (info.stx_mask & STATX_BTIME) != 0;
    identity->bornSeconds = identity->bornKnown ? info.stx_btime.tv_sec : 0;
    identity->bornNanoseconds = identity->bornKnown ? info.stx_btime.tv_nsec : 0;
    return true;
}

// identity as the mark writes it into out, of size bytes, with the second the mark was written
// in where the file system keeps no birth time (kNoSecond: none); its length, or 0 when it does
// not fit.
size_t identityText(char *out, size_t size, const Identity &identity, intmax_t marked) {
    int length;
    if (identity.bornKnown)
        length = std::snprintf(out, size, "%" PRIuMAX ":%" PRIuMAX " made %" PRIdMAX ".%09" PRIu32,
                               identity.device, identity.inode, identity.bornSeconds,
                               identity.bornNanoseconds);
    else if (marked != kNoSecond)
        length = std::snprintf(out, size, "%" PRIuMAX ":%" PRIuMAX " marked %" PRIdMAX,
                               identity.device, identity.inode, marked);
    else
        length =
            std::snprintf(out, size, "%" PRIuMAX ":%" PRIuMAX, identity.device, identity.inode);
    return length > 0 && static_cast<size_t>(length) < size ? static_cast<size_t>(length) : 0;
}

// The mark of the directory of identity directory, named name in the base of identity base and
// written in the second marked; its length, or 0 when it does not fit.
size_t markText(char *out, const char *name, const Identity &base, const Identity &directory,
                intmax_t marked) {
    char baseText[kMarkMax / 2], directoryText[kMarkMax / 2];
    if (!identityText(baseText, sizeof baseText, base, kNoSecond) ||
        !identityText(directoryText, sizeof directoryText, directory, marked))
        return 0;
    const int length = std::snprintf(out, kMarkMax, "tov run directory %s in %s as %s\n", name,
                                     baseText, directoryText);
    return length > 0 && static_cast<size_t>(length) < kMarkMax ? static_cast<size_t>(length) : 0;
}

// The second a mark of a directory without a birth time was written in, told by the mark's own
// times (info): its modification time is that whole second and it was last changed in it.
// kNoSecond when its times say it is no such mark as it was written.
intmax_t markedSecond(const struct stat &info) {
    return info.st_mtim.tv_nsec == 0 && info.st_mtim.tv_sec == info.st_ctim.tv_sec
               ? static_cast<intmax_t>(info.st_mtim.tv_sec)
               : kNoSecond;
}

// Writes the mark into the directory open as directoryFd, named name in the base of identity
// base; false, with errno, when it can't.
bool writeMark(int directoryFd, const char *name, const Identity &base) {
    Identity directory;
    if (!identityOf(directoryFd, &directory))
        return false;
    for (int attempt = 1;; ++attempt) {
        const int fd = openat(directoryFd, kMarkName,
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        // Where the file system keeps no birth time, the second named is its own: that of the
        // mark's making.
        struct stat made {};
        const bool stated = directory.bornKnown || fstat(fd, &made) == 0;
        const intmax_t second = directory.bornKnown ? kNoSecond : made.st_ctim.tv_sec;
        char text[kMarkMax];
        const size_t length = stated ? markText(text, name, base, directory, second) : 0;
        const bool written = length != 0 && write(fd, text, length) == static_cast<ssize_t>(length);
        const int error = written ? 0 : stated && length == 0 ? ENAMETOOLONG : errno ? errno : EIO;
        // Its modification time is then set to that second, which changes it once more: a mark
        // whose last change fell in a later second is written again, the last try kept as it is
        // (its directory then stays after a kill, as one in doubt does).
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(second), 0}};
        struct stat set {};
        const bool holds =
            written && (second == kNoSecond || (futimens(fd, times) == 0 && fstat(fd, &set) == 0 &&
                                                markedSecond(set) == second));
        close(fd);
        if (holds || (written && attempt == kMarkAttempts))
            return true;
        unlinkat(directoryFd, kMarkName, 0);
        if (!written) {
            errno = error;
            return false;
        }
    }
}

// Whether the directory open as directoryFd and named name in the base of identity base holds the
// mark a run wrote into it there: this user's regular file (no link) that names it and that base.
bool isMarked(int directoryFd, const char *name, const Identity &base) {
    Identity directory;
    char expected[kMarkMax], text[kMarkMax];
    if (!identityOf(directoryFd, &directory))
        return false;
    const int fd = openat(directoryFd, kMarkName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    size_t length = 0;
    ssize_t got = -1;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid()) {
        const intmax_t marked = directory.bornKnown ? kNoSecond : markedSecond(info);
        if (directory.bornKnown || marked != kNoSecond)
            length = markText(expected, name, base, directory, marked);
        if (length != 0 && info.st_size == static_cast<off_t>(length))
            got = read(fd, text, sizeof text);
    }
    close(fd);
    return length != 0 && got == static_cast<ssize_t>(length) &&
           std::memcmp(text, expected, length) == 0;
}

// No mount has this id: where the system does not say which mount a directory lies on, nothing
// is taken to lie on the same one.
constexpr uint64_t kNoMount = UINT64_MAX;

// The id of the mount that what is open as fd lies on; false when the system does not say.
bool mountOf(int fd, uint64_t *mount) {
    struct statx info;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0 ||
        !(info.stx_mask & STATX_MNT_ID))
        return false;
    *mount = info.stx_mnt_id;
    return true;
}

bool onMount(int fd, uint64_t mount) {
    uint64_t own = 0;
    return mountOf(fd, &own) && own == mount;
}

// Whether name in directoryFd is still the directory or file described by held (not a link).
bool stillNames(int directoryFd, const char *name, const struct stat &held) {
    struct stat named;
    return fstatat(directoryFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool removeDirectory(int parentFd, const char *name, const struct stat &named, uint64_t mount,
                     int depth);

// Removes everything inside the directory open as directoryFd, which lies on mount, but the
// entry named keep (when there is one); true when nothing else is left. What cannot be removed
// stays; so does a mount point, with what lies under it.
bool removeContents(int directoryFd, uint64_t mount, int depth, const char *keep = nullptr) {
    bool removed = true;
    const bool listed = forEachEntry(directoryFd, [&](int listFd, const char *name) {
        if (keep && std::strcmp(name, keep) == 0)
            return;
        struct stat info;
        if (fstatat(listFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            removed = removed && errno == ENOENT;
            return;
        }
        // A file that is a mount point is refused (EBUSY).
        const bool gone = S_ISDIR(info.st_mode)
                              ? removeDirectory(listFd, name, info, mount, depth + 1)
                              : unlinkat(listFd, name, 0) == 0 || errno == ENOENT;
        removed = removed && gone;
    });
    return listed && removed;
}

// Removes the directory name of parentFd, described by named, with what it holds, as long as
// it lies on mount; true when it is gone.
bool removeDirectory(int parentFd, const char *name, const struct stat &named, uint64_t mount,
                     int depth) {
    if (depth > kMaxDepth)
        return false;
    const int fd = openat(parentFd, name, kDirectoryFlags);
    if (fd < 0)
        return errno == ENOENT;
    struct stat opened;
    // Opened as what was named, not something put in its place since, and not the root of
    // another mount.
    const bool emptied = fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev &&
                         opened.st_ino == named.st_ino && onMount(fd, mount) &&
                         removeContents(fd, mount, depth);
    close(fd);
    return emptied && (unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

// Removes the run directory open as fd and named name in parentFd with what it holds; its mark
// goes last, so that one that keeps something (a mount point) is still known as a run's.
void removeHeld(int parentFd, const char *name, int fd) {
    uint64_t mount;
    if (!mountOf(fd, &mount))
        mount = kNoMount; // no directory inside is entered
    if (removeContents(fd, mount, 0, kMarkName) &&
        (unlinkat(fd, kMarkName, 0) == 0 || errno == ENOENT))
        unlinkat(parentFd, name, AT_REMOVEDIR);
}

// Removes name from baseFd, of identity base and lying on baseMount, when it is an ended run's
// directory.
void removeIfEnded(int baseFd, const Identity &base, uint64_t baseMount, const char *name) {
    const int fd = openat(baseFd, name, kDirectoryFlags | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat info;
    // Held from here on, so that no start of another process makes it its own meanwhile.
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
        (info.st_mode & 077) == 0 && onMount(fd, baseMount) && isMarked(fd, name, base) &&
        holdIfFree(fd) == Use::Free && stillNames(baseFd, name, info))
        removeHeld(baseFd, name, fd);
    close(fd);
}

// Makes base/<prefix>-XXXXXX, base being open as baseFd and of identity baseIdentity, as
// makeRunDirectory says.
bool makeIn(int baseFd, const Identity &baseIdentity, const char *base, const char *prefix,
            char *out, size_t size, int *holder) {
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        const int length = std::snprintf(out, size, "%s/%s-XXXXXX", base, prefix);
        if (length < 0 || static_cast<size_t>(length) >= size) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (!mkdtemp(out))
            return false;
        const char *name = out + std::strlen(base) + 1;
        const int fd = open(out, kDirectoryFlags);
        if (fd < 0 && errno == ENOENT)
            continue; // a start that found it before it was held removed it
        if (fd < 0) {
            const int error = errno;
            rmdir(out);
            errno = error;
            return false;
        }
        // Or is removing it now: then another name. Held before it is marked, so that no start
        // takes it for an ended run's; its files' directory is made once it is marked, so that
        // a run killed at any moment leaves nothing a later start does not know as a run's.
        struct stat held;
        if (holdIfFree(fd) != Use::Held && fstat(fd, &held) == 0 &&
            stillNames(baseFd, name, held)) {
            const bool marked = writeMark(fd, name, baseIdentity);
            if (marked && mkdirat(fd, kRunFilesName, 0700) == 0) {
                *holder = fd;
                return true;
            }
            const int error = errno;
            if (marked)
                unlinkat(fd, kMarkName, 0);
            close(fd);
            rmdir(out);
            errno = error;
            return false;
        }
        close(fd);
    }
    errno = EAGAIN;
    return false;
}

} // namespace

bool makeRunDirectory(const char *base, const char *prefix, char *out, size_t size,
                      int *holder) noexcept {
    // The base as the user names it, a link to one included, as mkdtemp takes it; the mark names
    // the directory it leads to.
    const int baseFd = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0)
        return false;
    Identity baseIdentity;
    const bool made = identityOf(baseFd, &baseIdentity) &&
                      makeIn(baseFd, baseIdentity, base, prefix, out, size, holder);
    const int error = errno;
    close(baseFd);
    errno = error;
    return made;
}

size_t runFilesLength(const char *base, const char *prefix) noexcept {
    return std::strlen(base) + 1 + std::strlen(prefix) + 1 + kRandomLength + 1 +
           (sizeof kRunFilesName - 1);
}

void removeRunDirectory(const char *path, int holder) noexcept {
    if (holder < 0)
        return;
    const char *slash = path ? std::strrchr(path, '/') : nullptr;
    char parent[PATH_MAX];
    struct stat held;
    if (slash && static_cast<size_t>(slash - path) < sizeof parent && fstat(holder, &held) == 0) {
        const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
        std::memcpy(parent, path, length);
        parent[length] = '\0';
        const int parentFd = open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parentFd >= 0) {
            if (stillNames(parentFd, slash + 1, held))
                removeHeld(parentFd, slash + 1, holder);
            close(parentFd);
        }
    }
    close(holder);
}

void removeEndedRunDirectories(const char *base, const char *prefix) noexcept {
    if (!base || !prefix || !*prefix)
        return;
    // The base is the directory the user named, a link to one included, as where runs make
    // theirs; nothing inside it is reached through a link.
    const int baseFd = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0)
        return;
    Identity baseIdentity;
    uint64_t baseMount = 0;
    if (identityOf(baseFd, &baseIdentity) && mountOf(baseFd, &baseMount))
        forEachEntry(baseFd, [prefix, &baseIdentity, baseMount](int listFd, const char *name) {
            if (isRunName(name, prefix))
                removeIfEnded(listFd, baseIdentity, baseMount, name);
        });
    close(baseFd);
}

} // namespace tov::host::durable
