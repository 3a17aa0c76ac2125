// Memory: direct OS allocations, the loader's own heap, the game heaps behind the per-thread
// memory manager, and the registry of module globals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tov/tov_memory.h"

extern "C" {

// Direct OS allocations (any thread). On failure: the out-of-memory flag is set, a message is
// shown when report is non-zero, and the result is null. The tag and spare arguments of the
// guarded form are not used; its block ends against a page that faults on access.
void *tovMallocOS(size_t size, int report) noexcept;
// As tovMallocOS, with the block zero-filled: a large one comes from pages the OS has just
// mapped, so it costs no time until it is touched.
void *tovMallocOSZeroed(size_t size, int report) noexcept;
void *tovMallocOSGuarded(size_t size, const char *tag, int report, int spare) noexcept;
void *tovReallocOS(void *block, size_t size, int report) noexcept;
void tovFreeOS(void *block) noexcept;
void tovFreeOSGuarded(void *block) noexcept;
// The bare OS calls: no flag, no message.
void *tovMallocOS_platform(size_t size) noexcept;
void *tovReallocOS_platform(void *block, size_t size) noexcept;

// The loader heap (loader code, any thread, under its own lock): zero-filled blocks.
// tovMemoryBootstrap returns 0, or 1 when the heap's OS block can't be had; it does nothing
// when the heap exists. The other calls bootstrap the heap when it does not exist yet.
int32_t tovMemoryBootstrap() noexcept;
void tovMemoryFinalise() noexcept;
void *tovMallocLoader(size_t size) noexcept;
// Null (and nothing else) for a block that is not a live block of the loader heap.
void *tovReallocLoader(void *block, size_t size) noexcept;
// Ignores null and anything that is not a live block of the loader heap.
void tovFreeLoader(void *block) noexcept;

// Registry of module globals blocks (slots 0 to 31). tovInitGlobals zeroes the block and marks
// the slot, unless the slot is already marked (a module started again keeps its globals);
// it returns 1 when it initialised the block, 0 when the slot was already marked.
// tovFreeGlobals clears the slot's mark and zeroes the block; with a null block it clears
// every mark. A slot outside 0 to 31 marks nothing: its block is zeroed every time.
int32_t tovInitGlobals(int32_t slot, void *block, size_t size) noexcept;
void tovFreeGlobals(int32_t slot, void *block, size_t size) noexcept;

// The Memory module (start-mask bit 0x20000): creates the game heaps from the settings and the
// calling thread's memory record; 0 on success, 1 when a heap or the spare OS memory can't be
// had (the heaps created so far are destroyed again). Terminate destroys every game heap.
int32_t tovMemoryInit() noexcept;
void tovMemoryTerminate() noexcept;
// The calling thread's memory record: current heap 0 and the default manager. InitTLS returns
// 0, or 1 when the record can't be allocated; a thread that has one keeps it. TermTLS is safe
// to call when there is none.
int32_t tovMemoryInitTLS() noexcept;
void tovMemoryTermTLS() noexcept;
// Installs the default manager (tovMallocBase, tovReallocBase, tovFreeBase, reached through
// callback veneers) in the calling thread's record; 1 with error 1 when a veneer can't be had.
tovResult tovMemoryInstallDefault() noexcept;
// Does nothing; returns 1.
int32_t tovMemoryProtect(void *block, int32_t size, int32_t protection) noexcept;

// DebugHeap extension: the registration the extension registry calls at its start (under the
// names "tovDebugHeap" and "tovExtDebugHeap"), and the two entries of its table.
void tovDebugHeapRegisterExt() noexcept;
void *tovExtDebugHeap() noexcept;
int32_t tovExtDebugHeapSize() noexcept;

} // extern "C"

namespace tov::memory {

// The globals slot of the Memory module.
constexpr int32_t kGlobalsSlot = 2;

// Set by every failed OS allocation and failed heap creation; the exec layer reads and clears
// it to explain a failed start.
bool outOfMemory() noexcept;
void clearOutOfMemory() noexcept;
// Sum of the sizes of every game heap whose creation was attempted.
int64_t totalHeapBytes() noexcept;
// What the module's last start could not allocate, in words with its size and the setting that
// asked for it ("game heap 0 of 1500000000 bytes (setting MemSize = 1500000000)"); false when
// that start did not fail for lack of memory.
bool describeStartFailure(char *text, size_t size) noexcept;

// Frees the debug heap's block; the Ext module's stop calls it.
void debugHeapRelease() noexcept;

// The OS allocator under every OS allocation, replaceable so that failures can be injected.
struct OsAllocator {
    void *(*allocate)(size_t bytes);
    void *(*allocateZeroed)(size_t bytes);
    void *(*resize)(void *block, size_t bytes);
    void (*release)(void *block);
    // Maps bytes (whole pages) zero-filled, readable and writable, except the last page, which
    // faults.
    void *(*mapGuarded)(size_t bytes);
    void (*unmapGuarded)(void *base, size_t bytes);
};
const OsAllocator &systemAllocator() noexcept;
// Null restores the system allocator.
void setOsAllocator(const OsAllocator *allocator) noexcept;
// The allocator in use.
const OsAllocator &osAllocator() noexcept;

// The bare guarded calls under tovMallocOSGuarded and tovFreeOSGuarded.
void *allocateGuarded(size_t size) noexcept;
void freeGuarded(void *block) noexcept;

// Where message texts go. Null restores the default, the Debug module's error display
// (QaDebugErrorShow).
using MessageSink = void (*)(const char *text);
void setMessageSink(MessageSink sink) noexcept;

} // namespace tov::memory
