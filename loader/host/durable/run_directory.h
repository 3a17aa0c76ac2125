// A directory of one run of the loader in a shared temporary directory: made under a unique
// name, held in use for the run's life and removed with what it holds when the run ends. What a
// run that was killed or crashed left is removed by a later start.
#pragma once

#include <cstddef>

namespace tov::host::durable {

// Makes base/<prefix>-XXXXXX (mode 0700) into out and holds it in use; *holder gets the
// descriptor that holds it, to keep open for the run. False, with errno, when none can be made.
bool makeRunDirectory(const char *base, const char *prefix, char *out, size_t size,
                      int *holder) noexcept;

// Removes the run directory at path with what it holds, as long as path still names the
// directory that holder holds, and lets go of it (holder is closed). No link is followed.
void removeRunDirectory(const char *path, int holder) noexcept;

// Removes from base the run directories of prefix whose run has ended: directories of this user,
// private to them, named <prefix>-XXXXXX and held by no live run. Nothing else is removed, and
// no link is followed, base itself included.
void removeEndedRunDirectories(const char *base, const char *prefix) noexcept;

} // namespace tov::host::durable
