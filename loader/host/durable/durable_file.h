// Files written so that a crash leaves either the whole new file or none of it: the bytes go to
// a new file beside the target, reach the disk, and only then get the target's name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tov::host::durable {

enum class Placement : uint8_t {
    Replace, // takes the place of a file of that name
    AddOnly, // fails when a file of that name is there
};

// Writes length bytes as the file at path, which lies in directory, with mode 0600. The new name
// is made durable too. False, with errno telling why, when any step fails; the temporary file is
// then gone and path is as it was.
bool writeFile(const char *directory, const char *path, const void *data, size_t length,
               Placement placement) noexcept;

} // namespace tov::host::durable
