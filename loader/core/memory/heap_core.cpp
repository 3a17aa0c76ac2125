// The heap core. Every chunk starts with a header word holding its size and two flags; a free
// chunk repeats its size in the next chunk's prevSize word, so that neighbours merge in constant
// time. Freed small chunks wait in fast bins, unmerged, until a consolidation; other freed chunks
// are merged with their free neighbours and wait in the unsorted bin, from which the next search
// either takes an exact fit or sorts them into the exact-size small bins and the size-ordered
// large bins. The top chunk is the untouched end of the newest region. Each region ends with a
// fence of two headers that always look in use, so no merge runs past it.
#include "memory/heap_core.h"

#include <initializer_list>

#include "qa/qa.h"

namespace tov::memory {
namespace {

using Chunk = HeapChunk;

constexpr size_t kAlignMask = HeapCore::kAlignment - 1;
constexpr size_t kPrevInUse = 1; // the previous chunk is in use (or a fast-bin chunk)
constexpr size_t kInFast = 2;    // this chunk waits in a fast bin
constexpr size_t kFlagMask = kAlignMask;

// A block starts behind prevSize and head; a live chunk also owns the next chunk's prevSize,
// so it costs one word.
constexpr size_t kHeaderBytes = offsetof(Chunk, fd);
constexpr size_t kOverhead = sizeof(size_t);
constexpr size_t kMinChunk = (sizeof(Chunk) + kAlignMask) & ~kAlignMask;
constexpr size_t kFenceBytes = 2 * kHeaderBytes;
constexpr size_t kMaxRequest = SIZE_MAX / 4;

constexpr size_t toChunkBytes(size_t request) {
    size_t bytes = (request + kOverhead + kAlignMask) & ~kAlignMask;
    return bytes < kMinChunk ? kMinChunk : bytes;
}

// Fast bins take requests up to 16 words; the bins follow from the chunk sizes that gives.
constexpr size_t kMaxFastChunk = toChunkBytes(16 * sizeof(void *));
constexpr size_t fastIndex(size_t size) {
    return size / HeapCore::kAlignment - 2;
}
static_assert(fastIndex(kMaxFastChunk) + 1 == HeapCore::kFastBinCount);

constexpr size_t kUnsorted = 1;
constexpr size_t kFirstLargeBin = 64;
constexpr size_t kMinLargeChunk = kFirstLargeBin * HeapCore::kAlignment;
// Freeing a chunk that merges to this size first merges the fast bins.
constexpr size_t kConsolidateThreshold = 128 * 1024;

constexpr bool isSmall(size_t size) {
    return size < kMinLargeChunk;
}
constexpr size_t smallIndex(size_t size) {
    return size / HeapCore::kAlignment;
}

// Four large bins for each power of two from kMinLargeChunk up; the last takes all the rest.
size_t largeIndex(size_t size) {
    size_t log = 63 - static_cast<size_t>(__builtin_clzll(size));
    size_t index = kFirstLargeBin + (log - 10) * 4 + ((size >> (log - 2)) & 3);
    return index < HeapCore::kBinCount ? index : HeapCore::kBinCount - 1;
}
static_assert(kMinLargeChunk == 1u << 10);

size_t binIndex(size_t size) {
    return isSmall(size) ? smallIndex(size) : largeIndex(size);
}

inline size_t sizeOf(const Chunk *chunk) {
    return chunk->head & ~kFlagMask;
}
inline Chunk *at(const void *base, size_t offset) {
    return reinterpret_cast<Chunk *>(const_cast<char *>(static_cast<const char *>(base)) + offset);
}
inline Chunk *behind(const void *base, size_t offset) {
    return reinterpret_cast<Chunk *>(const_cast<char *>(static_cast<const char *>(base)) - offset);
}
inline void *toBlock(Chunk *chunk) {
    return reinterpret_cast<char *>(chunk) + kHeaderBytes;
}
inline Chunk *toChunk(const void *block) {
    return behind(block, kHeaderBytes);
}

inline void unlink(Chunk *chunk) {
    chunk->fd->bk = chunk->bk;
    chunk->bk->fd = chunk->fd;
}
inline void insertAfter(Chunk *position, Chunk *chunk) {
    chunk->bk = position;
    chunk->fd = position->fd;
    position->fd->bk = chunk;
    position->fd = chunk;
}

// The chunk area of a region: aligned start, and the fence at its aligned end. False when the
// region cannot hold a fence and one chunk.
bool regionBounds(char *begin, char *end, char **start, char **fence) {
    auto first = (reinterpret_cast<uintptr_t>(begin) + kAlignMask) & ~kAlignMask;
    auto last = reinterpret_cast<uintptr_t>(end) & ~kAlignMask;
    if (last < first || last - first < kFenceBytes + kMinChunk)
        return false;
    *start = reinterpret_cast<char *>(first);
    *fence = reinterpret_cast<char *>(last - kFenceBytes);
    return true;
}

// Two headers: a 16-byte chunk that the chunk before it sees as its neighbour, and an empty one
// whose flag says that the first is in use.
void writeFence(char *fence) {
    Chunk *first = at(fence, 0);
    first->head = kHeaderBytes | kPrevInUse;
    at(fence, kHeaderBytes)->head = kPrevInUse;
}

} // namespace

void HeapCore::init(void *pool, size_t poolBytes, GrowFunction grow) noexcept {
    for (Chunk &bin : bins_)
        bin.fd = bin.bk = &bin;
    for (Chunk *&list : fast_)
        list = nullptr;
    for (uint32_t &word : binmap_)
        word = 0;
    haveFast_ = false;
    lastRemainder_ = nullptr;
    forgetExtraBlocks();
    grow_ = grow;
    poolStart_ = static_cast<char *>(pool);
    poolBytes_ = poolBytes;
    areaBytes_ = poolBytes;
    freeBytes_ = 0;
    top_ = nullptr;
    char *start = nullptr;
    char *fence = nullptr;
    if (pool && regionBounds(poolStart_, poolStart_ + poolBytes, &start, &fence)) {
        top_ = at(start, 0);
        top_->head = static_cast<size_t>(fence - start) | kPrevInUse;
        writeFence(fence);
        freeBytes_ = static_cast<size_t>(fence - start);
    }
    overheadBytes_ = areaBytes_ - freeBytes_;
}

void *HeapCore::allocate(size_t bytes) noexcept {
    if (bytes > kMaxRequest)
        return nullptr;
    return allocateChunk(toChunkBytes(bytes));
}

void *HeapCore::allocateChunk(size_t nb) noexcept {
    if (nb <= kMaxFastChunk) {
        Chunk *&list = fast_[fastIndex(nb)];
        if (Chunk *chunk = list) {
            list = chunk->fd;
            chunk->head &= ~kInFast;
            freeBytes_ -= nb;
            return toBlock(chunk);
        }
    }
    size_t index;
    if (isSmall(nb)) {
        index = smallIndex(nb);
        Chunk *bin = &bins_[index];
        if (Chunk *chunk = bin->bk; chunk != bin) {
            unlink(chunk);
            at(chunk, nb)->head |= kPrevInUse;
            freeBytes_ -= nb;
            return toBlock(chunk);
        }
    } else {
        index = largeIndex(nb);
        if (haveFast_)
            consolidate();
    }
    for (;;) {
        // Recently freed chunks: an exact fit ends the search, the others go to their bins.
        Chunk *unsorted = &bins_[kUnsorted];
        while (unsorted->bk != unsorted) {
            Chunk *chunk = unsorted->bk;
            size_t size = sizeOf(chunk);
            // A run of small requests carves the remainder of the last split while it is all
            // that waits here, so that requests made together get blocks side by side rather
            // than each a piece of another free chunk somewhere in the heap.
            if (isSmall(nb) && chunk == lastRemainder_ && chunk->bk == unsorted &&
                size > nb + kMinChunk) {
                unlink(chunk);
                return splitFree(chunk, nb);
            }
            unlink(chunk);
            if (size == nb) {
                at(chunk, size)->head |= kPrevInUse;
                freeBytes_ -= size;
                return toBlock(chunk);
            }
            placeInBin(chunk, size);
        }
        // Best fit: the smallest chunk that is large enough, first in the request's own large
        // bin, then in the nearest non-empty bin above (whose chunks are all large enough).
        if (!isSmall(nb)) {
            Chunk *bin = &bins_[index];
            for (Chunk *chunk = bin->fd; chunk != bin; chunk = chunk->fd) {
                if (sizeOf(chunk) >= nb) {
                    unlink(chunk);
                    return splitFree(chunk, nb);
                }
            }
        }
        for (size_t i = nextMarkedBin(index + 1); i < kBinCount; i = nextMarkedBin(i + 1)) {
            Chunk *bin = &bins_[i];
            if (bin->fd == bin) {
                binmap_[i / 32] &= ~(1u << (i % 32));
                continue;
            }
            Chunk *chunk = bin->fd;
            unlink(chunk);
            return splitFree(chunk, nb);
        }
        if (void *block = takeFromTop(nb))
            return block;
        if (!haveFast_)
            break;
        consolidate();
    }
    if (grow_ && grow(nb))
        return takeFromTop(nb);
    return nullptr;
}

void *HeapCore::takeFromTop(size_t nb) noexcept {
    if (!top_)
        return nullptr;
    size_t size = sizeOf(top_);
    // The top chunk always keeps room for one chunk, so that it stays a valid chunk.
    if (size < nb + kMinChunk)
        return nullptr;
    Chunk *chunk = top_;
    top_ = at(chunk, nb);
    top_->head = (size - nb) | kPrevInUse;
    chunk->head = nb | (chunk->head & kPrevInUse);
    freeBytes_ -= nb;
    return toBlock(chunk);
}

// Takes nb bytes from the front of an unlinked free chunk; a remainder that can stand as a
// chunk goes back to the unsorted bin, and for a small request becomes the last remainder.
void *HeapCore::splitFree(Chunk *chunk, size_t nb) noexcept {
    size_t size = sizeOf(chunk);
    size_t rest = size - nb;
    if (rest < kMinChunk) {
        at(chunk, size)->head |= kPrevInUse;
        freeBytes_ -= size;
        return toBlock(chunk);
    }
    chunk->head = nb | (chunk->head & kPrevInUse);
    Chunk *remainder = at(chunk, nb);
    remainder->head = rest | kPrevInUse;
    at(remainder, rest)->prevSize = rest;
    insertAfter(&bins_[kUnsorted], remainder);
    if (isSmall(nb))
        lastRemainder_ = remainder;
    freeBytes_ -= nb;
    return toBlock(chunk);
}

// Cuts a live chunk of size down to nb bytes and frees the rest when it can stand as a chunk.
void HeapCore::shrink(Chunk *chunk, size_t size, size_t nb) noexcept {
    size_t rest = size - nb;
    if (rest < kMinChunk)
        return;
    chunk->head = nb | (chunk->head & kPrevInUse);
    Chunk *remainder = at(chunk, nb);
    remainder->head = rest | kPrevInUse;
    freeBytes_ += rest;
    freeChunk(remainder, rest);
}

void HeapCore::placeInBin(Chunk *chunk, size_t size) noexcept {
    size_t index;
    if (isSmall(size)) {
        index = smallIndex(size);
        insertAfter(&bins_[index], chunk);
    } else {
        index = largeIndex(size);
        Chunk *bin = &bins_[index];
        Chunk *next = bin->fd;
        while (next != bin && sizeOf(next) < size)
            next = next->fd;
        insertAfter(next->bk, chunk);
    }
    binmap_[index / 32] |= 1u << (index % 32);
}

size_t HeapCore::nextMarkedBin(size_t from) const noexcept {
    while (from < kBinCount) {
        uint32_t word = binmap_[from / 32] & (~0u << (from % 32));
        if (word)
            return (from & ~size_t{31}) + static_cast<size_t>(__builtin_ctz(word));
        from = (from | 31) + 1;
    }
    return kBinCount;
}

// Merges a chunk that its neighbours still see as live with its free neighbours, and files the
// result in the unsorted bin or the top chunk. The free-byte count is the caller's. Returns the
// merged size.
size_t HeapCore::freeChunk(Chunk *chunk, size_t size) noexcept {
    if (!(chunk->head & kPrevInUse)) {
        size_t before = chunk->prevSize;
        chunk = behind(chunk, before);
        unlink(chunk);
        size += before;
    }
    Chunk *next = at(chunk, size);
    if (next == top_) {
        size += sizeOf(top_);
        chunk->head = size | kPrevInUse;
        top_ = chunk;
        return size;
    }
    size_t nextSize = sizeOf(next);
    if (!(at(next, nextSize)->head & kPrevInUse)) {
        unlink(next);
        size += nextSize;
    } else {
        next->head &= ~kPrevInUse;
    }
    chunk->head = size | kPrevInUse;
    at(chunk, size)->prevSize = size;
    insertAfter(&bins_[kUnsorted], chunk);
    return size;
}

void HeapCore::consolidate() noexcept {
    haveFast_ = false;
    for (Chunk *&list : fast_) {
        Chunk *chunk = list;
        list = nullptr;
        while (chunk) {
            Chunk *next = chunk->fd;
            chunk->head &= ~kInFast;
            freeChunk(chunk, sizeOf(chunk));
            chunk = next;
        }
    }
}

bool HeapCore::release(void *block) noexcept {
    if (!isLiveBlock(block))
        return false;
    Chunk *chunk = toChunk(block);
    size_t size = sizeOf(chunk);
    freeBytes_ += size;
    if (size <= kMaxFastChunk) {
        Chunk *&list = fast_[fastIndex(size)];
        chunk->head |= kInFast;
        chunk->fd = list;
        list = chunk;
        haveFast_ = true;
        return true;
    }
    if (freeChunk(chunk, size) >= kConsolidateThreshold && haveFast_)
        consolidate();
    return true;
}

void *HeapCore::resize(void *block, size_t bytes) noexcept {
    if (bytes > kMaxRequest || !isLiveBlock(block))
        return nullptr;
    size_t nb = toChunkBytes(bytes);
    Chunk *chunk = toChunk(block);
    size_t size = sizeOf(chunk);
    if (size >= nb) {
        shrink(chunk, size, nb);
        return block;
    }
    Chunk *next = at(chunk, size);
    if (next == top_) {
        size_t total = size + sizeOf(top_);
        if (total >= nb + kMinChunk) {
            chunk->head = nb | (chunk->head & kPrevInUse);
            top_ = at(chunk, nb);
            top_->head = (total - nb) | kPrevInUse;
            freeBytes_ -= nb - size;
            return block;
        }
    } else {
        size_t nextSize = sizeOf(next);
        bool nextFree = !(at(next, nextSize)->head & kPrevInUse);
        if (nextFree && size + nextSize >= nb) {
            unlink(next);
            freeBytes_ -= nextSize;
            size += nextSize;
            chunk->head = size | (chunk->head & kPrevInUse);
            at(chunk, size)->head |= kPrevInUse;
            shrink(chunk, size, nb);
            return block;
        }
    }
    void *moved = allocateChunk(nb);
    if (!moved)
        return nullptr;
    QaMemcpy(moved, block, size - kOverhead);
    release(block);
    return moved;
}

bool HeapCore::grow(size_t nb) noexcept {
    size_t need = nb + kMinChunk;
    size_t bytes = (need > kGrowStep ? need : kGrowStep) + sizeof(ExtraBlock) + kFenceBytes +
                   2 * kAlignment;
    size_t rangeCapacity = 0;
    unsigned granuleBits = 0;
    size_t indexBytes = indexBytesFor(bytes, &rangeCapacity, &granuleBits);
    bytes += indexBytes;
    char *memory = static_cast<char *>(grow_(bytes));
    if (!memory)
        return false;
    auto *block = reinterpret_cast<ExtraBlock *>(memory);
    block->next = extra_;
    block->end = memory + bytes;
    block->chunks = memory + sizeof(ExtraBlock) + indexBytes;
    extra_ = block;
    addRange(block, memory + sizeof(ExtraBlock), rangeCapacity, granuleBits);
    char *start = nullptr;
    char *fence = nullptr;
    regionBounds(block->chunks, block->end, &start, &fence);
    // The old top chunk becomes an ordinary free chunk at the end of its region.
    if (top_) {
        size_t size = sizeOf(top_);
        Chunk *after = at(top_, size);
        after->prevSize = size;
        after->head &= ~kPrevInUse;
        insertAfter(&bins_[kUnsorted], top_);
    }
    size_t topBytes = static_cast<size_t>(fence - start);
    top_ = at(start, 0);
    top_->head = topBytes | kPrevInUse;
    writeFence(fence);
    areaBytes_ += bytes;
    freeBytes_ += topBytes;
    overheadBytes_ += bytes - topBytes;
    return true;
}

size_t HeapCore::granulesOf(uintptr_t start, uintptr_t end) noexcept {
    return ((end - 1) >> kGranuleShift) - (start >> kGranuleShift) + 1;
}

namespace {
size_t firstGranuleSlot(uintptr_t key, unsigned bits) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}
} // namespace

// The room a new block of blockBytes needs for the indexes, 0 when they have room for it. An
// index that is full moves, twice as large, into the new block; the old one stays unused.
size_t HeapCore::indexBytesFor(size_t blockBytes, size_t *rangeCapacity,
                               unsigned *granuleBits) const noexcept {
    *rangeCapacity = rangeCapacity_;
    *granuleBits = granuleBits_;
    if (rangeCount_ == rangeCapacity_)
        *rangeCapacity = rangeCapacity_ ? 2 * rangeCapacity_ : kFirstRangeCapacity;
    // The new block touches at most this many granules, whatever address it gets.
    size_t granules = granuleCount_ + (blockBytes >> kGranuleShift) + 2;
    *granuleBits = granuleBits_ ? granuleBits_ : kFirstGranuleBits;
    while ((size_t{1} << *granuleBits) < 2 * granules)
        ++*granuleBits;
    size_t bytes = 0;
    if (*rangeCapacity != rangeCapacity_)
        bytes += *rangeCapacity * sizeof(ExtraRange);
    if (*granuleBits != granuleBits_)
        bytes += (size_t{1} << *granuleBits) * sizeof(GranuleSlot);
    return bytes;
}

// Enters a new block in the indexes; index is the room behind its header that indexBytesFor
// asked for, where the indexes that had to grow go.
void HeapCore::addRange(ExtraBlock *block, char *index, size_t rangeCapacity,
                        unsigned granuleBits) noexcept {
    if (rangeCapacity != rangeCapacity_) {
        auto *ranges = reinterpret_cast<ExtraRange *>(index);
        for (size_t i = 0; i < rangeCount_; ++i)
            ranges[i] = ranges_[i];
        ranges_ = ranges;
        rangeCapacity_ = rangeCapacity;
        index += rangeCapacity * sizeof(ExtraRange);
    }
    ranges_[rangeCount_++] = {reinterpret_cast<uintptr_t>(block),
                              reinterpret_cast<uintptr_t>(block->end), block->chunks};
    if (granuleBits != granuleBits_) {
        size_t slots = size_t{1} << granuleBits;
        granules_ = reinterpret_cast<GranuleSlot *>(index);
        for (size_t i = 0; i < slots; ++i)
            granules_[i] = GranuleSlot{};
        granuleBits_ = granuleBits;
        granuleCount_ = 0;
        for (size_t i = 0; i < rangeCount_; ++i)
            enterGranules(static_cast<uint32_t>(i));
    } else {
        enterGranules(static_cast<uint32_t>(rangeCount_ - 1));
    }
    lastRange_ = nullptr;
}

void HeapCore::enterGranules(uint32_t range) noexcept {
    const ExtraRange &r = ranges_[range];
    size_t mask = (size_t{1} << granuleBits_) - 1;
    uintptr_t first = r.start >> kGranuleShift;
    for (size_t i = 0; i < granulesOf(r.start, r.end); ++i) {
        uintptr_t key = first + i + 1;
        size_t at = firstGranuleSlot(key, granuleBits_);
        while (granules_[at].key != 0 && granules_[at].key != key)
            at = (at + 1) & mask;
        GranuleSlot &slot = granules_[at];
        if (slot.key == 0) {
            slot = {key, range + 1, 0};
            ++granuleCount_;
        } else {
            slot.second = range + 1;
        }
    }
}

const HeapCore::ExtraRange *HeapCore::extraRangeOf(const char *address) const noexcept {
    auto place = reinterpret_cast<uintptr_t>(address);
    const ExtraRange *last = lastRange_;
    if (last && place >= last->start && place < last->end)
        return last;
    if (granuleBits_ == 0)
        return nullptr;
    uintptr_t key = (place >> kGranuleShift) + 1;
    size_t mask = (size_t{1} << granuleBits_) - 1;
    for (size_t at = firstGranuleSlot(key, granuleBits_); granules_[at].key != 0;
         at = (at + 1) & mask) {
        const GranuleSlot &slot = granules_[at];
        if (slot.key != key)
            continue;
        const ExtraRange *range = &ranges_[slot.first - 1];
        if (place < range->start || place >= range->end) {
            if (slot.second == 0)
                return nullptr;
            range = &ranges_[slot.second - 1];
            if (place < range->start || place >= range->end)
                return nullptr;
        }
        lastRange_ = range;
        return range;
    }
    return nullptr;
}

bool HeapCore::findRegion(const void *address, char **start, char **fence) const noexcept {
    auto *byte = static_cast<const char *>(address);
    if (byte >= poolStart_ && byte < poolStart_ + poolBytes_)
        return regionBounds(poolStart_, poolStart_ + poolBytes_, start, fence);
    const ExtraRange *range = extraRangeOf(byte);
    if (!range)
        return false;
    return regionBounds(range->chunks, reinterpret_cast<char *>(range->end), start, fence);
}

bool HeapCore::owns(const void *address) const noexcept {
    auto *byte = static_cast<const char *>(address);
    if (byte >= poolStart_ && byte < poolStart_ + poolBytes_)
        return true;
    return extraRangeOf(byte) != nullptr;
}

bool HeapCore::isLiveBlock(const void *block) const noexcept {
    if (!block || (reinterpret_cast<uintptr_t>(block) & kAlignMask))
        return false;
    char *start = nullptr;
    char *fence = nullptr;
    if (!findRegion(block, &start, &fence))
        return false;
    auto *chunk = static_cast<const char *>(block) - kHeaderBytes;
    if (chunk < start || chunk >= fence)
        return false;
    const Chunk *header = at(chunk, 0);
    size_t size = sizeOf(header);
    if (size < kMinChunk || size > static_cast<size_t>(fence - chunk))
        return false;
    if (header == top_ || (header->head & kInFast))
        return false;
    return at(chunk, size)->head & kPrevInUse;
}

size_t HeapCore::usableSize(const void *block) const noexcept {
    return sizeOf(toChunk(block)) - kOverhead;
}

size_t HeapCore::largestFree() noexcept {
    if (haveFast_)
        consolidate();
    size_t best = 0;
    if (top_ && sizeOf(top_) >= 2 * kMinChunk)
        best = sizeOf(top_) - kMinChunk;
    const Chunk *unsorted = &bins_[kUnsorted];
    for (const Chunk *chunk = unsorted->fd; chunk != unsorted; chunk = chunk->fd)
        best = sizeOf(chunk) > best ? sizeOf(chunk) : best;
    for (size_t i = kBinCount - 1; i > kUnsorted; --i) {
        const Chunk *bin = &bins_[i];
        if (bin->bk != bin) {
            // Large bins keep their largest chunk last.
            size_t size = sizeOf(bin->bk);
            best = size > best ? size : best;
            break;
        }
    }
    return best > kOverhead ? best - kOverhead : 0;
}

HeapStats HeapCore::stats() const noexcept {
    HeapStats stats;
    stats.areaBytes = areaBytes_;
    stats.freeBytes = freeBytes_;
    stats.inUseBytes = areaBytes_ - freeBytes_;
    stats.overheadBytes = overheadBytes_;
    stats.topBytes = top_ ? sizeOf(top_) : 0;
    return stats;
}

bool HeapCore::isEmpty() const noexcept {
    return areaBytes_ - freeBytes_ == overheadBytes_;
}

// The indexes live inside the extra blocks: they go with them.
void HeapCore::forgetExtraBlocks() noexcept {
    extra_ = nullptr;
    ranges_ = nullptr;
    rangeCount_ = 0;
    rangeCapacity_ = 0;
    granules_ = nullptr;
    granuleBits_ = 0;
    granuleCount_ = 0;
    lastRange_ = nullptr;
}

void HeapCore::releaseExtraBlocks(void (*freeBlock)(void *)) noexcept {
    ExtraBlock *block = extra_;
    forgetExtraBlocks();
    top_ = nullptr;
    while (block) {
        ExtraBlock *next = block->next;
        freeBlock(block);
        block = next;
    }
}

namespace {
// Counters gathered by the walk and compared with the lists.
enum Count { kFreeChunks, kFastChunks, kFreeSum, kChunkSum, kCountSize };
} // namespace

const char *HeapCore::validateRegion(char *start, char *fence, bool holdsTop,
                                     size_t *counts) const noexcept {
    bool prevFree = false;
    bool topSeen = false;
    char *position = start;
    while (position < fence) {
        const Chunk *chunk = at(position, 0);
        size_t size = sizeOf(chunk);
        if (size < kMinChunk || size > static_cast<size_t>(fence - position))
            return "a chunk size runs outside its region";
        if (static_cast<bool>(chunk->head & kPrevInUse) == prevFree)
            return "a previous-in-use flag disagrees with the chunk before it";
        counts[kChunkSum] += size;
        const Chunk *next = at(position, size);
        if (chunk == top_) {
            if (!holdsTop || position + size != fence)
                return "the top chunk is not the end of the newest region";
            topSeen = true;
            counts[kFreeSum] += size;
            prevFree = true;
        } else if (chunk->head & kInFast) {
            if (!(next->head & kPrevInUse))
                return "a fast-bin chunk is marked free";
            if (size > kMaxFastChunk)
                return "a fast-bin chunk is too large";
            ++counts[kFastChunks];
            counts[kFreeSum] += size;
            prevFree = false;
        } else if (!(next->head & kPrevInUse)) {
            if (prevFree)
                return "two free chunks lie side by side";
            if (next->prevSize != size)
                return "a free chunk's size is not repeated behind it";
            ++counts[kFreeChunks];
            counts[kFreeSum] += size;
            prevFree = true;
        } else {
            prevFree = false;
        }
        position += size;
    }
    if (position != fence)
        return "the chunks overrun the fence";
    if (holdsTop && !topSeen)
        return "the newest region does not end with the top chunk";
    if (sizeOf(at(fence, 0)) != kHeaderBytes || at(fence, kHeaderBytes)->head != kPrevInUse)
        return "a fence is damaged";
    return nullptr;
}

const char *HeapCore::validateLists(size_t *counts) const noexcept {
    // No list can hold more chunks than fit in the heap: a longer walk is a loop.
    size_t limit = areaBytes_ / kMinChunk + 1;
    size_t binned = 0;
    size_t fast = 0;
    for (size_t i = kUnsorted; i < kBinCount; ++i) {
        const Chunk *bin = &bins_[i];
        size_t walked = 0;
        size_t previous = 0;
        for (const Chunk *chunk = bin->fd; chunk != bin; chunk = chunk->fd) {
            if (++walked > limit)
                return "a bin list loops";
            if (!owns(chunk))
                return "a binned chunk lies outside the heap";
            if (chunk->fd->bk != chunk || chunk->bk->fd != chunk)
                return "a bin list is broken";
            size_t size = sizeOf(chunk);
            if (chunk == top_ || (chunk->head & kInFast) || (at(chunk, size)->head & kPrevInUse))
                return "a binned chunk is not free";
            if (i != kUnsorted) {
                if (binIndex(size) != i)
                    return "a chunk is in the wrong bin";
                if (size < previous)
                    return "a large bin is out of order";
                if (!(binmap_[i / 32] & (1u << (i % 32))))
                    return "a non-empty bin is not marked";
            }
            previous = size;
            ++binned;
        }
    }
    for (size_t i = 0; i < kFastBinCount; ++i) {
        size_t walked = 0;
        for (const Chunk *chunk = fast_[i]; chunk; chunk = chunk->fd) {
            if (++walked > limit)
                return "a fast bin loops";
            if (!owns(chunk))
                return "a fast-bin chunk lies outside the heap";
            if (!(chunk->head & kInFast) || fastIndex(sizeOf(chunk)) != i)
                return "a fast bin holds a chunk it should not";
            ++fast;
        }
    }
    if (binned != counts[kFreeChunks])
        return "the free chunks and the binned chunks differ";
    if (fast != counts[kFastChunks])
        return "the flagged fast chunks and the fast bins differ";
    if (fast && !haveFast_)
        return "fast chunks wait but the heap does not know";
    return nullptr;
}

const char *HeapCore::validate() const noexcept {
    size_t counts[kCountSize] = {};
    size_t regionBytes = poolBytes_;
    char *start = nullptr;
    char *fence = nullptr;
    if (poolStart_ && regionBounds(poolStart_, poolStart_ + poolBytes_, &start, &fence)) {
        if (const char *fault = validateRegion(start, fence, extra_ == nullptr, counts))
            return fault;
    } else if (!extra_ && top_) {
        return "a top chunk without a region";
    }
    size_t blocks = 0;
    for (ExtraBlock *block = extra_; block; block = block->next) {
        auto *memory = reinterpret_cast<char *>(block);
        regionBytes += static_cast<size_t>(block->end - memory);
        if (!regionBounds(block->chunks, block->end, &start, &fence))
            return "an extra block is too small";
        if (const char *fault = validateRegion(start, fence, block == extra_, counts))
            return fault;
        for (const char *address : {memory, block->end - 1}) {
            const ExtraRange *range = extraRangeOf(address);
            if (!range || range->start != reinterpret_cast<uintptr_t>(block) ||
                range->end != reinterpret_cast<uintptr_t>(block->end) ||
                range->chunks != block->chunks)
                return "an extra block is missing from the range index";
        }
        ++blocks;
    }
    if (blocks != rangeCount_ || rangeCount_ > rangeCapacity_)
        return "the range index holds other blocks than the heap";
    size_t granules = 0;
    for (size_t i = 0; granuleBits_ && i < (size_t{1} << granuleBits_); ++i) {
        const GranuleSlot &slot = granules_[i];
        if (slot.key == 0)
            continue;
        ++granules;
        if (slot.first == 0 || slot.first > rangeCount_ || slot.second > rangeCount_)
            return "a granule names no block";
        for (uint32_t range : {slot.first, slot.second}) {
            const ExtraRange *r = range ? &ranges_[range - 1] : nullptr;
            if (r && (slot.key - 1 < r->start >> kGranuleShift ||
                      slot.key - 1 > (r->end - 1) >> kGranuleShift))
                return "a granule names a block that does not touch it";
        }
    }
    if (granules != granuleCount_ || 2 * granuleCount_ > (size_t{1} << granuleBits_))
        return "the granule table's count drifted";
    if (const char *fault = validateLists(counts))
        return fault;
    if (counts[kFreeSum] != freeBytes_)
        return "the free-byte count drifted";
    if (regionBytes != areaBytes_)
        return "the area-byte count drifted";
    if (areaBytes_ - counts[kChunkSum] != overheadBytes_)
        return "the overhead count drifted";
    return nullptr;
}

} // namespace tov::memory
