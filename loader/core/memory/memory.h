// Memory: direct OS allocations, the loader's own heap and the registry of module globals.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Direct OS allocations (any thread). On failure: the out-of-memory flag is set, a message is
// shown when report is non-zero, and the result is null.
void *tovMallocOS(size_t size, int report) noexcept;
void *tovMallocOSGuarded(size_t size, const char *tag, int report, int spare) noexcept;
void *tovReallocOS(void *block, size_t size, int report) noexcept;
void tovFreeOS(void *block) noexcept;
void tovFreeOSGuarded(void *block) noexcept;

// The loader heap (loader code only): zero-filled blocks.
int32_t tovMemoryBootstrap() noexcept;
void tovMemoryFinalise() noexcept;
void *tovMallocLoader(size_t size) noexcept;
void *tovReallocLoader(void *block, size_t size) noexcept;
void tovFreeLoader(void *block) noexcept;

} // extern "C"
