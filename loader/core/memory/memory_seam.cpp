// Stand-in for the memory module until the heaps land: plain C library allocations.
#include "memory/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

// Serves the OS and loader-heap entry points straight from the C library, ignoring the report, tag
// and spare arguments, and keeps the globals registry as one atomic 32-bit mask with a bit per
// slot. Loader blocks come zero-filled from calloc, and bootstrap and finalise do nothing.
extern "C" void *tovMallocOS(size_t size, int) noexcept { return std::malloc(size); }
extern "C" void *tovMallocOSGuarded(size_t size, const char *, int, int) noexcept {
    return std::malloc(size);
}
extern "C" void *tovReallocOS(void *block, size_t size, int) noexcept {
    return std::realloc(block, size);
}
extern "C" void tovFreeOS(void *block) noexcept { std::free(block); }
extern "C" void tovFreeOSGuarded(void *block) noexcept { std::free(block); }
extern "C" int32_t tovMemoryBootstrap() noexcept { return 0; }
extern "C" void tovMemoryFinalise() noexcept {}
extern "C" void *tovMallocLoader(size_t size) noexcept { return std::calloc(1, size ? size : 1); }
extern "C" void *tovReallocLoader(void *block, size_t size) noexcept {
    return block ? std::realloc(block, size) : nullptr;
}
extern "C" void tovFreeLoader(void *block) noexcept { std::free(block); }

namespace {
std::atomic<uint32_t> g_globalsMask{0};
}

extern "C" int32_t tovInitGlobals(int32_t slot, void *block, size_t size) noexcept {
    uint32_t bit = 1u << (slot & 31);
    // fetch_or sets the bit and returns the old mask in one step, so when two threads init the
    // same slot, only the first zeroes the block.
    if (g_globalsMask.fetch_or(bit) & bit)
        return 0;
    std::memset(block, 0, size);
    return 1;
}

extern "C" void tovFreeGlobals(int32_t slot, void *block, size_t size) noexcept {
    if (!block) {
        g_globalsMask.store(0);
        return;
    }
    // With the mark cleared, the next tovInitGlobals for this slot zeroes the block again and
    // returns 1.
    g_globalsMask.fetch_and(~(1u << (slot & 31)));
    std::memset(block, 0, size);
}
