// What the durable module's temporary files and directories share: the names they are given and
// the mark that a live process holds one, so that a later start removes only what a run that
// ended left.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tov::host::durable {

// The letters or digits that mkstemp and mkdtemp put at the end of a name.
inline constexpr size_t kRandomLength = 6;

// Whether the length characters of name end in kRandomLength letters or digits.
bool endsInRandomLetters(const char *name, size_t length) noexcept;

enum class Use : uint8_t {
    Free,    // no live process held it; now this process does, until fd is closed
    Held,    // a live process holds it
    Unknown, // the file system keeps no such marks
};

// Holds the file or directory open as fd in use, unless a live process does already. The mark
// goes with the process: a run that is killed or crashes holds nothing any more.
Use holdIfFree(int fd) noexcept;

// Calls visit(listFd, name) for each entry of the directory open as directoryFd but "." and
// "..", listFd being a descriptor of that directory to name the entry by (openat, unlinkat).
// directoryFd stays open and its position as it was. False when the directory cannot be read.
template <typename Visit> bool forEachEntry(int directoryFd, Visit visit) noexcept {
    const int listFd = openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return false;
    DIR *entries = fdopendir(listFd);
    if (!entries) {
        close(listFd);
        return false;
    }
    while (const dirent *entry = readdir(entries))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            visit(listFd, entry->d_name);
    closedir(entries); // closes listFd
    return true;
}

} // namespace tov::host::durable
