// The heap core: a boundary-tagged, binned best-fit allocator over a fixed pool, shared by the
// loader heap and the game heaps. It never asks the OS for memory itself; a growable heap is
// handed extra blocks by its owner's grow function. No locking: the owner serialises calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tov::memory {

struct HeapStats {
    size_t areaBytes;     // the pool and every extra block
    size_t freeBytes;     // free chunks, the top chunk and the fast bins
    size_t inUseBytes;    // areaBytes - freeBytes: live chunks and the overhead
    size_t overheadBytes; // fences, block headers and alignment, in use even in an empty heap
    size_t topBytes;      // the top chunk
};

// A chunk as it lies in the pool; the block handed out starts at fd.
struct HeapChunk {
    size_t prevSize; // size of the previous chunk, meaningful only while that one is free
    size_t head;     // this chunk's size and flags
    HeapChunk *fd;   // list links, meaningful only while the chunk is free
    HeapChunk *bk;
};

class HeapCore {
  public:
    // Returns a new block of at least bytes from the OS, or null.
    using GrowFunction = void *(*)(size_t bytes);

    static constexpr size_t kAlignment = 16;
    // Extra blocks are at least this large, so that small requests do not each take one.
    static constexpr size_t kGrowStep = 32768;
    static constexpr size_t kBinCount = 96;
    static constexpr size_t kFastBinCount = 8;

    // Sets up the heap over [pool, pool + poolBytes): the whole pool becomes one free top chunk.
    // A heap with a grow function takes extra blocks when the pool is used up; the blocks are
    // not adjacent, so they are never merged with each other.
    void init(void *pool, size_t poolBytes, GrowFunction grow) noexcept;

    // A block of at least bytes, aligned to kAlignment, or null.
    void *allocate(size_t bytes) noexcept;
    // Resizes a live block in place when it can, otherwise moves it; null (the block untouched)
    // when there is no room or the block is not a live block of this heap.
    void *resize(void *block, size_t bytes) noexcept;
    // Frees a live block; false (nothing changed) for anything else, a double free included.
    bool release(void *block) noexcept;

    // True when the address lies in the pool or in one of the extra blocks.
    bool owns(const void *address) const noexcept;
    // True when block is the start of a block handed out and not yet freed.
    bool isLiveBlock(const void *block) const noexcept;
    // Bytes usable behind a live block.
    size_t usableSize(const void *block) const noexcept;

    // The largest request that would succeed without growing; merges the fast bins first.
    size_t largestFree() noexcept;
    HeapStats stats() const noexcept;
    // True when no block is live.
    bool isEmpty() const noexcept;

    // Hands every extra block to freeBlock; the heap is unusable afterwards.
    void releaseExtraBlocks(void (*freeBlock)(void *)) noexcept;

    // Walks the whole heap and checks its invariants; null when they hold, otherwise what broke.
    const char *validate() const noexcept;

  private:
    using Chunk = HeapChunk;
    // Header of an extra block. The blocks form a list, newest first; a block's chunks start at
    // the first aligned address at or behind chunks (a block may hold the indexes below first).
    struct ExtraBlock {
        ExtraBlock *next;
        char *end;
        char *chunks;
    };
    // Where an extra block lies, in order of growth. A lookup reads only these and the granule
    // table, both kept inside extra blocks, and never a block's header, whose page the address
    // looked up is rarely in.
    struct ExtraRange {
        uintptr_t start; // the block's header
        uintptr_t end;
        char *chunks; // as in the header
    };
    // The granule table: for every aligned granule (1 << kGranuleShift bytes) that extra blocks
    // touch, the ranges (numbered from 1) of the at most two blocks in it, since no block fits
    // inside one granule. Open addressing on the granule's number plus one (0: empty slot), kept at most
    // half full, so that finding the block of an address takes two short reads.
    struct GranuleSlot {
        uintptr_t key;
        uint32_t first;
        uint32_t second;
    };
    static constexpr unsigned kGranuleShift = 15;
    static_assert((size_t{1} << kGranuleShift) <= kGrowStep);
    static constexpr size_t kFirstRangeCapacity = 16;
    static constexpr unsigned kFirstGranuleBits = 6;

    void *allocateChunk(size_t chunkBytes) noexcept;
    void *takeFromTop(size_t chunkBytes) noexcept;
    void *splitFree(Chunk *chunk, size_t chunkBytes) noexcept;
    void shrink(Chunk *chunk, size_t size, size_t chunkBytes) noexcept;
    size_t freeChunk(Chunk *chunk, size_t size) noexcept;
    void consolidate() noexcept;
    void placeInBin(Chunk *chunk, size_t size) noexcept;
    size_t nextMarkedBin(size_t from) const noexcept;
    bool grow(size_t chunkBytes) noexcept;
    size_t indexBytesFor(size_t blockBytes, size_t *rangeCapacity,
                         unsigned *granuleBits) const noexcept;
    void addRange(ExtraBlock *block, char *index, size_t rangeCapacity,
                  unsigned granuleBits) noexcept;
    void enterGranules(uint32_t range) noexcept;
    void forgetExtraBlocks() noexcept;
    static size_t granulesOf(uintptr_t start, uintptr_t end) noexcept;
    bool findRegion(const void *address, char **start, char **fence) const noexcept;
    const ExtraRange *extraRangeOf(const char *address) const noexcept;
    const char *validateRegion(char *start, char *fence, bool holdsTop,
                               size_t *counts) const noexcept;
    const char *validateLists(size_t *counts) const noexcept;

    Chunk bins_[kBinCount]; // 1 is the unsorted bin, 2 to 63 one small size each, 64 up ranges
    Chunk *fast_[kFastBinCount];
    uint32_t binmap_[kBinCount / 32]; // set for every bin that may hold chunks
    Chunk *top_;
    // The remainder of the latest split for a small request; only compared, never followed, so
    // it may be stale.
    Chunk *lastRemainder_;
    char *poolStart_;
    size_t poolBytes_;
    ExtraBlock *extra_; // newest first; the newest holds the top chunk
    ExtraRange *ranges_;
    size_t rangeCount_;
    size_t rangeCapacity_;
    GranuleSlot *granules_;
    unsigned granuleBits_; // 1 << granuleBits_ slots; 0 before the first extra block
    size_t granuleCount_;  // slots in use
    // The range of the latest lookup: blocks freed one after another mostly lie in one block.
    mutable const ExtraRange *lastRange_;
    GrowFunction grow_;
    size_t areaBytes_;
    size_t freeBytes_;
    size_t overheadBytes_;
    bool haveFast_;
};

} // namespace tov::memory
