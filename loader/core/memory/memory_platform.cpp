// The OS half of the Memory module: the C library's allocator, guarded pages and the free
// memory figure.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "memory/memory.h"

namespace tov::memory {
namespace {

void *systemMapGuarded(size_t bytes) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return nullptr;
    if (mprotect(static_cast<char *>(base) + bytes - page, page, PROT_NONE) != 0) {
        munmap(base, bytes);
        return nullptr;
    }
    return base;
}

void systemUnmapGuarded(void *base, size_t bytes) {
    munmap(base, bytes);
}

void *systemAllocateZeroed(size_t bytes) {
    return std::calloc(1, bytes);
}

const OsAllocator kSystemAllocator = {std::malloc, systemAllocateZeroed, std::realloc,
                                      std::free,   systemMapGuarded,     systemUnmapGuarded};

std::atomic<const OsAllocator *> g_allocator{&kSystemAllocator};

// Lies in front of a guarded block: where its mapping starts and how long it is.
struct GuardHeader {
    void *base;
    size_t bytes;
};
static_assert(sizeof(GuardHeader) == 16, "keeps the block on a 16-byte boundary");

} // namespace

const OsAllocator &systemAllocator() noexcept {
    return kSystemAllocator;
}

void setOsAllocator(const OsAllocator *allocator) noexcept {
    g_allocator.store(allocator ? allocator : &kSystemAllocator, std::memory_order_release);
}

const OsAllocator &osAllocator() noexcept {
    return *g_allocator.load(std::memory_order_acquire);
}

// The block ends on the guard page (its size raised to 16 bytes), so a write past its end
// faults at once.
void *allocateGuarded(size_t size) noexcept {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (size > SIZE_MAX / 4)
        return nullptr;
    size_t usable = (size + 15) & ~size_t{15};
    size_t bytes = (usable + sizeof(GuardHeader) + page - 1) / page * page + page;
    auto *base = static_cast<char *>(osAllocator().mapGuarded(bytes));
    if (!base)
        return nullptr;
    char *block = base + bytes - page - usable;
    auto *header = reinterpret_cast<GuardHeader *>(block - sizeof(GuardHeader));
    header->base = base;
    header->bytes = bytes;
    return block;
}

void freeGuarded(void *block) noexcept {
    if (!block)
        return;
    auto *header =
        reinterpret_cast<GuardHeader *>(static_cast<char *>(block) - sizeof(GuardHeader));
    osAllocator().unmapGuarded(header->base, header->bytes);
}

} // namespace tov::memory

// A request of 0 bytes still gets a block of its own, so that null always means failure.
extern "C" void *tovMallocOS_platform(size_t size) noexcept {
    return tov::memory::osAllocator().allocate(size ? size : 1);
}

extern "C" void *tovReallocOS_platform(void *block, size_t size) noexcept {
    return tov::memory::osAllocator().resize(block, size ? size : 1);
}
