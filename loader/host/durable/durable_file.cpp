// Durable file writes: a temporary file, fsync, then rename (or link) and fsync of the directory.
#include "host/durable/durable_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tov::host::durable {

namespace {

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

} // namespace

bool writeFile(const char *directory, const char *path, const void *data, size_t length,
               Placement placement) noexcept {
    if (!directory || !path || (!data && length)) {
        errno = EINVAL;
        return false;
    }
    const char *slash = std::strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    char temporary[PATH_MAX];
    const int written = std::snprintf(temporary, sizeof temporary, "%s/.%s.XXXXXX", directory, name);
    if (written <= 0 || static_cast<size_t>(written) >= sizeof temporary) {
        errno = ENAMETOOLONG;
        return false;
    }
    int fd = mkostemp(temporary, O_CLOEXEC); // mode 0600
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0600) == 0 && writeAll(fd, data, length) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (ok) {
        // link() refuses an existing name, so that nothing stored is replaced.
        ok = (placement == Placement::Replace ? rename(temporary, path) : link(temporary, path)) == 0;
        error = errno;
    }
    if (!ok || placement == Placement::AddOnly)
        unlink(temporary);
    if (!ok) {
        errno = error;
        return false;
    }
    // The new name itself must survive a crash too.
    int directoryFd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd >= 0) {
        fsync(directoryFd);
        close(directoryFd);
    }
    return true;
}

} // namespace tov::host::durable
