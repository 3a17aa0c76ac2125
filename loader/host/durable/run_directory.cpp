// Run directories: made and held with the mark the durable writes use, removed through directory
// descriptors only (openat, unlinkat), so that a link put in their place or inside them leads
// nowhere.
#include "host/durable/run_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

bool isRunName(const char *name, const char *prefix) {
    const size_t prefixLength = std::strlen(prefix);
    const size_t length = std::strlen(name);
    return length == prefixLength + 1 + kRandomLength &&
           std::strncmp(name, prefix, prefixLength) == 0 && name[prefixLength] == '-' &&
           endsInRandomLetters(name, length);
}

// Whether name in directoryFd is still the directory or file described by held (not a link).
bool stillNames(int directoryFd, const char *name, const struct stat &held) {
    struct stat named;
    return fstatat(directoryFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// Removes everything inside the directory open as directoryFd; what cannot be removed stays.
void removeContents(int directoryFd, int depth) {
    forEachEntry(directoryFd, [depth](int listFd, const char *name) {
        struct stat info;
        if (fstatat(listFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        if (!S_ISDIR(info.st_mode)) {
            unlinkat(listFd, name, 0);
            return;
        }
        if (depth >= kMaxDepth)
            return;
        const int child = openat(listFd, name, kDirectoryFlags);
        if (child < 0)
            return;
        struct stat opened;
        if (fstat(child, &opened) == 0 && opened.st_dev == info.st_dev &&
            opened.st_ino == info.st_ino)
            removeContents(child, depth + 1);
        close(child);
        unlinkat(listFd, name, AT_REMOVEDIR);
    });
}

// Removes name from baseFd when it is an ended run's directory.
void removeIfEnded(int baseFd, const char *name) {
    const int fd = openat(baseFd, name, kDirectoryFlags | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat info;
    // Held from here on, so that no start of another process makes it its own meanwhile.
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
        (info.st_mode & 077) == 0 && holdIfFree(fd) == Use::Free &&
        stillNames(baseFd, name, info)) {
        removeContents(fd, 0);
        unlinkat(baseFd, name, AT_REMOVEDIR);
    }
    close(fd);
}

} // namespace

bool makeRunDirectory(const char *base, const char *prefix, char *out, size_t size,
                      int *holder) noexcept {
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        const int length = std::snprintf(out, size, "%s/%s-XXXXXX", base, prefix);
        if (length < 0 || static_cast<size_t>(length) >= size) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (!mkdtemp(out))
            return false;
        const int fd = open(out, kDirectoryFlags);
        if (fd < 0 && errno == ENOENT)
            continue; // a start that found it before it was held removed it
        if (fd < 0) {
            const int error = errno;
            rmdir(out);
            errno = error;
            return false;
        }
        // Or is removing it now: then another name.
        struct stat held, named;
        if (holdIfFree(fd) != Use::Held && fstat(fd, &held) == 0 && lstat(out, &named) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            *holder = fd;
            return true;
        }
        close(fd);
    }
    errno = EAGAIN;
    return false;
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
            if (stillNames(parentFd, slash + 1, held)) {
                removeContents(holder, 0);
                unlinkat(parentFd, slash + 1, AT_REMOVEDIR);
            }
            close(parentFd);
        }
    }
    close(holder);
}

void removeEndedRunDirectories(const char *base, const char *prefix) noexcept {
    if (!base || !prefix || !*prefix)
        return;
    const int baseFd = open(base, kDirectoryFlags);
    if (baseFd < 0)
        return;
    forEachEntry(baseFd, [prefix](int listFd, const char *name) {
        if (isRunName(name, prefix))
            removeIfEnded(listFd, name);
    });
    close(baseFd);
}

} // namespace tov::host::durable
