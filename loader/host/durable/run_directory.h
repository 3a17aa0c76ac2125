// A directory of one run of the loader in a shared temporary directory: made under a unique
// name, marked as a run's, held in use for the run's life and removed with what it holds when the
// run ends. The run's own files go in a directory inside it, apart from the mark. What a run
// that was killed or crashed left is removed by a later start. A removal never follows a link
// and never crosses into another mount: a mount point and what lies under it stay.
#pragma once

#include <cstddef>

namespace tov::host::durable {

// The directory inside each run directory where the run's own files go, apart from what the
// loader keeps there to know the directory as a run's.
inline constexpr char kRunFilesName[] = "tmp";

// Makes base/<prefix>-XXXXXX (mode 0700) into out, holds it in use, marks it as a run's (a
// file in it that names it, base, their file system and when each was made) and makes
// kRunFilesName in it (mode 0700, empty); *holder gets the descriptor that holds it, to keep open
// for the run. False, with errno, when none can be made.
bool makeRunDirectory(const char *base, const char *prefix, char *out, size_t size,
                      int *holder) noexcept;

// The length of the path of the files' directory of a run directory that makeRunDirectory makes
// in base.
size_t runFilesLength(const char *base, const char *prefix) noexcept;

// Removes the run directory at path with what it holds, as long as path still names the
// directory that holder holds, and lets go of it (holder is closed). No link is followed.
void removeRunDirectory(const char *path, int holder) noexcept;

// Removes from base the run directories of prefix whose run has ended: directories of this user,
// private to them, named <prefix>-XXXXXX, on base's own mount, marked by the run that made them
// there (not moved or copied since) and held by no live run. Nothing else is removed, whatever its
// name. base may be a link to the directory, as where runs make theirs; no link inside it is
// followed.
void removeEndedRunDirectories(const char *base, const char *prefix) noexcept;

} // namespace tov::host::durable
