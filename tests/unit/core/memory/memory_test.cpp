// The Memory module through its C interface: settings, game heaps, the stack allocator, the
// manager, the loader heap, OS allocations, the globals registry and the DebugHeap extension.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "error/error.h"
#include "exports/exports.h"
#include "ext/ext.h"
#include "memory/memory.h"
#include "qa/qa.h"
#include "stackswitch/stackswitch.h"

namespace {

// ---- Seams the tests drive.

std::vector<std::string> g_messages;

// Settings as "GROUP/key" -> value.
using Settings = std::map<std::string, std::string>;

// Replaces every setting of the configuration store with these.
void configure(const Settings &settings) {
    // Terminating first drops every earlier setting, so each call leaves exactly the given
    // settings in a freshly started store.
    tovConfigTerminate();
    ASSERT_EQ(tovConfigInit(), 0);
    for (const auto &[name, value] : settings) {
        // The text before the first slash is the group and the rest is the key, so "TOV/MemSize3"
        // writes key MemSize3 in group TOV; every name used in these tests holds a slash.
        size_t slash = name.find('/');
        ASSERT_EQ(tovConfigSetString(name.substr(0, slash).c_str(), name.substr(slash + 1).c_str(),
                                     value.c_str(), 1),
                  0);
    }
}

// Message sink for the module: each reported text is kept in order, so tests can compare the exact
// list; tests clear it between their checks.
void capture(const char *text) {
    g_messages.emplace_back(text);
}

// OS allocations of at least failFrom bytes, or of exactly failSize bytes, fail, as do guarded
// mappings while failGuarded.
struct Faults {
    // SIZE_MAX can't be reached by any request, so failing by size stays off until a test lowers
    // this.
    size_t failFrom = SIZE_MAX;
    size_t failSize = 0;
    bool failGuarded = false;
    // A request fails when either rule matches; with failFrom at 5000, for example, a 4999-byte
    // request passes and a 5000-byte one fails.
    bool fails(size_t bytes) const { return bytes >= failFrom || bytes == failSize; }
};
// The OS seams are plain functions with no context, so their fault rules live in this global,
// which SetUp and TearDown both reset.
Faults g_faults;

// The real allocator, to which each seam forwards when no fault applies.
const tov::memory::OsAllocator &os() {
    return tov::memory::systemAllocator();
}
// Each seam checks the fault rules first and otherwise calls the same operation of the real
// allocator; a resize is judged by its new size alone.
void *faultyAllocate(size_t bytes) {
    return g_faults.fails(bytes) ? nullptr : os().allocate(bytes);
}
void *faultyAllocateZeroed(size_t bytes) {
    return g_faults.fails(bytes) ? nullptr : os().allocateZeroed(bytes);
}
void *faultyResize(void *block, size_t bytes) {
    return g_faults.fails(bytes) ? nullptr : os().resize(block, bytes);
}
// Guarded mappings ignore the size rules and fail only while failGuarded is set.
void *faultyMapGuarded(size_t bytes) {
    return g_faults.failGuarded ? nullptr : os().mapGuarded(bytes);
}
// Releasing and unmapping get no seam: they go to std::free and the real unmapping, so the module
// can give memory back while allocations are being refused.
const tov::memory::OsAllocator kFaulty = {faultyAllocate, faultyAllocateZeroed, faultyResize,
                                          std::free,      faultyMapGuarded,     os().unmapGuarded};

// Texts as the loader's own formatter writes them.
std::string format(const char *pattern, ...) {
    // A text longer than 511 characters would be cut short by the buffer; the messages compared
    // here are much shorter.
    char text[512];
    va_list arguments;
    va_start(arguments, pattern);
    // Going through the loader's formatter makes %p and %d render as they do in the module's own
    // messages, so the expected texts match character for character.
    QaVsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

using Messages = std::vector<std::string>;

// Every test runs with a fresh device record (errors recorded), the seams above, and the loader
// heap; start() starts the Memory module with the given settings.
class Memory : public ::testing::Test {
  protected:
    void SetUp() override {
        // The device record must exist first, because error() and priority() read the memory slot
        // of this thread's record.
        ASSERT_EQ(tovDeviceInitTLS(), 0);
        tovErrorEnable();
        ASSERT_EQ(tovConfigInit(), 0);
        g_messages.clear();
        g_faults = Faults{};
        tov::memory::setMessageSink(capture);
        // The sink and the allocator are installed before bootstrap, so the loader heap's own OS
        // block already goes through the fault seams.
        tov::memory::setOsAllocator(&kFaulty);
        ASSERT_EQ(tovMemoryBootstrap(), 0);
    }
    void TearDown() override {
        // Faults are lifted first so that nothing done during teardown is refused.
        g_faults = Faults{};
        // Teardown runs start-up in reverse: game heaps, then the debug heap block, then the
        // loader heap, then the out-of-memory flag, then the seams and the stores.
        tovMemoryTerminate();
        tov::memory::debugHeapRelease();
        tovMemoryFinalise();
        // The out-of-memory flag outlives the module, so it is cleared here; otherwise the next
        // test would start with it set.
        tov::memory::clearOutOfMemory();
        tov::memory::setOsAllocator(nullptr);
        tov::memory::setMessageSink(nullptr);
        tovConfigTerminate();
        tovDeviceTermTLS();
    }
    void start(const Settings &settings = {}) {
        configure(settings);
        ASSERT_EQ(tovMemoryInit(), 0);
        // Messages from start-up are dropped, so a test's list holds only what its own calls
        // produced.
        g_messages.clear();
    }
    // The heap choice belongs to the calling thread's record, which is why the thread test below
    // finds heap 0 while this thread keeps its own choice.
    void use(int32_t heap) { ASSERT_EQ(tovMemorySetInt(TOV_MEMORY_HEAP, heap), 0); }
    static int32_t priority() {
        // The priority is read from the memory device's slot in this thread's error record;
        // tovMemoryGetError clears the code but not the priority.
        return tovDeviceGetTLSRecord()->errors[TOV_DEVICE_ID_MEMORY].priority;
    }
    // The error code and its priority, clearing the code.
    static std::pair<int32_t, int32_t> error() {
        // Members of a braced list are evaluated left to right, so the code is read and cleared
        // before the priority is read.
        int32_t code = tovMemoryGetError();
        return {code, priority()};
    }
    static std::pair<int32_t, int32_t> none() { return {0, priority()}; }
    // Properties 2 and 3 always add up to the size, and no block exceeds the free bytes.
    static void expectConsistent() {
        int32_t size = tovMemoryGetInt(TOV_MEMORY_SIZE);
        int32_t free = tovMemoryGetInt(TOV_MEMORY_FREE);
        int32_t used = tovMemoryGetInt(TOV_MEMORY_USED);
        int32_t largest = tovMemoryGetInt(TOV_MEMORY_LARGEST_FREE);
        // Used and free bytes must split the heap exactly, with any bookkeeping counted as used.
        EXPECT_EQ(free + used, size);
        EXPECT_GE(free, 0);
        EXPECT_GE(largest, 0);
        // The largest free block can't exceed the total free; for example, 1000 free bytes split
        // into 600 and 400 give a largest block of 600.
        EXPECT_LE(largest, free);
    }
};

// ---- Settings.

TEST_F(Memory, HeapSizesComeFromTheSettings) {
    struct Case {
        const char *name;
        Settings settings;
        int32_t sizes[8]; // 0: not created
    };
    // The defaults when nothing applies: heap 0 gets 3145728 bytes, heap 7 gets 51200, and heaps 1
    // to 6 are not created.
    const int32_t k0 = 3145728;
    const int32_t k7 = 51200;
    // "10" becomes 12, the next multiple of 4. Negative, zero and non-numeric values count as
    // missing, so a CORE value or the default takes over. TOV is looked up before CORE, and for
    // heap 0 MemSize0 wins over MemSize.
    const Case cases[] = {
        {"no settings", {}, {k0, 0, 0, 0, 0, 0, 0, k7}},
        {"raised to a multiple of 4", {{"TOV/MemSize3", "10"}}, {k0, 0, 0, 12, 0, 0, 0, k7}},
        {"negative creates none", {{"TOV/MemSize3", "-5"}}, {k0, 0, 0, 0, 0, 0, 0, k7}},
        {"heap 0 falls back to MemSize", {{"TOV/MemSize", "4096"}}, {4096, 0, 0, 0, 0, 0, 0, k7}},
        {"MemSize0 before MemSize",
         {{"TOV/MemSize", "4096"}, {"TOV/MemSize0", "8192"}},
         {8192, 0, 0, 0, 0, 0, 0, k7}},
        {"MemSize applies to heap 0 only",
         {{"CORE/MemSize", "4000"}},
         {4000, 0, 0, 0, 0, 0, 0, k7}},
        {"TOV before CORE",
         {{"TOV/MemSize2", "2000"}, {"CORE/MemSize2", "1000"}},
         {k0, 0, 2000, 0, 0, 0, 0, k7}},
        {"CORE when TOV lacks it", {{"CORE/MemSize2", "1000"}}, {k0, 0, 1000, 0, 0, 0, 0, k7}},
        {"not a number is missing",
         {{"TOV/MemSize2", "lots"}, {"CORE/MemSize2", "64"}},
         {k0, 0, 64, 0, 0, 0, 0, k7}},
        {"zero and negative take the defaults",
         {{"TOV/MemSize0", "-1"}, {"TOV/MemSize7", "0"}},
         {k0, 0, 0, 0, 0, 0, 0, k7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // start() rebuilds the settings from scratch, so one case's values don't reach the next.
        start(c.settings);
        // Missing or malformed settings are the module's business, not the caller's error.
        EXPECT_EQ(tovConfigGetError(), 0);
        for (int32_t heap = 0; heap < 8; ++heap) {
            SCOPED_TRACE(heap);
            use(heap);
            // Selecting an uncreated heap still succeeds, and its size reads 0.
            EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_SIZE), c.sizes[heap]);
            // A heap has an address exactly when its expected size is positive.
            EXPECT_EQ(tovMemoryHeapAddress(heap) != nullptr, c.sizes[heap] > 0);
        }
        // Terminating between cases lets the next tovMemoryInit build the heaps anew.
        tovMemoryTerminate();
        EXPECT_TRUE(g_messages.empty());
    }
}

TEST_F(Memory, HeapFlagsComeFromTheSettings) {
    struct Case {
        const char *name;
        Settings settings;
        int32_t flags; // of heap 6, not created
        Messages messages;
    };
    // The expected numbers give the flag values: NO_MSG_ON_FAIL 1, USE_STACK_ALLOCATOR 2, INACTIVE
    // 4 and OS_DIRECT 8, so "no_msg_on_fail|Os_Direct,inactive" gives 1 + 8 + 4 = 13. Words match
    // in any case and split at '|' or ','. Blanks after a separator are skipped, but a blank
    // before one stays in the word; that word then matches nothing, is reported with its trailing
    // blank, and is dropped while the other words still apply.
    const Case cases[] = {
        {"one word", {{"TOV/MemFlags6", "OS_DIRECT"}}, 8, {}},
        {"any case, either separator",
         {{"TOV/MemFlags6", "no_msg_on_fail|Os_Direct,inactive"}},
         13,
         {}},
        {"blanks after a separator", {{"TOV/MemFlags6", "USE_STACK_ALLOCATOR,  INACTIVE"}}, 6, {}},
        {"blank before a separator belongs to the word",
         {{"TOV/MemFlags6", "NO_MSG_ON_FAIL |OS_DIRECT"}},
         8,
         {"Invalid flag NO_MSG_ON_FAIL  in MemFlags6 setting"}},
        {"unknown word",
         {{"TOV/MemFlags6", "FAST|OS_DIRECT"}},
         8,
         {"Invalid flag FAST in MemFlags6 setting"}},
        {"CORE when TOV lacks it", {{"CORE/MemFlags6", "INACTIVE"}}, 4, {}},
        {"TOV before CORE",
         {{"TOV/MemFlags6", "OS_DIRECT"}, {"CORE/MemFlags6", "INACTIVE"}},
         8,
         {}},
        {"MemNoMsgOnFail adds NO_MSG_ON_FAIL", {{"TOV/MemNoMsgOnFail", "1"}}, 1, {}},
        {"empty words are skipped", {{"TOV/MemFlags6", ",OS_DIRECT,"}}, 8, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // configure and init are called directly, not through start(), so the messages written
        // while the settings are parsed are kept for the check.
        configure(c.settings);
        ASSERT_EQ(tovMemoryInit(), 0);
        EXPECT_EQ(g_messages, c.messages);
        use(6);
        EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_FLAGS), c.flags);
        tovMemoryTerminate();
        g_messages.clear();
    }
}

TEST_F(Memory, InactiveHeapIsNotCreatedAndNoMsgOnFailReachesEveryHeap) {
    // MemNoMsgOnFail is one setting for all heaps: heap 0 has no flags of its own and still
    // carries NO_MSG_ON_FAIL.
    start({{"TOV/MemSize1", "4096"}, {"TOV/MemFlags1", "INACTIVE"}, {"TOV/MemNoMsgOnFail", "1"}});
    // INACTIVE keeps heap 1 from being built at start, even though it has a size.
    EXPECT_EQ(tovMemoryHeapAddress(1), nullptr);
    use(1);
    EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_FLAGS), TOV_MEMORY_INACTIVE | TOV_MEMORY_NO_MSG_ON_FAIL);
    // Creating the heap on demand clears INACTIVE from its flags and keeps NO_MSG_ON_FAIL.
    EXPECT_EQ(tovMemoryHeapCreate(1), 0);
    EXPECT_NE(tovMemoryHeapAddress(1), nullptr);
    EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_FLAGS), TOV_MEMORY_NO_MSG_ON_FAIL);
    use(0);
    EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_FLAGS), TOV_MEMORY_NO_MSG_ON_FAIL);
}

// ---- Start and its failures.

TEST_F(Memory, FailedStartSetsTheFlagAndLeavesNoHeap) {
    struct Case {
        const char *name;
        Settings settings;
        Faults faults;
        int64_t totalHeapBytes;
    };
    // The expected totals are sums of heap sizes: 2147483647 is taken as 2147483644, the largest
    // multiple of 4 below 2^31, and added to heap 0's 3145728. failFrom of 2^30 refuses that heap
    // 1 request; "no spare memory" refuses only 70000-byte requests and expects heap 0 plus heap
    // 7's 51200; the last case refuses anything from heap 0's size upward.
    const Case cases[] = {
        // The size is capped below 2 GB; the heaps before it were created and go again.
        {"huge heap", {{"TOV/MemSize1", "2147483647"}}, {size_t{1} << 30}, 3145728 + 2147483644LL},
        {"no spare memory", {}, {SIZE_MAX, 70000}, 3145728 + 51200},
        {"heap 0 can't be had", {}, {3145728}, 3145728},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.settings);
        g_faults = c.faults;
        // A failed start returns 1 and sets the out-of-memory flag.
        EXPECT_EQ(tovMemoryInit(), 1);
        // Faults are lifted before the checks, so the checks themselves are not refused.
        g_faults = Faults{};
        EXPECT_TRUE(tov::memory::outOfMemory());
        EXPECT_EQ(tov::memory::totalHeapBytes(), c.totalHeapBytes);
        // The start-up creation shows nothing.
        EXPECT_TRUE(g_messages.empty());
        // A failed start tears down the heaps it had built, so no heap has an address.
        for (int32_t heap = 0; heap < 8; ++heap)
            EXPECT_EQ(tovMemoryHeapAddress(heap), nullptr);
        EXPECT_EQ(tovMalloc(16), nullptr);
        // With the module not started, the manager call fails with code 5 at priority 1, as in
        // ManagerCallsNeedTheModule.
        EXPECT_EQ(error(), std::make_pair(5, 1));
        tov::memory::clearOutOfMemory();
        // Finalise and bootstrap again give the next case a fresh loader heap, as SetUp does.
        tovMemoryFinalise();
        ASSERT_EQ(tovMemoryBootstrap(), 0);
    }
}

// ---- Allocation in the game heaps.

TEST_F(Memory, ExhaustionFailsWithTheExactMessage) {
    struct Case {
        const char *name;
        int32_t heap;
        const char *flags;
        const char *key;
    };
    const Case cases[] = {
        {"normal heap", 0, "", "MemSize"},
        {"stack allocator", 3, "USE_STACK_ALLOCATOR", "MemSize3"},
        {"no message", 2, "NO_MSG_ON_FAIL", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Heap 0 gets 20000 bytes and the others 5000: room for the 700-byte block and one more
        // allocation.
        std::string size = std::to_string(c.heap == 0 ? 20000 : 5000);
        start({{"TOV/MemSize" + std::to_string(c.heap), size},
               {"TOV/MemFlags" + std::to_string(c.heap), c.flags}});
        use(c.heap);
        // Take some memory, so that free bytes and the largest block differ from the size.
        void *held = tovMallocBase(700);
        ASSERT_NE(held, nullptr);
        int32_t free = tovMemoryGetInt(TOV_MEMORY_FREE);
        int32_t largest = tovMemoryGetInt(TOV_MEMORY_LARGEST_FREE);
        // One byte past the largest free block must fail, even though the total free bytes may be
        // larger.
        EXPECT_EQ(tovMallocBase(largest + 1), nullptr);
        EXPECT_EQ(error(), std::make_pair(1001, 2));
        Messages expected;
        if (c.key)
            expected.push_back(format("Heap %d out of memory. Allocating %d bytes but only %d "
                                      "available (%d LFB). \nIncrease icf setting [TOV] %s "
                                      "(current value is %s).",
                                      c.heap, largest + 1, free, largest, c.key, size.c_str()));
        EXPECT_EQ(g_messages, expected);
        // Exactly the largest free block still fits, so that limit is inclusive.
        EXPECT_NE(tovMallocBase(largest), nullptr);
        // A negative size fails with the same code and priority as exhaustion.
        EXPECT_EQ(tovMallocBase(-5), nullptr);
        EXPECT_EQ(error(), std::make_pair(1001, 2));
        // Termination takes back held and the last block.
        tovMemoryTerminate();
        g_messages.clear();
    }
}

TEST_F(Memory, PropertiesStayConsistentAfterEveryOperation) {
    const char *kinds[] = {"", "USE_STACK_ALLOCATOR"};
    for (const char *kind : kinds) {
        SCOPED_TRACE(kind);
        start({{"TOV/MemSize4", "65536"}, {"TOV/MemFlags4", kind}});
        use(4);
        EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_HEAP), 4);
        EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_SIZE), 65536);
        expectConsistent();
        const int32_t emptyFree = tovMemoryGetInt(TOV_MEMORY_FREE);
        // The fixed seed 7 makes the 400 steps the same on every run, so a reported step number
        // can be replayed.
        std::mt19937 random(7);
        std::vector<void *> blocks;
        for (int step = 0; step < 400; ++step) {
            // op 0 allocates, 1 resizes and 2 frees, and an empty list forces an allocation. Sizes
            // run from 0 to 2999, and failed calls are simply not recorded.
            unsigned op = random() % 3;
            int32_t size = static_cast<int32_t>(random() % 3000);
            if (op == 0 || blocks.empty()) {
                if (void *block = tovMallocBase(size))
                    blocks.push_back(block);
            } else {
                size_t index = random() % blocks.size();
                if (op == 1) {
                    if (void *moved = tovReallocBase(blocks[index], size))
                        blocks[index] = moved;
                } else {
                    tovFreeBase(blocks[index]);
                    blocks.erase(blocks.begin() + static_cast<long>(index));
                }
            }
            expectConsistent();
            // Stops at the first broken step and names it, instead of repeating one failure for
            // every later step.
            if (HasFailure())
                FAIL() << "at step " << step;
        }
        // The stack allocator gets memory back only from the top: free from the top down.
        while (!blocks.empty()) {
            tovFreeBase(blocks.back());
            blocks.pop_back();
            expectConsistent();
        }
        // After everything is freed, free bytes return to the empty figure, so no bookkeeping is
        // left behind.
        EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_FREE), emptyFree);
        // A checked destroy succeeds only on an empty heap, which proves again that every block
        // came back.
        EXPECT_EQ(tovMemoryHeapDestroy(4, 1), 0);
        tovMemoryTerminate();
    }
}

TEST_F(Memory, PropertyErrors) {
    start();
    // Heap 7 is made current so that each failed set can be seen to leave it in place.
    use(7);
    struct Case {
        const char *name;
        int32_t property;
        int32_t value;
        std::pair<int32_t, int32_t> error;
    };
    // A bad heap number fails at priority 2; a read-only or unknown property fails at priority 1.
    // Every one returns 1 with code 1.
    const Case cases[] = {
        {"heap 8", TOV_MEMORY_HEAP, 8, {1, 2}},
        {"heap -1", TOV_MEMORY_HEAP, -1, {1, 2}},
        {"read-only property", TOV_MEMORY_SIZE, 0, {1, 1}},
        {"unknown property", 99, 0, {1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tovMemorySetInt(c.property, c.value), 1);
        EXPECT_EQ(error(), c.error);
        EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_HEAP), 7);
    }
    // Gets of these ids return -1 and raise code 1 at priority 1.
    const int32_t badGets[] = {-1, 6, 1000};
    for (int32_t property : badGets) {
        EXPECT_EQ(tovMemoryGetInt(property), -1);
        EXPECT_EQ(error(), std::make_pair(1, 1));
    }
}

TEST_F(Memory, ReallocResizesTheBlockInItsOwnHeap) {
    // Heap 1 is a normal heap and heap 2 a stack allocator, so the resizes below cross from one
    // kind to the other.
    start({{"TOV/MemSize1", "16384"},
           {"TOV/MemSize2", "16384"},
           {"TOV/MemFlags2", "USE_STACK_ALLOCATOR"}});
    use(1);
    auto *normal = static_cast<char *>(tovMallocBase(100));
    use(2);
    auto *stacked = static_cast<char *>(tovMallocBase(100));
    std::memset(normal, 'n', 100);
    std::memset(stacked, 's', 100);
    // Heap 2's used bytes are read while it is current; heap 1's are read next.
    const int32_t stackUsed = tovMemoryGetInt(TOV_MEMORY_USED);
    use(1);
    const int32_t normalUsed = tovMemoryGetInt(TOV_MEMORY_USED);

    use(2); // the normal block, resized while heap 2 is current
    // The block belongs to heap 1 while heap 2 is current. The resize follows the block, so heap
    // 2's used bytes don't change and heap 1 grows by roughly the 4900 extra bytes, more than
    // 4800.
    auto *grown = static_cast<char *>(tovReallocBase(normal, 5000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[99], 'n');
    EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_USED), stackUsed);
    use(1);
    EXPECT_GT(tovMemoryGetInt(TOV_MEMORY_USED), normalUsed + 4800);

    // the stack block, resized while heap 1 is current
    auto *moved = static_cast<char *>(tovReallocBase(stacked, 3000));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved[99], 's');
    use(2);
    EXPECT_GT(tovMemoryGetInt(TOV_MEMORY_USED), stackUsed + 2800);

    // a failed resize keeps the block and reports the block's heap
    use(1);
    g_messages.clear();
    // 20000 bytes exceed heap 2's whole 16384. The message names heap 2, the block's heap, with
    // its free and LFB figures, which are read below after switching to it.
    EXPECT_EQ(tovReallocBase(moved, 20000), nullptr);
    EXPECT_EQ(error(), std::make_pair(1001, 2));
    use(2);
    Messages expected = {format("tov tovReallocBase failed on heap 2 allocating 20000 bytes (%d "
                                "free, %d LFB)",
                                tovMemoryGetInt(TOV_MEMORY_FREE),
                                tovMemoryGetInt(TOV_MEMORY_LARGEST_FREE))};
    EXPECT_EQ(g_messages, expected);
    EXPECT_EQ(moved[99], 's');
    // A size of -1 fails and leaves the block's contents as they were.
    EXPECT_EQ(tovReallocBase(grown, -1), nullptr);
    EXPECT_EQ(error(), std::make_pair(1001, 2));
    EXPECT_EQ(grown[99], 'n');
}

// ---- The stack allocator.

TEST_F(Memory, StackAllocatorTakesMemoryBackOnlyFromTheTop) {
    struct Case {
        const char *name;
        std::vector<int32_t> sizes;
        std::vector<int> frees;               // block indices, in order
        std::vector<int> usedBlocksAfterFree; // blocks from the bottom still counted as used
    };
    // Each row's usedBlocksAfterFree indexes usedBelow. In "second to last, then last": freeing
    // block 1 leaves it under block 2, so used stays at usedBelow[3]; freeing block 2 then takes
    // back both, down to usedBelow[1]; freeing block 0 reaches 0. In "double free", the repeated
    // frees of block 1 change nothing.
    const Case cases[] = {
        {"second to last, then last", {100, 200, 300}, {1, 2, 0}, {3, 1, 0}},
        {"top down", {100, 200, 300}, {2, 1, 0}, {2, 1, 0}},
        {"bottom up", {100, 200, 300}, {0, 1, 2}, {3, 3, 0}},
        // Odd sizes must not read as freed blocks.
        {"odd sizes", {5, 7, 1}, {2, 1, 0}, {2, 1, 0}},
        {"odd size below the freed top", {5, 7}, {1}, {1}},
        // A double free, also of a block already taken back, changes nothing.
        {"double free", {100, 200, 300}, {1, 1, 2, 1, 0}, {3, 3, 1, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start({{"TOV/MemSize5", "8192"}, {"TOV/MemFlags5", "USE_STACK_ALLOCATOR"}});
        use(5);
        std::vector<void *> blocks;
        // usedBelow[n] is the used count after the first n allocations, so usedBelow[0] is the
        // empty heap.
        std::vector<int32_t> usedBelow = {0}; // used bytes with the first n blocks
        for (int32_t size : c.sizes) {
            blocks.push_back(tovMallocBase(size));
            ASSERT_NE(blocks.back(), nullptr);
            // Each stack block starts on a 16-byte boundary, including blocks of odd size.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks.back()) % 16, 0u);
            usedBelow.push_back(tovMemoryGetInt(TOV_MEMORY_USED));
        }
        for (size_t i = 0; i < c.frees.size(); ++i) {
            // Frees go by index, so a double free passes the same pointer twice.
            tovFreeBase(blocks[c.frees[i]]);
            EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_USED), usedBelow[c.usedBlocksAfterFree[i]])
                << "after free " << i;
        }
        // None of these frees produces a message, double frees included.
        EXPECT_TRUE(g_messages.empty());
        tovMemoryTerminate();
    }
}

TEST_F(Memory, StackAllocatorEmptyBlocksUpToThePoolEnd) {
    // Empty blocks fill a 64-byte pool; each one still takes room for its bookkeeping, so the loop
    // stops after a handful.
    start({{"TOV/MemSize5", "64"}, {"TOV/MemFlags5", "USE_STACK_ALLOCATOR"}});
    use(5);
    std::vector<void *> blocks;
    while (void *block = tovMallocBase(0))
        blocks.push_back(block);
    ASSERT_FALSE(blocks.empty());
    // Frees run in allocation order, bottom up. Nothing comes back until the top block goes, and
    // that takes back every freed block below it, so used ends at 0.
    for (void *block : blocks)
        tovFreeBase(block);
    EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_USED), 0);
    EXPECT_EQ(g_messages.size(), 1u); // the exhaustion that ended the loop
}

TEST_F(Memory, StackAllocatorResize) {
    start({{"TOV/MemSize5", "8192"}, {"TOV/MemFlags5", "USE_STACK_ALLOCATOR"}});
    use(5);
    // Two blocks, so that first sits under last and only last is at the top.
    auto *first = static_cast<char *>(tovMallocBase(100));
    auto *last = static_cast<char *>(tovMallocBase(100));
    std::memset(first, 'f', 100);
    std::memset(last, 'l', 100);
    int32_t used = tovMemoryGetInt(TOV_MEMORY_USED);
    // Shrinking stays in place and gives nothing back.
    EXPECT_EQ(tovReallocBase(last, 10), last);
    EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_USED), used);
    // The last block grows in place.
    EXPECT_EQ(tovReallocBase(last, 1000), last);
    EXPECT_EQ(last[9], 'l');
    used = tovMemoryGetInt(TOV_MEMORY_USED);
    // Any other block moves to the top; the old one is freed (and comes back with the top).
    auto *moved = static_cast<char *>(tovReallocBase(first, 500));
    ASSERT_NE(moved, nullptr);
    EXPECT_GT(moved, last);
    EXPECT_EQ(moved[99], 'f');
    // Freeing the moved top block takes it back, but first stays counted because last still sits
    // above it; used returns to the figure read before the move.
    tovFreeBase(moved);
    EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_USED), used);
    // No room: the block stays.
    EXPECT_EQ(tovReallocBase(last, 9000), nullptr);
    EXPECT_EQ(error(), std::make_pair(1001, 2));
    EXPECT_EQ(last[0], 'l');
    // A freed block is no block.
    tovFreeBase(last);
    g_messages.clear();
    // last was the top, so its free took it back; the pointer is now unknown and raises code 1000
    // with an invalid-pointer message.
    EXPECT_EQ(tovReallocBase(last, 10), nullptr);
    EXPECT_EQ(error(), std::make_pair(1000, 2));
    EXPECT_EQ(g_messages, Messages{format("Invalid pointer %p passed to tovReallocBase", last)});
}

// ---- Heap states.

TEST_F(Memory, HeapCreateAndDestroyFollowTheHeapState) {
    // Heap 1 is a normal 4096-byte heap; heap 6 is OS_DIRECT with no size, so it has no pool.
    start({{"TOV/MemSize1", "4096"}, {"TOV/MemFlags6", "OS_DIRECT"}});
    void *held = nullptr;
    struct Step {
        const char *name;
        std::function<int32_t()> call;
        int32_t result;
        std::pair<int32_t, int32_t> error;
        Messages messages; // "%d" stands for the current heap's used bytes
    };
    // The steps run in order and share heap state and held. Numbers 8 and -1 give code 1 at
    // priority 2. A call that doesn't fit the heap's state gives code 1002: creating an existing
    // heap (priority 1), or destroying, addressing or allocating in a heap that is missing or
    // OS_DIRECT. Creating the OS_DIRECT heap succeeds. The unchecked destroy succeeds although
    // held is still live.
    const Step steps[] = {
        {"create heap 8", [] { return tovMemoryHeapCreate(8); }, 1, {1, 2}, {}},
        {"create heap -1", [] { return tovMemoryHeapCreate(-1); }, 1, {1, 2}, {}},
        {"create an existing heap", [] { return tovMemoryHeapCreate(1); }, 1, {1002, 1}, {}},
        {"destroy heap 8", [] { return tovMemoryHeapDestroy(8, 0); }, 1, {1, 2}, {}},
        {"destroy a heap never created",
         [] { return tovMemoryHeapDestroy(3, 0); },
         1,
         {1002, 2},
         {}},
        {"destroy an OS_DIRECT heap", [] { return tovMemoryHeapDestroy(6, 0); }, 1, {1002, 2}, {}},
        {"create an OS_DIRECT heap", [] { return tovMemoryHeapCreate(6); }, 0, {0, 2}, {}},
        {"allocate",
         [&] {
             // Heap 1 stays current for every later step, so "%d" in the messages is heap 1's used
             // bytes.
             tovMemorySetInt(TOV_MEMORY_HEAP, 1);
             held = tovMallocBase(1000);
             return held ? 0 : 1;
         },
         0,
         {0, 2},
         {}},
        {"destroy a heap in use, checked",
         [] { return tovMemoryHeapDestroy(1, 1); },
         1,
         {1002, 2},
         {"Attempt to destroy non-empty heap 1 (%d bytes used)"}},
        {"free", [&] { return tovFreeBase(held), 0; }, 0, {0, 2}, {}},
        {"destroy an empty heap, checked",
         [] { return tovMemoryHeapDestroy(1, 1); },
         0,
         {0, 2},
         {}},
        {"flags after destruction",
         [] { return tovMemoryGetInt(TOV_MEMORY_FLAGS); },
         4,
         {0, 2},
         {}},
        {"address of a destroyed heap",
         [] { return tovMemoryHeapAddress(1) ? 0 : 1; },
         1,
         {1002, 2},
         {}},
        {"allocate in a destroyed heap",
         [] { return tovMallocBase(16) ? 0 : 1; },
         1,
         {1002, 2},
         {"tovMallocBase [16 bytes] failed because heap 1 is not created"}},
        {"destroy it again", [] { return tovMemoryHeapDestroy(1, 0); }, 1, {1002, 2}, {}},
        {"create it again", [] { return tovMemoryHeapCreate(1); }, 0, {0, 2}, {}},
        {"allocate once more",
         [&] {
             held = tovMallocBase(1000);
             return held ? 0 : 1;
         },
         0,
         {0, 2},
         {}},
        {"destroy a heap in use, unchecked",
         [] { return tovMemoryHeapDestroy(1, 0); },
         0,
         {0, 2},
         {}},
        {"address of heap 8", [] { return tovMemoryHeapAddress(8) ? 0 : 1; }, 1, {1, 2}, {}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.call(), step.result);
        // error() clears the code after each step, so no step inherits a code. The priority is
        // compared only when a code is expected.
        EXPECT_EQ(error().first, step.error.first);
        if (step.error.first) {
            EXPECT_EQ(priority(), step.error.second);
        }
        Messages expected;
        for (const std::string &text : step.messages)
            expected.push_back(format(text.c_str(), tovMemoryGetInt(TOV_MEMORY_USED)));
        EXPECT_EQ(g_messages, expected);
        g_messages.clear();
    }
}

TEST_F(Memory, HeapCreateFailureReportsAndSetsTheFlag) {
    struct Case {
        const char *flags;
        bool message;
    };
    const Case cases[] = {{"INACTIVE", true}, {"INACTIVE|NO_MSG_ON_FAIL", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        // Heap 1 is INACTIVE, so start builds nothing; the 100000-byte heap is asked for only by
        // the explicit create, which failFrom refuses.
        start({{"TOV/MemSize1", "100000"}, {"TOV/MemFlags1", c.flags}});
        g_faults.failFrom = 100000;
        EXPECT_EQ(tovMemoryHeapCreate(1), 1);
        EXPECT_EQ(error(), std::make_pair(1001, 2));
        EXPECT_TRUE(tov::memory::outOfMemory());
        // NO_MSG_ON_FAIL silences the message, but the code and the flag stay.
        ASSERT_EQ(g_messages.size(), c.message ? 1u : 0u);
        if (c.message) {
            // The figure is the memory the OS has free, in bytes: it can't be fixed here.
            long long freeBytes = 0;
            // sscanf returns 1 only if the whole fixed prefix matched and the number was read.
            EXPECT_EQ(std::sscanf(g_messages[0].c_str(),
                                  "Out of system memory creating game heap 1 [100000 bytes] "
                                  "(%lld bytes free)",
                                  &freeBytes),
                      1)
                << g_messages[0];
            EXPECT_GT(freeBytes, 0);
        }
        // Faults, flag and module are reset before the next case.
        g_faults = Faults{};
        tov::memory::clearOutOfMemory();
        tovMemoryTerminate();
        g_messages.clear();
    }
}

// ---- Heaps that go straight to the OS, and blocks of no heap.

TEST_F(Memory, OsDirectHeapUsesTheOs) {
    start({{"TOV/MemFlags6", "OS_DIRECT"}, {"TOV/MemSize6", "0"}});
    // With no pool the heap has no address, so asking for it raises code 1002 while the heap can
    // still be used.
    EXPECT_EQ(tovMemoryHeapAddress(6), nullptr);
    EXPECT_EQ(error(), std::make_pair(1002, 2));
    use(6);
    auto *block = static_cast<char *>(tovMallocBase(100));
    ASSERT_NE(block, nullptr);
    std::memset(block, 'o', 100);
    // Growing to 100000 bytes goes to the OS and keeps the first 100 bytes.
    auto *grown = static_cast<char *>(tovReallocBase(block, 100000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[99], 'o');
    // An OS_DIRECT heap reports 0 for free, used and largest free.
    EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_FREE), 0);
    EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_USED), 0);
    EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_LARGEST_FREE), 0);
    // Only while the OS_DIRECT heap is current is a block of no heap resized by the OS.
    use(0);
    // With heap 0 current, the OS block belongs to no pool and is refused.
    EXPECT_EQ(tovReallocBase(grown, 10), nullptr);
    EXPECT_EQ(error(), std::make_pair(1000, 2));
    EXPECT_EQ(g_messages, Messages{format("Invalid pointer %p passed to tovReallocBase", grown)});
    g_messages.clear();
    // Freed by the OS whatever the current heap; the leak check sees it go.
    tovFreeBase(grown);
    EXPECT_TRUE(g_messages.empty());

    use(6);
    // failFrom 1000 refuses the 5000-byte request but lets the 10-byte one below through.
    g_faults.failFrom = 1000;
    EXPECT_EQ(tovMallocBase(5000), nullptr);
    EXPECT_EQ(error(), std::make_pair(1001, 2));
    EXPECT_TRUE(tov::memory::outOfMemory());
    // Two messages: the OS layer's first, then the heap's, which for an OS_DIRECT heap quotes 0
    // available and MemSize6 as "0".
    Messages expected = {"Out of memory in tovMallocOS allocating 5000 bytes",
                         "Heap 6 out of memory. Allocating 5000 bytes but only 0 available (0 "
                         "LFB). \nIncrease icf setting [TOV] MemSize6 (current value is 0)."};
    EXPECT_EQ(g_messages, expected);
    g_messages.clear();
    void *small = tovMallocBase(10);
    EXPECT_EQ(tovReallocBase(small, 5000), nullptr);
    expected = {"Out of memory in tovReallocOS allocating 5000 bytes",
                "tov tovReallocBase failed on heap 6 allocating 5000 bytes (0 free, 0 LFB)"};
    EXPECT_EQ(g_messages, expected);
    EXPECT_EQ(error(), std::make_pair(1001, 2));
    tovFreeBase(small);
}

TEST_F(Memory, BlocksOfNoHeapAreRefused) {
    struct Case {
        const char *name;
        Settings settings;
        bool reallocMessage;
    };
    // MemNoMsgOnFail silences the resize message, while the free message stays.
    const Case cases[] = {
        {"messages", {}, true},
        {"MemNoMsgOnFail silences the resize only", {{"TOV/MemNoMsgOnFail", "1"}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.settings);
        int local = 0;
        auto *block = static_cast<char *>(tovMallocBase(3000));
        tovFreeBase(tovMallocBase(40)); // a freed fast-bin block
        // freed is memory the heap handed out and took back, so it must read as foreign too.
        void *freed = tovMallocBase(2000);
        tovFreeBase(freed);
        const int32_t used = tovMemoryGetInt(TOV_MEMORY_USED);
        // The candidates are a stack address outside every heap, a pointer 16 bytes into a live
        // block, a misaligned pointer 1 byte in, and a freed block.
        void *foreign[] = {&local, block + 16, block + 1, freed};
        for (void *pointer : foreign) {
            SCOPED_TRACE(pointer);
            EXPECT_EQ(tovReallocBase(pointer, 10), nullptr);
            // The resize raises code 1000 at priority 2; the free below only reports and leaves no
            // code.
            EXPECT_EQ(error(), std::make_pair(1000, 2));
            tovFreeBase(pointer);
            EXPECT_EQ(error().first, 0);
            Messages expected;
            if (c.reallocMessage)
                expected.push_back(format("Invalid pointer %p passed to tovReallocBase", pointer));
            expected.push_back(format("Invalid pointer %p passed to tovFreeBase", pointer));
            EXPECT_EQ(g_messages, expected);
            g_messages.clear();
            // Used bytes are unchanged: neither call touched the heap.
            EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_USED), used);
        }
        tovFreeBase(block);
        // The checked destroy of heap 0 succeeds only on an empty heap, showing that block's free
        // took back everything left.
        EXPECT_EQ(tovMemoryHeapDestroy(0, 1), 0);
        tovMemoryTerminate();
    }
}

// ---- The memory manager.

int g_managerCalls;
// Each counting function bumps the counter and then forwards to the base function, using the comma
// operator.
void *countingAllocate(int32_t size) {
    return ++g_managerCalls, tovMallocBase(size);
}
void *countingResize(void *block, int32_t size) {
    return ++g_managerCalls, tovReallocBase(block, size);
}
void countingFree(void *block) {
    ++g_managerCalls, tovFreeBase(block);
}

TEST_F(Memory, ManagerCallsNeedTheModule) {
    // Before tovMemoryInit only bootstrap has run, so each manager call fails with code 5 at
    // priority 1, free included.
    EXPECT_EQ(tovMalloc(16), nullptr);
    EXPECT_EQ(error(), std::make_pair(5, 1));
    int local;
    EXPECT_EQ(tovRealloc(&local, 16), nullptr);
    EXPECT_EQ(error(), std::make_pair(5, 1));
    tovFree(&local);
    EXPECT_EQ(error(), std::make_pair(5, 1));
}

TEST_F(Memory, ManagerIsPerThreadAndReplaceable) {
    start();
    tovUserMemMgr manager;
    ASSERT_EQ(tovMemoryGetUserMemMgr(&manager), 0);
    // The default manager is the three base functions themselves.
    EXPECT_EQ(manager.allocate, tovMallocBase);
    EXPECT_EQ(manager.resize, tovReallocBase);
    EXPECT_EQ(manager.free, tovFreeBase);
    // The default manager allocates in the current heap.
    use(7);
    auto *block = static_cast<char *>(tovMalloc(100));
    ASSERT_NE(block, nullptr);
    // The 100-byte block comes from heap 7's 51200 bytes, and free drops below 51100 once its
    // bookkeeping is counted.
    EXPECT_LT(tovMemoryGetInt(TOV_MEMORY_FREE), 51200 - 100);
    block = static_cast<char *>(tovRealloc(block, 200));
    ASSERT_NE(block, nullptr);
    tovFree(block);

    const tovUserMemMgr counting = {countingAllocate, countingResize, countingFree};
    const tovUserMemMgr partial[] = {{nullptr, countingResize, countingFree},
                                     {countingAllocate, nullptr, countingFree},
                                     {countingAllocate, countingResize, nullptr}};
    // A manager missing any one function is refused with code 1 at priority 2.
    for (const tovUserMemMgr &bad : partial) {
        EXPECT_EQ(tovMemorySetUserMemMgr(&bad), 1);
        EXPECT_EQ(error(), std::make_pair(1, 2));
    }
    ASSERT_EQ(tovMemorySetUserMemMgr(&counting), 0);
    g_managerCalls = 0;
    void *mine = tovMalloc(10);
    mine = tovRealloc(mine, 20);
    tovFree(mine);
    tovFree(nullptr);
    // Four calls give a count of 3, which leaves out the free of null.
    EXPECT_EQ(g_managerCalls, 3);
    ASSERT_EQ(tovMemoryGetUserMemMgr(&manager), 0);
    EXPECT_EQ(manager.allocate, countingAllocate);
    // A null out-pointer is refused with code 1 at priority 2.
    EXPECT_EQ(tovMemoryGetUserMemMgr(nullptr), 1);
    EXPECT_EQ(error(), std::make_pair(1, 2));

    // Another thread has its own record: heap 0 and the default manager.
    std::thread([] {
        // The new thread needs its own memory record before any memory call.
        ASSERT_EQ(tovMemoryInitTLS(), 0);
        tovUserMemMgr theirs;
        ASSERT_EQ(tovMemoryGetUserMemMgr(&theirs), 0);
        EXPECT_EQ(theirs.allocate, tovMallocBase);
        EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_HEAP), 0);
        tovMemoryTermTLS();
        // TermTLS on an already ended record must complete without effect here.
        tovMemoryTermTLS();
    }).join();

    // Passing null restores the default manager; this thread's heap stays 7, untouched by the
    // other thread's record.
    ASSERT_EQ(tovMemorySetUserMemMgr(nullptr), 0);
    ASSERT_EQ(tovMemoryGetUserMemMgr(&manager), 0);
    EXPECT_EQ(manager.free, tovFreeBase);
    EXPECT_EQ(tovMemoryGetInt(TOV_MEMORY_HEAP), 7);
}

uint8_t g_inYieldSeen;
void *yieldWatchingAllocate(int32_t size) {
    // Records the yield flag as the game's allocate function sees it.
    g_inYieldSeen = tovDeviceGetTLSRecord()->inYield;
    return tovMallocBase(size);
}

TEST_F(Memory, ManagerRunsAsAGameCallbackAndTheDefaultOneThroughVeneers) {
    start();
    // The game-call bracket hides the caller's yield from the game function and restores it.
    const tovUserMemMgr watching = {yieldWatchingAllocate, countingResize, countingFree};
    ASSERT_EQ(tovMemorySetUserMemMgr(&watching), 0);
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    // inYield is set as though the caller were yielding; it must read 0 inside the callback and 1
    // again afterwards.
    record->inYield = 1;
    g_inYieldSeen = 9;
    void *block = tovMalloc(8);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(g_inYieldSeen, 0);
    EXPECT_EQ(record->inYield, 1);
    // Cleared so that the free and later calls run outside a yield.
    record->inYield = 0;
    tovFree(block);

    // With stack switching on, the default manager hands out veneers: a word result, the full
    // path, with the global lock.
    tov::stackswitch::applySettings({});
    ASSERT_EQ(tovMemorySetUserMemMgr(nullptr), 0);
    tovUserMemMgr manager;
    ASSERT_EQ(tovMemoryGetUserMemMgr(&manager), 0);
    // The thunk address is fetched before stack switching is terminated; the comparisons below are
    // made afterwards.
    void *const expectedTrampoline = tovStackSwitchGetThunkAddress(1, 8, 0, 0);
    tovStackSwitchTerminate();
    const std::pair<void *, void *> veneers[] = {
        {reinterpret_cast<void *>(manager.allocate), reinterpret_cast<void *>(tovMallocBase)},
        {reinterpret_cast<void *>(manager.resize), reinterpret_cast<void *>(tovReallocBase)},
        {reinterpret_cast<void *>(manager.free), reinterpret_cast<void *>(tovFreeBase)},
    };
    // Each manager function is looked up in the veneer table. Its index selects the glue entry,
    // whose target must be the matching base function and whose trampoline must be the one fetched
    // above.
    for (const auto &[veneer, target] : veneers) {
        int k = 0;
        while (k < TOV_VENEER_COUNT && g_iPhoneVeneers[k] != veneer)
            ++k;
        ASSERT_LT(k, TOV_VENEER_COUNT) << "not a veneer";
        EXPECT_EQ(g_iPhoneGlue2[k].target, target);
        EXPECT_EQ(g_iPhoneGlue2[k].trampoline, expectedTrampoline);
    }
}

// ---- The loader heap.

TEST_F(Memory, LoaderHeapGrowsAndHandsOutZeroedBlocks) {
    // The second round reuses memory freed in the first, which must be zeroed again.
    for (int round = 0; round < 2; ++round) {
        std::vector<unsigned char *> blocks;
        // 100 blocks of 1000 bytes exceed the loader's 30000-byte total seen in
        // LoaderHeapOutOfMemory, so later blocks come from extra blocks.
        for (int i = 0; i < 100; ++i) {
            auto *block = static_cast<unsigned char *>(tovMallocLoader(1000));
            ASSERT_NE(block, nullptr);
            for (int j = 0; j < 1000; ++j)
                ASSERT_EQ(block[j], 0) << "round " << round;
            // Filling with 0xFF makes any block handed out again without zeroing show up in round
            // two.
            std::memset(block, 0xFF, 1000);
            blocks.push_back(block);
        }
        // Blocks in extra blocks resize and free like the others.
        for (auto *&block : blocks) {
            // Growing to 1500 bytes keeps the first 1000.
            auto *moved = static_cast<unsigned char *>(tovReallocLoader(block, 1500));
            ASSERT_NE(moved, nullptr);
            EXPECT_EQ(moved[999], 0xFF);
            block = moved;
        }
        for (auto *block : blocks)
            tovFreeLoader(block);
    }
    int local;
    // Unknown and null pointers make the resize return null and are ignored by free, all without
    // messages, as the check at the end shows.
    EXPECT_EQ(tovReallocLoader(&local, 10), nullptr);
    EXPECT_EQ(tovReallocLoader(nullptr, 10), nullptr);
    tovFreeLoader(&local);
    tovFreeLoader(nullptr);
    // A freed block is no block either.
    void *block = tovMallocLoader(100);
    tovFreeLoader(block);
    // A freed pointer is refused in the same way, and freeing it a second time is silent.
    EXPECT_EQ(tovReallocLoader(block, 10), nullptr);
    tovFreeLoader(block);
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(Memory, LoaderHeapOutOfMemory) {
    void *block = tovMallocLoader(100);
    std::memset(block, 'x', 100);
    // failFrom 40000 refuses the extra OS block that a 40000-byte request needs; the 100-byte
    // block was taken before.
    g_faults.failFrom = 40000;
    EXPECT_EQ(tovMallocLoader(40000), nullptr);
    EXPECT_TRUE(tov::memory::outOfMemory());
    // Two messages: the OS layer's, then the loader's with the request and its 30000-byte total.
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0].rfind("Out of memory in tovMallocOS allocating ", 0), 0u);
    EXPECT_EQ(g_messages[1],
              "Internal out of memory in tov loader heap [alloc size = 40000] [total=30000]");
    g_messages.clear();
    EXPECT_EQ(tovReallocLoader(block, 40000), nullptr);
    ASSERT_EQ(g_messages.size(), 2u);
    // The resize message carries no total.
    EXPECT_EQ(g_messages[1], "Internal out of memory in tov loader heap [alloc size = 40000]");
    // The block keeps its contents after the failed resize.
    EXPECT_EQ(static_cast<char *>(block)[99], 'x');
    tovFreeLoader(block);

    // Without its OS block the loader heap can't start.
    tovMemoryFinalise();
    g_faults.failFrom = 30000;
    EXPECT_EQ(tovMemoryBootstrap(), 1);
    g_faults = Faults{};
    EXPECT_EQ(tovMemoryBootstrap(), 0);
    // Bootstrap on a running loader heap also returns 0.
    EXPECT_EQ(tovMemoryBootstrap(), 0);
}

TEST_F(Memory, LoaderHeapServesSeveralThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // Each thread seeds with its index, giving sequences that repeat from run to run and
            // differ between threads.
            std::mt19937 random(static_cast<unsigned>(t));
            std::vector<std::pair<unsigned char *, size_t>> blocks;
            for (int step = 0; step < 3000; ++step) {
                if (blocks.empty() || random() % 2) {
                    size_t size = 1 + random() % 600;
                    auto *block = static_cast<unsigned char *>(tovMallocLoader(size));
                    ASSERT_NE(block, nullptr);
                    // Each thread fills its blocks with its own byte, t + 1, and checks them
                    // before freeing, so a block handed to two threads, or overwritten, would
                    // show.
                    std::memset(block, t + 1, size);
                    blocks.emplace_back(block, size);
                } else {
                    size_t index = random() % blocks.size();
                    auto [block, size] = blocks[index];
                    for (size_t i = 0; i < size; ++i)
                        ASSERT_EQ(block[i], t + 1);
                    tovFreeLoader(block);
                    blocks.erase(blocks.begin() + static_cast<long>(index));
                }
            }
            for (auto [block, size] : blocks)
                tovFreeLoader(block);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
}

// ---- OS allocations.

TEST_F(Memory, OsAllocationFailuresAlwaysSetTheFlag) {
    struct Case {
        const char *name;
        std::function<void *()> call;
        int report;
        const char *message;
    };
    // old is taken before each case's faults are set, so only the resize is refused.
    void *old = nullptr;
    const Case cases[] = {
        {"malloc, quiet", [] { return tovMallocOS(5000, 0); }, 0, nullptr},
        {"malloc", [] { return tovMallocOS(5000, 1); }, 1,
         "Out of memory in tovMallocOS allocating 5000 bytes"},
        {"zeroed, quiet", [] { return tovMallocOSZeroed(5000, 0); }, 0, nullptr},
        {"zeroed", [] { return tovMallocOSZeroed(5000, 1); }, 1,
         "Out of memory in tovMallocOS allocating 5000 bytes"},
        {"guarded", [] { return tovMallocOSGuarded(5000, "debugheap", 1, 0); }, 1,
         "Out of memory in tovMallocOS allocating 5000 bytes"},
        {"realloc, quiet", [&] { return tovReallocOS(old, 5000, 0); }, 0, nullptr},
        {"realloc", [&] { return tovReallocOS(old, 5000, 1); }, 1,
         "Out of memory in tovReallocOS allocating 5000 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        old = tovMallocOS(100, 1);
        // failFrom 5000 and failGuarded together refuse the request in every case, including the
        // guarded mapping.
        g_faults.failFrom = 5000;
        g_faults.failGuarded = true;
        EXPECT_EQ(c.call(), nullptr);
        // Every failure sets the out-of-memory flag, reported or not; report 0 only silences the
        // message.
        EXPECT_TRUE(tov::memory::outOfMemory());
        EXPECT_EQ(g_messages, c.message ? Messages{c.message} : Messages{});
        g_faults = Faults{};
        tov::memory::clearOutOfMemory();
        g_messages.clear();
        tovFreeOS(old);
    }
    // Zero bytes is a block, not a failure.
    void *empty = tovMallocOS(0, 1);
    EXPECT_NE(empty, nullptr);
    empty = tovReallocOS(empty, 0, 1);
    EXPECT_NE(empty, nullptr);
    tovFreeOS(empty);
    empty = tovMallocOSZeroed(0, 1);
    EXPECT_NE(empty, nullptr);
    tovFreeOS(empty);
    // Null passed to either free is accepted and leaves the flag clear.
    tovFreeOS(nullptr);
    tovFreeOSGuarded(nullptr);
    EXPECT_FALSE(tov::memory::outOfMemory());
}

TEST_F(Memory, GuardedBlockEndsAgainstAFaultingPage) {
    // The threadsafe style runs the dying statement in a fresh run of the test binary, which suits
    // a process that may hold threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const size_t sizes[] = {0, 16, 4096, 5000};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        auto *block = static_cast<volatile char *>(tovMallocOSGuarded(size, "debugheap", 1, 0));
        ASSERT_NE(block, nullptr);
        // Guarded blocks start on 16-byte boundaries, so the block's rounded end meets the
        // faulting page.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        for (size_t i = 0; i < size; ++i)
            block[i] = 1;
        // end rounds the size up to a multiple of 16: 0 stays 0, 16 stays 16, 4096 stays 4096 and
        // 5000 becomes 5008. The byte at end must fault.
        size_t end = (size + 15) & ~size_t{15};
        EXPECT_DEATH(block[end] = 1, "");
        // The cast drops volatile only to hand the pointer back.
        tovFreeOSGuarded(const_cast<char *>(block));
    }
}

// ---- Module globals registry.

TEST_F(Memory, GlobalsRegistryKeepsTheGlobalsOfARestartedModule) {
    int block[4] = {1, 2, 3, 4};
    int other[4] = {5, 6, 7, 8};
    struct Step {
        const char *name;
        std::function<int32_t()> call;
        int32_t result;
        int first; // block[0] afterwards
    };
    // tovInitGlobals returns 1 when it zeroes the area and marks the slot, and 0 when the slot is
    // already marked and the area is left alone. Slots 53 and -11 return 1 each, 2 together, and
    // leave block[0] at 0.
    const Step steps[] = {
        {"first registration zeroes", [&] { return tovInitGlobals(21, block, sizeof block); }, 1,
         0},
        {"mark", [&] { return block[0] = 9, 0; }, 0, 9},
        {"second registration keeps", [&] { return tovInitGlobals(21, block, sizeof block); }, 0,
         9},
        {"slots out of range mark nothing",
         [&] {
             block[0] = 9;
             return tovInitGlobals(53, block, sizeof block) + tovInitGlobals(-11, block, 4);
         },
         2, 0},
        {"slot 21 still marked",
         [&] {
             block[0] = 9;
             return tovInitGlobals(21, block, sizeof block);
         },
         0, 9},
        {"release zeroes and unmarks",
         [&] { return tovFreeGlobals(21, block, sizeof block), tovInitGlobals(21, other, 4); }, 1,
         0},
        {"clearing every mark",
         [&] {
             // Slot 0 with a null area clears every mark, so slot 21 registers afresh and zeroes
             // block.
             tovFreeGlobals(0, nullptr, 0);
             block[0] = 9;
             return tovInitGlobals(21, block, sizeof block);
         },
         1, 0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.call(), step.result);
        EXPECT_EQ(block[0], step.first);
    }
    EXPECT_EQ(other[0], 0);
    EXPECT_EQ(other[1], 6);
    tovFreeGlobals(21, block, sizeof block);
}

// ---- DebugHeap extension.

TEST_F(Memory, DebugHeapRegistersUnderTwoNames) {
    // One registration enters the same record contents under both names.
    tovDebugHeapRegisterExt();
    for (const char *name : {"tovDebugHeap", "tovExtDebugHeap"}) {
        SCOPED_TRACE(name);
        // Lookups go by the hash of the name, and the record's own name must still equal the name
        // looked up.
        const tovExtInfo *r = tovExtLookup(tov::ext::nameHash(name));
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->name, name);
        // The table holds two function words in order, and the record has no flag table, no init
        // or terminate, and no globals.
        EXPECT_EQ(r->tableSize, 2 * sizeof(tovWord));
        EXPECT_EQ(r->functionTable[0], reinterpret_cast<tovWord>(tovExtDebugHeap));
        EXPECT_EQ(r->functionTable[1], reinterpret_cast<tovWord>(tovExtDebugHeapSize));
        EXPECT_FALSE(r->flagTable || r->init || r->terminate);
        EXPECT_EQ(r->globalsSize, 0u);
    }
    tovExtTerminate();
}

TEST_F(Memory, DebugHeapIsOneBlockKeptUntilReleased) {
    // With no MemSizeDebug setting the size is 5242880.
    EXPECT_EQ(tovExtDebugHeapSize(), 5242880);
    configure({{"TOV/MemSizeDebug", "8192"}});
    // configure replaced the settings, and the size is read again on each call.
    EXPECT_EQ(tovExtDebugHeapSize(), 8192);
    // The debug heap comes from a guarded mapping, so failGuarded refuses it and two messages
    // follow.
    g_faults.failGuarded = true;
    EXPECT_EQ(tovExtDebugHeap(), nullptr);
    Messages expected = {
        "Out of memory in tovMallocOS allocating 8192 bytes",
        "Out of memory allocating 8192 bytes for debug heap. Debug heap is not available."};
    EXPECT_EQ(g_messages, expected);
    g_faults.failGuarded = false;
    auto *block = static_cast<char *>(tovExtDebugHeap());
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, 8192);
    // A second call returns the same block instead of mapping again.
    EXPECT_EQ(tovExtDebugHeap(), block);
    // Release drops the block, so the next call must map again; with MemSizeDebug at -1 it fails
    // and only the debug heap's message names the -1.
    tov::memory::debugHeapRelease();
    configure({{"TOV/MemSizeDebug", "-1"}});
    g_messages.clear();
    EXPECT_EQ(tovExtDebugHeap(), nullptr);
    EXPECT_EQ(g_messages, Messages{"Out of memory allocating -1 bytes for debug heap. Debug heap "
                                   "is not available."});
}

} // namespace
