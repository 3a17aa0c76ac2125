// Files written so that a crash leaves either the whole new file or none of it: the bytes go to
// a new file beside the target, reach the disk, and only then get the target's name. What a
// crash leaves of such a new file is removed at the next start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/durable/in_use.h"

namespace tov::host::durable {

enum class Placement : uint8_t {
    Replace, // takes the place of the file at path, or of the one its symbolic links lead to
    AddOnly, // fails when anything of that name is there
};

// Writes length bytes as the file at path. A file it replaces keeps its permission bits and its
// group (where this process may set it; where not, that group's bits are no more than others'
// bits); a new file gets mode 0600. A symbolic link at path stays and the file it leads to is
// replaced, in that file's directory (a link to no file makes it there).
// The new name is made durable too. False, with errno telling why, when any step fails; the
// temporary file is then gone and path is as it was.
bool writeFile(const char *path, const void *data, size_t length, Placement placement) noexcept;

// The directory in which a write to path replaces a file (path's symbolic links followed).
// False, with errno, for a loop of links or one that cannot be read.
bool targetDirectory(const char *path, char *out, size_t size) noexcept;

// Removes from directory, the first time in a process, the temporary files of writes that
// ended before they were done, as by a crash: files made by writeFile, older than this process
// and held by no write. Files of other programs, and of writes going on in this process or
// another, are left alone.
void removeStaleTemporaries(const char *directory) noexcept;

// Renames from (relative to the directory open as fromDirectory, or AT_FDCWD) to to unless
// anything of that name is there (errno EEXIST). Where the file system cannot refuse it in the
// rename itself, a link does; where it makes no links either, the rename follows a look that
// finds the name free, and a file another program makes between the two is replaced. False with
// errno.
bool renameExclusive(int fromDirectory, const char *from, const char *to) noexcept;

// A file written bit by bit for a path, that takes the path's name only once it is whole and
// never in place of anything there.
struct NewFile {
    int fd;
    int directoryFd;             // of its temporary name; -1 when no name shows the file
    char letters[kRandomLength]; // the last letters of its temporary name
};

// Opens a new file (mode 0600) for writing in path's directory. Where the file system makes them,
// it is a file no name shows: nothing of it is seen while it is written, and nothing is left of it
// when the process ends first. Elsewhere it is a temporary file there, named and held as
// writeFile's are, so that what a crash leaves is removed the next time one is made there. False,
// with errno, when neither can be made.
bool openNewFile(const char *path, NewFile *file) noexcept;

// Gives the file path's name unless anything of that name is there (errno EEXIST): another
// thread or program may have made a file there meanwhile, and that one stays. Its bytes reach the
// disk before it is named, and the name after. False with errno; the file then has no name.
bool nameNewFile(NewFile *file, const char *path) noexcept;

// Renames from to to in place of a file there, and makes the new name last. False with errno.
bool replaceName(const char *from, const char *to) noexcept;

// Whether the names in the directory have reached the disk (made to, where they had not yet).
bool syncDirectory(const char *directory) noexcept;

// Closes the file; one that did not take its path's name is gone.
void closeNewFile(NewFile *file) noexcept;

// Tests: false makes openNewFile behave as on a file system that makes no file without a name.
void setUnnamedFilesForTest(bool made) noexcept;

// Tests: the calls by which this module's files reach the disk and take their names, so that a
// test can see their order. Null puts the system's own back.
struct SystemCalls {
    int (*fsync)(int fd);
    int (*linkat)(int fromDirectory, const char *from, int toDirectory, const char *to, int flags);
    int (*renameat)(int fromDirectory, const char *from, int toDirectory, const char *to);
    int (*renameat2)(int fromDirectory, const char *from, int toDirectory, const char *to,
                     unsigned int flags);
};
void setSystemCallsForTest(const SystemCalls *calls) noexcept;

} // namespace tov::host::durable
