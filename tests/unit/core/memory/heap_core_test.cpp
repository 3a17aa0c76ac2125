// The heap core alone, over pools the tests own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "memory/heap_core.h"

namespace {

using tov::memory::HeapCore;

// Extra blocks handed to growable heaps; a budget of 0 refuses the next request. Blocks are
// taken from the supply, last first, while it has some large enough.
struct GrowLog {
    std::vector<void *> blocks;
    std::vector<size_t> sizes;
    size_t budget = SIZE_MAX;
    std::vector<void *> supply;
    size_t supplyBytes = 0;
};
GrowLog g_grow;

void *growBlock(size_t bytes) {
    if (g_grow.budget == 0)
        return nullptr;
    --g_grow.budget;
    void *block = nullptr;
    if (!g_grow.supply.empty() && bytes <= g_grow.supplyBytes) {
        block = g_grow.supply.back();
        g_grow.supply.pop_back();
    } else {
        block = std::malloc(bytes);
    }
    g_grow.blocks.push_back(block);
    g_grow.sizes.push_back(bytes);
    return block;
}

void freeBlock(void *block) {
    auto it = std::find(g_grow.blocks.begin(), g_grow.blocks.end(), block);
    ASSERT_NE(it, g_grow.blocks.end()) << "the heap freed a block it was never given";
    g_grow.sizes.erase(g_grow.sizes.begin() + (it - g_grow.blocks.begin()));
    g_grow.blocks.erase(it);
    std::free(block);
}

// A heap over a pool of its own; extra blocks go back when the test ends.
struct TestHeap {
    explicit TestHeap(size_t poolBytes, bool growable = false)
        : pool(static_cast<char *>(std::aligned_alloc(16, (poolBytes + 15) & ~size_t{15}))),
          core(std::make_unique<HeapCore>()) {
        g_grow = GrowLog{};
        std::memset(pool, 0, (poolBytes + 15) & ~size_t{15});
        core->init(pool, poolBytes, growable ? growBlock : nullptr);
    }
    ~TestHeap() {
        core->releaseExtraBlocks(freeBlock);
        EXPECT_TRUE(g_grow.blocks.empty());
        std::free(pool);
    }
    HeapCore *operator->() { return core.get(); }
    char *pool;
    std::unique_ptr<HeapCore> core;
};

#define EXPECT_VALID(heap)                                                                         \
    do {                                                                                           \
        const char *fault = (heap)->validate();                                                    \
        EXPECT_EQ(fault, nullptr) << fault;                                                        \
    } while (0)

// A live chunk costs its usable bytes and one header word.
size_t chunkBytes(HeapCore &core, void *block) {
    return core.usableSize(block) + sizeof(size_t);
}

TEST(HeapCore, NewHeapIsOneFreeChunkAndEmpty) {
    const size_t sizes[] = {64 * 1024, 30000, 1000, 100};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        TestHeap heap(size);
        EXPECT_VALID(heap);
        EXPECT_TRUE(heap->isEmpty());
        tov::memory::HeapStats stats = heap->stats();
        EXPECT_EQ(stats.areaBytes, size);
        EXPECT_EQ(stats.freeBytes, stats.topBytes);
        EXPECT_EQ(stats.inUseBytes, stats.overheadBytes);
        // Fences and alignment cost a few chunks' worth, not a share of the pool.
        EXPECT_LE(stats.overheadBytes, 64u);
    }
}

TEST(HeapCore, PoolTooSmallForAChunkRefusesEverything) {
    const size_t sizes[] = {0, 12, 63};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        TestHeap heap(size);
        EXPECT_EQ(heap->allocate(1), nullptr);
        EXPECT_EQ(heap->largestFree(), 0u);
        EXPECT_TRUE(heap->isEmpty());
        EXPECT_EQ(heap->stats().inUseBytes, size);
        EXPECT_VALID(heap);
    }
}

// The largest free figure is exact: that request succeeds and one byte more fails, however the
// free memory is laid out.
TEST(HeapCore, LargestFreeIsTheLargestRequestThatSucceeds) {
    struct Case {
        const char *name;
        std::vector<size_t> sizes; // allocated in order
        std::vector<int> freed;    // indices then freed
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"hole below a live block", {20000, 100}, {0}},
        {"fast chunks next to each other", {40, 40, 40, 100}, {0, 1, 2}},
        {"hole smaller than the top", {100, 100}, {0}},
        {"several holes", {3000, 50, 9000, 50, 5000, 50}, {0, 2, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestHeap heap(32 * 1024);
        std::vector<void *> blocks;
        for (size_t size : c.sizes)
            blocks.push_back(heap->allocate(size));
        for (int index : c.freed)
            ASSERT_TRUE(heap->release(blocks[index]));
        size_t largest = heap->largestFree();
        ASSERT_GT(largest, 0u);
        EXPECT_VALID(heap);
        EXPECT_EQ(heap->allocate(largest + 1), nullptr);
        void *block = heap->allocate(largest);
        ASSERT_NE(block, nullptr);
        std::memset(block, 0xA5, largest);
        EXPECT_VALID(heap);
    }
}

TEST(HeapCore, BadBlocksAreRefusedAndChangeNothing) {
    TestHeap heap(16 * 1024);
    char *small = static_cast<char *>(heap->allocate(24));
    char *large = static_cast<char *>(heap->allocate(2000));
    char *keep = static_cast<char *>(heap->allocate(24));
    ASSERT_TRUE(small && large && keep);
    ASSERT_TRUE(heap->release(small));
    ASSERT_TRUE(heap->release(large));
    int outside = 0;
    struct Case {
        const char *name;
        void *block;
    };
    const Case cases[] = {
        {"null", nullptr},
        {"outside the pool", &outside},
        {"misaligned", keep + 1},
        {"inside a block", keep + 16},
        {"fast-bin chunk freed again", small},
        {"freed chunk freed again", large},
        {"the top chunk", keep + chunkBytes(*heap.core, keep)},
        {"pool start", heap.pool},
    };
    tov::memory::HeapStats before = heap->stats();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(heap->isLiveBlock(c.block));
        EXPECT_FALSE(heap->release(c.block));
        EXPECT_EQ(heap->resize(c.block, 64), nullptr);
        EXPECT_EQ(heap->stats().freeBytes, before.freeBytes);
        EXPECT_VALID(heap);
    }
    EXPECT_TRUE(heap->isLiveBlock(keep));
}

TEST(HeapCore, RequestsTooLargeFailCleanly) {
    TestHeap heap(16 * 1024);
    void *block = heap->allocate(100);
    std::memset(block, 7, 100);
    const size_t sizes[] = {SIZE_MAX, SIZE_MAX - 8, static_cast<size_t>(-5), SIZE_MAX / 2,
                            16 * 1024};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        EXPECT_EQ(heap->allocate(size), nullptr);
        EXPECT_EQ(heap->resize(block, size), nullptr);
        EXPECT_TRUE(heap->isLiveBlock(block));
    }
    EXPECT_EQ(static_cast<unsigned char *>(block)[99], 7);
    EXPECT_VALID(heap);
}

// Freed neighbours merge whatever the order, so freeing everything restores the empty heap.
TEST(HeapCore, FreedNeighboursMergeInAnyOrder) {
    std::vector<int> order = {0, 1, 2, 3};
    do {
        TestHeap heap(64 * 1024);
        size_t empty = heap->largestFree();
        // Sizes of both kinds: fast-bin chunks merge only when the fast bins are merged.
        const size_t sizes[] = {3000, 40, 5000, 120};
        void *blocks[4];
        for (int i = 0; i < 4; ++i)
            blocks[i] = heap->allocate(sizes[i]);
        void *guard = heap->allocate(10);
        for (int i : order) {
            ASSERT_TRUE(heap->release(blocks[i]));
            EXPECT_VALID(heap);
        }
        ASSERT_TRUE(heap->release(guard));
        EXPECT_EQ(heap->largestFree(), empty);
        EXPECT_TRUE(heap->isEmpty());
        EXPECT_EQ(heap->stats().freeBytes, heap->stats().topBytes);
        EXPECT_VALID(heap);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(HeapCore, ResizeStaysInPlaceWhenItCanAndKeepsTheContents) {
    struct Case {
        const char *name;
        size_t size;
        size_t newSize;
        bool freeNext;  // the neighbour behind the block is freed first
        bool nextIsTop; // nothing is allocated behind the block
        bool inPlace;
    };
    const Case cases[] = {
        {"shrink", 4000, 100, false, false, true},
        {"same size", 500, 500, false, false, true},
        {"grow into the top chunk", 500, 9000, false, true, true},
        {"grow into a free neighbour", 500, 2500, true, false, true},
        {"grow past a live neighbour", 500, 2500, false, false, false},
        {"grow past a too small free neighbour", 500, 6000, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestHeap heap(64 * 1024);
        auto *block = static_cast<unsigned char *>(heap->allocate(c.size));
        void *next = c.nextIsTop ? nullptr : heap->allocate(3000);
        void *guard = c.nextIsTop ? nullptr : heap->allocate(10);
        if (c.freeNext)
            heap->release(next);
        for (size_t i = 0; i < c.size; ++i)
            block[i] = static_cast<unsigned char>(i * 7);
        auto *resized = static_cast<unsigned char *>(heap->resize(block, c.newSize));
        ASSERT_NE(resized, nullptr);
        EXPECT_EQ(resized == block, c.inPlace);
        EXPECT_GE(heap->usableSize(resized), c.newSize);
        // What the block does not need goes back to the heap.
        EXPECT_LT(heap->usableSize(resized), c.newSize + 48);
        for (size_t i = 0; i < std::min(c.size, c.newSize); ++i)
            ASSERT_EQ(resized[i], static_cast<unsigned char>(i * 7)) << i;
        EXPECT_VALID(heap);
        heap->release(resized);
        if (!c.freeNext && next)
            heap->release(next);
        if (guard)
            heap->release(guard);
        EXPECT_TRUE(heap->isEmpty());
    }
}

TEST(HeapCore, FailedResizeLeavesTheBlockAlone) {
    TestHeap heap(8 * 1024);
    auto *block = static_cast<unsigned char *>(heap->allocate(3000));
    void *other = heap->allocate(3000);
    std::memset(block, 0x3C, 3000);
    EXPECT_EQ(heap->resize(block, 6000), nullptr);
    EXPECT_TRUE(heap->isLiveBlock(block));
    EXPECT_EQ(block[2999], 0x3C);
    EXPECT_VALID(heap);
    heap->release(other);
    heap->release(block);
    EXPECT_TRUE(heap->isEmpty());
}

TEST(HeapCore, GrowableHeapTakesExtraBlocksAndOwnsThem) {
    TestHeap heap(30000, true);
    std::vector<void *> blocks;
    for (int i = 0; i < 40; ++i) {
        void *block = heap->allocate(1000);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(heap->owns(block));
        blocks.push_back(block);
    }
    ASSERT_GE(g_grow.blocks.size(), 1u);
    EXPECT_GE(g_grow.sizes[0], HeapCore::kGrowStep);
    // A request beyond the grow step gets a block large enough for it.
    void *big = heap->allocate(100000);
    ASSERT_NE(big, nullptr);
    std::memset(big, 1, 100000);
    EXPECT_GE(g_grow.sizes.back(), 100000u);
    EXPECT_VALID(heap);
    // Free memory in old regions is used again before the heap grows further.
    heap->release(blocks[3]);
    size_t grown = g_grow.blocks.size();
    EXPECT_EQ(heap->allocate(1000), blocks[3]);
    EXPECT_EQ(g_grow.blocks.size(), grown);
    // When the OS refuses, the allocation fails and the heap stays sound.
    g_grow.budget = 0;
    EXPECT_EQ(heap->allocate(200000), nullptr);
    EXPECT_VALID(heap);
    for (void *block : blocks)
        EXPECT_TRUE(heap->release(block));
    EXPECT_TRUE(heap->release(big));
    EXPECT_TRUE(heap->isEmpty());
    EXPECT_VALID(heap);
}

// Blocks spread over a few hundred extra blocks, which the OS hands out at addresses in no
// particular order, are found in whatever order they come back; addresses in no extra block,
// or just past one, are not the heap's.
TEST(HeapCore, BlocksInManyExtraBlocksAreFoundInAnyOrder) {
    TestHeap heap(30000, true);
    g_grow.supplyBytes = 2 * HeapCore::kGrowStep;
    for (int i = 0; i < 300; ++i)
        g_grow.supply.push_back(std::malloc(g_grow.supplyBytes));
    std::shuffle(g_grow.supply.begin(), g_grow.supply.end(), std::mt19937_64(5));
    std::vector<void *> blocks;
    while (g_grow.blocks.size() < 300) {
        void *block = heap->allocate(2000);
        ASSERT_NE(block, nullptr);
        blocks.push_back(block);
    }
    for (size_t i = 0; i < g_grow.blocks.size(); ++i) {
        auto *start = static_cast<char *>(g_grow.blocks[i]);
        EXPECT_TRUE(heap->owns(start));
        EXPECT_TRUE(heap->owns(start + g_grow.sizes[i] - 1));
        // Another allocation of the same size lies just past the block, in no block of the heap.
        std::unique_ptr<char, decltype(&std::free)> outside(
            static_cast<char *>(std::malloc(g_grow.sizes[i])), std::free);
        EXPECT_FALSE(heap->owns(outside.get()));
        EXPECT_FALSE(heap->release(outside.get() + 16));
    }
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937_64(11));
    for (void *block : blocks)
        ASSERT_TRUE(heap->release(block));
    EXPECT_TRUE(heap->isEmpty());
    EXPECT_VALID(heap);
    for (void *unused : g_grow.supply)
        std::free(unused);
    g_grow.supply.clear();
}

// Extra blocks that the OS hands out side by side, or a few bytes apart, or far larger than the
// grow step: every byte of every block is the heap's and no byte around or between them is,
// however the blocks fall on the aligned stretches the heap indexes them by.
struct Arena {
    char *base = nullptr;
    size_t used = 0;
    size_t gap = 0;
    std::vector<std::pair<char *, size_t>> blocks;
};
Arena g_arena;

void *arenaBlock(size_t bytes) {
    if (g_arena.used + bytes > (64u << 20))
        return nullptr;
    char *block = g_arena.base + g_arena.used;
    g_arena.used += bytes + g_arena.gap;
    g_arena.blocks.emplace_back(block, bytes);
    return block;
}

TEST(HeapCore, ExtraBlocksSideBySideAreToldApartAtTheirEdges) {
    struct Case {
        const char *name;
        size_t gap;
        size_t request;
    };
    const Case cases[] = {{"side by side", 0, 3000},
                          {"16 bytes apart", 16, 3000},
                          {"large blocks", 48, 300000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *memory = static_cast<char *>(std::aligned_alloc(1 << 16, (64u << 20) + (1 << 16)));
        // Start between two aligned stretches, as a block from the OS may.
        g_arena = Arena{memory + 1000, 0, c.gap, {}};
        std::vector<char> pool(30000);
        auto core = std::make_unique<HeapCore>();
        core->init(pool.data(), pool.size(), arenaBlock);
        std::vector<void *> live;
        while (g_arena.blocks.size() < 60) {
            void *block = core->allocate(c.request);
            ASSERT_NE(block, nullptr);
            live.push_back(block);
        }
        EXPECT_FALSE(core->owns(g_arena.base - 1));
        for (auto [start, size] : g_arena.blocks) {
            EXPECT_TRUE(core->owns(start));
            EXPECT_TRUE(core->owns(start + size - 1));
            EXPECT_EQ(core->owns(start + size), c.gap == 0 && start + size != g_arena.base + g_arena.used);
            if (c.gap > 0) {
                EXPECT_FALSE(core->owns(start - 1));
                EXPECT_FALSE(core->owns(start + size + c.gap / 2));
            }
        }
        std::shuffle(live.begin(), live.end(), std::mt19937_64(3));
        for (void *block : live)
            ASSERT_TRUE(core->release(block));
        EXPECT_TRUE(core->isEmpty());
        EXPECT_VALID(core);
        core->releaseExtraBlocks([](void *) {});
        std::free(memory);
    }
}

// A long random run against a model of the live blocks: after every step the heap's own
// invariants hold (merged neighbours, consistent tags and bins, every byte accounted for), no
// two blocks overlap, every block keeps its contents, and the live bytes match the heap's count.
struct RandomRun {
    const char *name;
    size_t poolBytes;
    bool growable;
    size_t maxBlock;
    int steps;
    uint64_t seed;
};

void PrintTo(const RandomRun &run, std::ostream *out) {
    *out << run.name;
}

class HeapCoreRandom : public ::testing::TestWithParam<RandomRun> {};

TEST_P(HeapCoreRandom, MatchesTheModelAfterEveryStep) {
    const RandomRun &run = GetParam();
    TestHeap heap(run.poolBytes, run.growable);
    const tov::memory::HeapStats empty = heap->stats();
    const size_t emptyLargest = heap->largestFree();
    struct Live {
        size_t size;
        unsigned char fill;
    };
    std::map<unsigned char *, Live> live;
    std::mt19937_64 random(run.seed);
    auto pickSize = [&]() -> size_t {
        unsigned kind = random() % 10;
        if (kind < 6)
            return random() % 129;
        if (kind < 9)
            return 129 + random() % 2000;
        return 2000 + random() % (run.maxBlock - 2000);
    };
    auto fill = [](unsigned char *block, size_t size, unsigned char value) {
        std::memset(block, value, size);
    };
    auto intact = [](const unsigned char *block, size_t size, unsigned char value) {
        for (size_t i = 0; i < size; ++i)
            if (block[i] != value)
                return false;
        return true;
    };
    auto checkPlacement = [&](unsigned char *block) {
        ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % HeapCore::kAlignment, 0u);
        ASSERT_TRUE(heap->owns(block));
        auto it = live.find(block);
        if (it != live.begin()) {
            auto before = std::prev(it);
            ASSERT_LE(before->first + heap->usableSize(before->first), block) << "overlap";
        }
        if (std::next(it) != live.end()) {
            ASSERT_LE(block + heap->usableSize(block), std::next(it)->first) << "overlap";
        }
    };
    unsigned char nextFill = 1;
    for (int step = 0; step < run.steps; ++step) {
        unsigned op = random() % 10;
        if (op < 4 || live.empty()) {
            size_t size = pickSize();
            auto *block = static_cast<unsigned char *>(heap->allocate(size));
            if (block) {
                ASSERT_GE(heap->usableSize(block), size);
                ASSERT_TRUE(live.emplace(block, Live{size, nextFill}).second) << "handed out twice";
                fill(block, size, nextFill++);
                checkPlacement(block);
            } else {
                // A request fails only when no free chunk could hold it.
                ASSERT_FALSE(run.growable) << "a growable heap failed at step " << step;
                ASSERT_GT(size, heap->largestFree()) << "at step " << step;
            }
        } else {
            auto it = live.begin();
            std::advance(it, static_cast<long>(random() % live.size()));
            unsigned char *block = it->first;
            Live was = it->second;
            ASSERT_TRUE(intact(block, was.size, was.fill)) << "contents lost at step " << step;
            if (op < 7) {
                size_t size = pickSize();
                auto *moved = static_cast<unsigned char *>(heap->resize(block, size));
                if (moved) {
                    ASSERT_TRUE(intact(moved, std::min(size, was.size), was.fill));
                    live.erase(it);
                    live.emplace(moved, Live{size, nextFill});
                    fill(moved, size, nextFill++);
                    checkPlacement(moved);
                } else {
                    ASSERT_FALSE(run.growable);
                    ASSERT_GT(size, heap->largestFree()) << "at step " << step;
                    ASSERT_TRUE(heap->isLiveBlock(block));
                    ASSERT_TRUE(intact(block, was.size, was.fill));
                }
            } else {
                ASSERT_TRUE(heap->release(block));
                live.erase(it);
            }
        }
        if (nextFill == 0)
            nextFill = 1;
        const char *fault = heap->validate();
        ASSERT_EQ(fault, nullptr) << fault << " at step " << step;
        size_t liveBytes = 0;
        for (auto &[block, info] : live)
            liveBytes += chunkBytes(*heap.core, block);
        tov::memory::HeapStats stats = heap->stats();
        ASSERT_EQ(stats.inUseBytes - stats.overheadBytes, liveBytes) << "at step " << step;
        ASSERT_EQ(heap->isEmpty(), live.empty());
    }
    for (auto &[block, info] : live) {
        ASSERT_TRUE(intact(block, info.size, info.fill));
        ASSERT_TRUE(heap->release(block));
    }
    EXPECT_VALID(heap);
    EXPECT_TRUE(heap->isEmpty());
    if (!run.growable) {
        // Everything merged back into one top chunk.
        EXPECT_EQ(heap->stats().freeBytes, empty.freeBytes);
        EXPECT_EQ(heap->largestFree(), emptyLargest);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, HeapCoreRandom,
                         ::testing::Values(RandomRun{"roomy", 1 << 20, false, 20000, 6000, 1},
                                           RandomRun{"tight", 64 * 1024, false, 9000, 6000, 2},
                                           RandomRun{"small blocks", 32 * 1024, false, 2100, 6000,
                                                     3},
                                           RandomRun{"growable", 30000, true, 40000, 4000, 4}),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

} // namespace
