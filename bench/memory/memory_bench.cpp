// The heap core against the C library's allocator, the two run in turn (bench/paired), on one
// mixed workload and on filling and draining a growable heap; and the heap core's fragmentation
// after a long random run that never holds more than half its pool.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "memory/heap_core.h"
#include "paired.h"

namespace {

using tov::memory::HeapCore;

// Mostly small blocks, some medium, a few large: what a game's heap sees.
size_t pickSize(std::mt19937_64 &random) {
    unsigned kind = random() % 100;
    if (kind < 70)
        return 16 + random() % 113;
    if (kind < 95)
        return 129 + random() % 1920;
    return 2048 + random() % 30720;
}

// One step of the workload: slot to touch, what to do with it, and the size.
struct Step {
    uint32_t slot;
    uint32_t size;
    bool resize;
};

constexpr size_t kSlots = 2048;
constexpr size_t kSteps = 1 << 16;

const std::vector<Step> &workload() {
    static const std::vector<Step> steps = [] {
        std::mt19937_64 random(42);
        std::vector<Step> out(kSteps);
        for (Step &step : out)
            step = {static_cast<uint32_t>(random() % kSlots),
                    static_cast<uint32_t>(pickSize(random)), random() % 10 == 0};
        return out;
    }();
    return steps;
}

// What is wrong with live blocks of an allocator, each given with the size asked for it (empty
// when nothing): a block missing or smaller than asked, or two that overlap (each is filled with
// a mark of its own, then read back).
template <typename Allocator>
std::string wrongBlocks(const Allocator &allocator, const std::vector<void *> &blocks,
                        const std::vector<size_t> &sizes) {
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (!blocks[i])
            return "a block of " + std::to_string(sizes[i]) + " bytes refused";
        if (allocator.usableSize(blocks[i]) < sizes[i])
            return "a block of " + std::to_string(allocator.usableSize(blocks[i])) +
                   " bytes given for " + std::to_string(sizes[i]);
    }
    auto mark = [](size_t i) { return static_cast<unsigned char>(i * 131 + 7); };
    for (size_t i = 0; i < blocks.size(); ++i)
        std::memset(blocks[i], mark(i), sizes[i]);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto *bytes = static_cast<const unsigned char *>(blocks[i]);
        if (std::any_of(bytes, bytes + sizes[i], [&](unsigned char b) { return b != mark(i); }))
            return std::string("blocks overlap");
    }
    return {};
}

// Steps of the workload on one allocator: an occupied slot is freed (or, for one step in ten,
// resized); an empty one is filled.
template <typename Allocator> struct MixedRun {
    Allocator &allocator;
    std::vector<void *> slots = std::vector<void *>(kSlots, nullptr);
    std::vector<size_t> sizes = std::vector<size_t>(kSlots, 0); // asked for each live block
    size_t next = 0;
    size_t done = 0; // steps done since the count was last taken (takeDone)

    explicit MixedRun(Allocator &use) : allocator(use) {}
    ~MixedRun() {
        for (void *block : slots)
            if (block)
                allocator.release(block);
    }
    void steps(size_t count) {
        const std::vector<Step> &all = workload();
        for (size_t i = 0; i < count; ++i) {
            const Step &step = all[next];
            next = (next + 1) % kSteps;
            void *&slot = slots[step.slot];
            if (!slot) {
                slot = allocator.allocate(step.size);
                sizes[step.slot] = step.size;
                std::memset(slot, 1, 8);
            } else if (step.resize) {
                slot = allocator.resize(slot, step.size);
                sizes[step.slot] = step.size;
                std::memset(slot, 2, 8);
            } else {
                allocator.release(slot);
                slot = nullptr;
            }
            benchmark::DoNotOptimize(slot);
            ++done;
        }
    }
    // The steps done since the count was last taken, the count starting again at 0.
    size_t takeDone() { return std::exchange(done, 0); }
    // What is wrong with the turn just done, of turnSteps steps (empty when nothing): steps left
    // out since the count was last taken, or the live blocks.
    std::string check(size_t turnSteps) {
        if (const size_t steps = takeDone(); steps != turnSteps)
            return "the turn did " + std::to_string(steps) + " of its " +
                   std::to_string(turnSteps) + " steps";
        std::vector<void *> blocks;
        std::vector<size_t> asked;
        for (size_t i = 0; i < kSlots; ++i)
            if (slots[i]) {
                blocks.push_back(slots[i]);
                asked.push_back(sizes[i]);
            }
        return wrongBlocks(allocator, blocks, asked);
    }
};

struct CoreAllocator {
    explicit CoreAllocator(size_t poolBytes)
        : pool(static_cast<char *>(std::aligned_alloc(16, poolBytes))),
          core(std::make_unique<HeapCore>()) {
        core->init(pool, poolBytes, nullptr);
    }
    ~CoreAllocator() { std::free(pool); }
    void *allocate(size_t size) { return core->allocate(size); }
    void *resize(void *block, size_t size) { return core->resize(block, size); }
    void release(void *block) { core->release(block); }
    size_t usableSize(const void *block) const { return core->usableSize(block); }
    char *pool;
    std::unique_ptr<HeapCore> core;
};

struct LibcAllocator {
    void *allocate(size_t size) { return std::malloc(size); }
    void *resize(void *block, size_t size) { return std::realloc(block, size); }
    void release(void *block) { std::free(block); }
    size_t usableSize(void *block) const { return malloc_usable_size(block); }
};

// The heap core and the C library's allocator run in turn (bench/paired), over the same work in
// every iteration, as the sides heap_core and libc; what comes before the loop is not timed.
// Each side's work is checked once. Reported: each side's nanoseconds per item (heap_core_ns,
// libc_ns) and the heap core's time over the C library's (heap_core_over_libc; below 1 the heap
// core is faster).

// The mixed workload, a batch of steps per side and iteration after a first batch that brings
// both to their steady state. A side's check: the steps its turn did, and the blocks live after
// it.
void BM_MixedPairedHeapCoreVsLibc(benchmark::State &state) {
    CoreAllocator coreAllocator(64 << 20);
    LibcAllocator libcAllocator;
    MixedRun core(coreAllocator);
    MixedRun libc(libcAllocator);
    core.steps(kSteps);
    libc.steps(kSteps);
    core.takeDone(); // the first batch is not a turn
    libc.takeDone();
    tov::bench::compareInTurn(state, static_cast<double>(kSteps),
                              {{.name = "heap_core",
                                .work = [&] { core.steps(kSteps); },
                                .check = [&] { return core.check(kSteps); }},
                               {.name = "libc",
                                .work = [&] { libc.steps(kSteps); },
                                .check = [&] { return libc.check(kSteps); }}});
}
BENCHMARK(BM_MixedPairedHeapCoreVsLibc)->Unit(benchmark::kMillisecond);

// A long random run over a 16 MB pool that never holds more than half of it. Reported, as
// shares of the pool: the free memory outside the largest free block at the end
// (end_fragmentation_pct), the memory the heap touched beyond the most it ever held
// (peak_overhead_pct), and the requests refused although the live bytes left room (failures).
void BM_FragmentationHeapCore(benchmark::State &state) {
    const size_t poolBytes = 16 << 20;
    double endLoss = 0;
    double peakLoss = 0;
    double failures = 0;
    for (auto _ : state) {
        CoreAllocator allocator(poolBytes);
        HeapCore &core = *allocator.core;
        const size_t overhead = core.stats().overheadBytes;
        const size_t emptyTop = core.stats().topBytes;
        std::mt19937_64 random(7);
        std::vector<std::pair<void *, size_t>> live;
        size_t liveBytes = 0;
        size_t peakLive = 0;
        size_t lowestTop = emptyTop;
        for (int step = 0; step < 2000000; ++step) {
            size_t size = pickSize(random);
            bool allocate = live.empty() || (random() % 2 && liveBytes + size <= poolBytes / 2);
            if (allocate) {
                void *block = core.allocate(size);
                if (!block) {
                    ++failures;
                    continue;
                }
                live.emplace_back(block, size);
                liveBytes += size;
            } else {
                size_t index = random() % live.size();
                core.release(live[index].first);
                liveBytes -= live[index].second;
                live[index] = live.back();
                live.pop_back();
            }
            peakLive = liveBytes > peakLive ? liveBytes : peakLive;
            size_t top = core.stats().topBytes;
            lowestTop = top < lowestTop ? top : lowestTop;
        }
        tov::memory::HeapStats stats = core.stats();
        size_t largest = core.largestFree();
        stats = core.stats();
        endLoss = 100.0 * static_cast<double>(stats.freeBytes - largest) / poolBytes;
        size_t footprint = emptyTop - lowestTop + overhead;
        peakLoss = 100.0 * static_cast<double>(footprint - peakLive) / poolBytes;
        for (auto &[block, size] : live)
            core.release(block);
    }
    state.counters["end_fragmentation_pct"] = endLoss;
    state.counters["peak_overhead_pct"] = peakLoss;
    state.counters["failures"] = failures;
}
BENCHMARK(BM_FragmentationHeapCore)->Iterations(1)->Unit(benchmark::kMillisecond);

// The loader heap's pattern: a small growable pool that takes many extra blocks, then frees
// every block, in the order of allocation (a queue drained) or in random order. Arguments: the
// number of blocks, random order (1) or not (0), and mixed sizes (1) or 100 bytes each (0).
// A first round of each side, not timed, takes the memory from the OS. Reported beside the
// paired figures, for the heap core, as shares of the memory it took from the OS: what that
// memory held beyond the live blocks' chunks at the peak of the first round
// (fragmentation_pct), and how much more it took after the first round (growth_pct), which
// stays 0 while freed memory is used again.
constexpr size_t kQueuedBytes = 100;

// The blocks of one case and the order they are freed in.
struct FillAndDrain {
    // What a side's fills and drains did since its count was last taken.
    struct Tally {
        size_t given = 0;     // blocks given by the allocator
        size_t takenBack = 0; // blocks given back to it
    };
    std::vector<void *> blocks;
    std::vector<size_t> order;
    std::vector<size_t> sizes;
    bool shuffled, mixed;

    explicit FillAndDrain(const benchmark::State &state)
        : blocks(static_cast<size_t>(state.range(0))), order(blocks.size()),
          sizes(blocks.size(), kQueuedBytes), shuffled(state.range(1) != 0),
          mixed(state.range(2) != 0) {
        std::mt19937_64 random(3);
        for (size_t i = 0; i < blocks.size(); ++i) {
            order[i] = i;
            if (mixed)
                sizes[i] = pickSize(random);
        }
        if (shuffled)
            std::shuffle(order.begin(), order.end(), random);
    }
    template <typename Allocator> void fill(Allocator &allocator, Tally &tally) {
        for (size_t i = 0; i < blocks.size(); ++i) {
            blocks[i] = allocator.allocate(sizes[i]);
            benchmark::DoNotOptimize(blocks[i]);
            ++tally.given;
        }
    }
    template <typename Allocator> void drain(Allocator &allocator, Tally &tally) {
        for (size_t i : order) {
            allocator.release(blocks[i]);
            ++tally.takenBack;
        }
    }
    // A side's check, after one turn that counts in tally (its count taken, and started again):
    // that the turn gave every block and took every one back, then the blocks of a fill of the
    // check's own, before they are drained.
    template <typename Allocator> std::string check(Allocator &allocator, Tally &tally) {
        const Tally turn = std::exchange(tally, Tally{});
        if (turn.given != blocks.size() || turn.takenBack != blocks.size())
            return "the turn gave " + std::to_string(turn.given) + " and took back " +
                   std::to_string(turn.takenBack) + " of its " + std::to_string(blocks.size()) +
                   " blocks";
        Tally own;
        fill(allocator, own);
        std::string wrong = wrongBlocks(allocator, blocks, sizes);
        drain(allocator, own);
        return wrong;
    }
};

struct GrowableCoreAllocator : CoreAllocator {
    GrowableCoreAllocator() : CoreAllocator(30000) {
        core->init(pool, 30000, [](size_t bytes) { return std::malloc(bytes); });
    }
    ~GrowableCoreAllocator() { core->releaseExtraBlocks(std::free); }
    // The share of the memory taken that the live blocks' chunks do not fill.
    double fragmentationPct(const std::vector<void *> &blocks) const {
        size_t chunks = 0;
        for (void *block : blocks)
            chunks += core->usableSize(block) + sizeof(size_t);
        size_t area = core->stats().areaBytes;
        return 100.0 * static_cast<double>(area - chunks) / static_cast<double>(area);
    }
};

void BM_FillAndDrainPairedHeapCoreVsLibc(benchmark::State &state) {
    FillAndDrain work(state);
    GrowableCoreAllocator core;
    LibcAllocator libc;
    FillAndDrain::Tally firstRound, coreTurns, libcTurns;
    work.fill(core, firstRound);
    state.counters["fragmentation_pct"] = core.fragmentationPct(work.blocks);
    const size_t firstArea = core.core->stats().areaBytes;
    work.drain(core, firstRound);
    work.fill(libc, firstRound);
    work.drain(libc, firstRound);
    tov::bench::compareInTurn(state, static_cast<double>(work.blocks.size()),
                              {{.name = "heap_core",
                                .work =
                                    [&] {
                                        work.fill(core, coreTurns);
                                        work.drain(core, coreTurns);
                                    },
                                .check = [&] { return work.check(core, coreTurns); }},
                               {.name = "libc",
                                .work =
                                    [&] {
                                        work.fill(libc, libcTurns);
                                        work.drain(libc, libcTurns);
                                    },
                                .check = [&] { return work.check(libc, libcTurns); }}});
    const double grown = static_cast<double>(core.core->stats().areaBytes - firstArea);
    state.counters["growth_pct"] = 100.0 * grown / static_cast<double>(firstArea);
    state.SetLabel(std::string(work.shuffled ? "random order" : "queue order") +
                   (work.mixed ? ", mixed sizes" : ", 100 bytes"));
}
BENCHMARK(BM_FillAndDrainPairedHeapCoreVsLibc)
    ->ArgNames({"blocks", "random", "mixed"})
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark *benchmark) {
        for (int64_t count : {10000, 100000}) {
            benchmark->Args({count, 0, 0});
            benchmark->Args({count, 1, 0});
            benchmark->Args({count, 1, 1});
        }
    });

} // namespace
