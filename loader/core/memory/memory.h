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

// Registry of module globals blocks (slots 0 to 31). tovInitGlobals zeroes the block and marks
// the slot, unless the slot is already marked (a module started again keeps its globals);
// it returns 1 when it initialised the block, 0 when the slot was already marked.
// tovFreeGlobals clears the slot's mark and zeroes the block; with a null block it clears
// every mark.
int32_t tovInitGlobals(int32_t slot, void *block, size_t size) noexcept;
void tovFreeGlobals(int32_t slot, void *block, size_t size) noexcept;

} // extern "C"
