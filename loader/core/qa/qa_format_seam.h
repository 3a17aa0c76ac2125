// Test seam of the formatted input engine: the reallocation behind the 'a' flag, so that tests
// can make a buffer's growth fail.
#pragma once

#include <cstddef>

namespace tov::qa {

using ScanRealloc = void *(*)(void *block, size_t size) noexcept;

// Null restores tovReallocLoader.
void setScanReallocForTest(ScanRealloc function) noexcept;

} // namespace tov::qa
