// The Memory module: module globals, OS allocations, the loader heap, the game heaps 0 to 7
// with their settings, the stack allocator, the per-thread memory manager and the DebugHeap
// extension.
#include "memory/memory.h"

#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "callbacks/callbacks.h"
#include "config/config.h"
#include "debug/debug_module.h"
#include "device/device_properties.h"
#include "error/error.h"
#include "exports/exports.h"
#include "ext/ext.h"
#include "memory/heap_core.h"
#include "qa/qa.h"

namespace {

// Message texts.
constexpr char kMsgMallocOS[] = "Out of memory in tovMallocOS allocating %llu bytes";
constexpr char kMsgReallocOS[] = "Out of memory in tovReallocOS allocating %llu bytes";
constexpr char kMsgLoaderMalloc[] =
    "Internal out of memory in tov loader heap [alloc size = %llu] [total=%d]";
// Filled by tovMallocLoader, which passes kLoaderPoolBytes as total: the size of the first pool
// only, not of any extra blocks.
constexpr char kMsgLoaderRealloc[] =
    "Internal out of memory in tov loader heap [alloc size = %llu]";
constexpr char kMsgInvalidFlag[] = "Invalid flag %s in %s setting";
constexpr char kMsgHeapCreate[] =
    "Out of system memory creating game heap %d [%d bytes] (%lld bytes free)";
constexpr char kMsgNotCreated[] = "tovMallocBase [%d bytes] failed because heap %d is not created";
// Filled by heapOutOfMemory with the heap, the request, its free bytes, its largest free block,
// the key from sizeKey and the configured size; the counts pass through toInt, so out-of-range
// values show clamped.
constexpr char kMsgHeapOutOfMemory[] =
    "Heap %d out of memory. Allocating %d bytes but only %d available (%d LFB). \nIncrease icf "
    "setting [TOV] %s (current value is %d).";
constexpr char kMsgReallocBase[] =
    "tov tovReallocBase failed on heap %d allocating %d bytes (%d free, %d LFB)";
constexpr char kMsgInvalidRealloc[] = "Invalid pointer %p passed to tovReallocBase";
constexpr char kMsgInvalidFree[] = "Invalid pointer %p passed to tovFreeBase";
constexpr char kMsgDestroyNonEmpty[] = "Attempt to destroy non-empty heap %d (%d bytes used)";
constexpr char kMsgDebugHeap[] =
    "Out of memory allocating %d bytes for debug heap. Debug heap is not available.";

using tov::memory::HeapCore;

// Pools, stack headers and stack block sizes all follow the core heap's alignment, so every block
// a game heap hands out starts on a 16-byte boundary.
constexpr size_t kAlignment = HeapCore::kAlignment;
// Bytes of the loader heap's first pool; past it the loader heap takes extra blocks from the OS
// through growLoaderHeap.
constexpr size_t kLoaderPoolBytes = 30000;
// What must still be obtainable from the OS once the game heaps exist.
constexpr size_t kSpareBytes = 70000;
constexpr int32_t kDefaultHeap0Bytes = 3145728;
constexpr int32_t kDefaultHeap7Bytes = 51200;
constexpr int32_t kDefaultDebugHeapBytes = 5242880;
// INT32_MAX with its low two bits cleared, 2147483644: the largest size a setting can give that is
// a multiple of 4 and still fits int32_t.
constexpr int32_t kLargestHeapBytes = INT32_MAX & ~3;

enum : int32_t {
    kErrorBadArgument = TOV_ERROR_BAD_ARGUMENT,
    kErrorNotStarted = TOV_ERROR_NOT_INITIALISED,
    kErrorInvalidBlock = TOV_MEMORY_ERR_INVALID_BLOCK,
    kErrorOutOfMemory = TOV_MEMORY_ERR_OUT_OF_MEMORY,
    kErrorHeapState = TOV_MEMORY_ERR_HEAP_STATE,
};

// Rounds up to the next multiple of kAlignment: 4105 becomes 4112, while 4112 stays; used to find
// where a pool starts behind its state object.
char *alignUp(void *address) {
    auto value = (reinterpret_cast<uintptr_t>(address) + kAlignment - 1) & ~(kAlignment - 1);
    return reinterpret_cast<char *>(value);
}

// Clamps a 64-bit count into int32_t for messages and getters: 3000000000 becomes INT32_MAX
// instead of wrapping negative.
int32_t toInt(int64_t value) {
    return value > INT32_MAX   ? INT32_MAX
           : value < INT32_MIN ? INT32_MIN
                               : static_cast<int32_t>(value);
}

} // namespace

// Header in front of each stack-allocator block.
struct tovStackHeader {
    tovStackHeader *previous; // the block below, null for the first
    // A live block of 20 bytes holds 40 here and 41 once freed; the size survives the mark, so
    // resize can still read it.
    uint64_t word;            // the requested size shifted left by one; bit 0 marks it freed
};
static_assert(sizeof(tovStackHeader) == kAlignment, "blocks stay on the heap's alignment");

// A heap that hands out blocks from the bottom of its pool up and takes memory back only from
// the top: one header per block, no search.
struct tovStackAllocator {
    char *poolStart;
    size_t poolSize;
    // Everything from poolStart to top is headers and blocks, live or freed; release lowers it
    // only past freed blocks at the very top.
    char *top;            // the first free byte
    tovStackHeader *last; // the header of the most recent block

    // Bit 0 of tovStackHeader::word; the size sits above it.
    static constexpr uint64_t kFreed = 1;

    char *poolEnd() const { return poolStart + poolSize; }
    // A range test only: true for any byte inside the pool, live or not; callers that need a block
    // start go on to liveHeader.
    bool holds(const void *address) const {
        auto *byte = static_cast<const char *>(address);
        return byte >= poolStart && byte < poolEnd();
    }
    // An empty block still takes room, so that its address lies inside the pool.
    static uint64_t blockBytes(int32_t size) {
        // Header plus payload, rounded up to kAlignment: size 20 takes (20 + 16 + 15) & ~15 = 48
        // bytes, and size 0 is counted as 1 and takes 32.
        return (static_cast<uint64_t>(size ? size : 1) + sizeof(tovStackHeader) + kAlignment - 1) &
               ~uint64_t{kAlignment - 1};
    }

    // The header of a block of this pool that is handed out and not freed, or null.
    tovStackHeader *liveHeader(const void *block) const {
        // The header sits right in front of the block, so it must lie in the used part of the pool
        // and a whole number of alignment units from poolStart.
        auto *header = static_cast<const char *>(block) - sizeof(tovStackHeader);
        if (header < poolStart || header >= top || (header - poolStart) % kAlignment != 0)
            return nullptr;
        auto *record = reinterpret_cast<tovStackHeader *>(const_cast<char *>(header));
        // A freed block not yet popped still lies below top; this bit makes a second free or a
        // resize of it fail.
        if (record->word & kFreed)
            return nullptr;
        auto *previous = reinterpret_cast<char *>(record->previous);
        // Each header links to one lower in the pool, so a link outside [poolStart, header) shows
        // the bytes were never a header. Only this one header is read; the chain is not walked.
        if (previous && (previous < poolStart || previous >= header))
            return nullptr;
        return record;
    }

    // Pushes a block at top; a negative size or one that would pass poolEnd gives null and changes
    // nothing.
    void *allocate(int32_t size) {
        if (size < 0)
            return nullptr;
        uint64_t bytes = blockBytes(size);
        // Compared in 64 bits, so a large size cannot wrap the room test.
        if (bytes > static_cast<uint64_t>(poolEnd() - top))
            return nullptr;
        auto *header = reinterpret_cast<tovStackHeader *>(top);
        header->previous = last;
        // Records the size asked, not the rounded bytes; resize compares against it and copies
        // that many bytes when moving.
        header->word = static_cast<uint64_t>(size) << 1;
        last = header;
        top += bytes;
        return header + 1;
    }

    // Marks the block freed, then gives back every freed block at the top.
    void release(void *block) {
        // Anything that is not a live block of this pool, a second free included, is ignored
        // without a message.
        tovStackHeader *header = liveHeader(block);
        if (!header)
            return;
        header->word |= kFreed;
        // Pops freed blocks from the top down: with A, B, C allocated in that order, freeing B
        // gives nothing back; freeing C then lowers top to C's header and on to B's, stopping at
        // live A.
        while (last && (last->word & kFreed)) {
            top = reinterpret_cast<char *>(last);
            last = last->previous;
        }
    }

    // For a live block: shrinking keeps it in place, growing the last block uses the room above
    // it, anything else moves it to the top.
    void *resize(void *block, int32_t size) {
        // The caller must already have checked the block with liveHeader; this method trusts the
        // header it finds.
        if (size < 0)
            return nullptr;
        auto *header = static_cast<tovStackHeader *>(block) - 1;
        uint64_t old = header->word >> 1;
        // A shrink only rewrites the recorded size; top is not lowered, so the bytes behind it
        // stay taken until the block is freed and popped.
        if (static_cast<uint64_t>(size) <= old) {
            header->word = (static_cast<uint64_t>(size) << 1) | (header->word & kFreed);
            return block;
        }
        uint64_t bytes = blockBytes(size);
        auto *start = reinterpret_cast<char *>(header);
        // Growing in place needs the block to be the last one and its new total to fit between its
        // header and poolEnd; top then moves to its new end.
        if (header == last && bytes <= static_cast<uint64_t>(poolEnd() - start)) {
            header->word = static_cast<uint64_t>(size) << 1;
            top = start + bytes;
            return block;
        }
        // Moving copies the old recorded size, then marks the old block freed; if the allocation
        // fails the old block is left as it was.
        void *moved = allocate(size);
        if (!moved)
            return nullptr;
        QaMemcpy(moved, block, old);
        release(block);
        return moved;
    }
};

namespace {

// One per game heap; createHeap sets at most one of core and stack, and both stay null for an
// OS_DIRECT heap or one not created.
struct HeapRecord {
    int32_t size; // bytes, a multiple of 4
    // TOV_MEMORY_* bits read from MemFlags<n>, with INACTIVE cleared by createHeap and set again
    // by destroyHeap.
    uint32_t flags;
    // The OS block holding the state object and then the pool; destroyHeap gives back exactly
    // this.
    void *osBlock;
    HeapCore *core;           // a normal heap
    tovStackAllocator *stack; // a heap with USE_STACK_ALLOCATOR
};

// All Memory module state, cleared in one memset by tovFreeGlobals; registered under kGlobalsSlot
// when the loader heap is first set up.
struct tovMemoryGlobals {
    HeapCore *loaderHeap;
    void *loaderBlock;
    HeapRecord heaps[TOV_MEMORY_HEAP_COUNT];
    // Non-zero when MemNoMsgOnFail is set; at start it puts NO_MSG_ON_FAIL on every heap, and it
    // silences the invalid-realloc message.
    uint8_t noMsgOnFail;
    uint8_t outOfMemory; // written by OS allocations on any thread: reached atomically
    uint8_t started;
    // Sum of the sizes of heaps that got a pool from createHeap; OS_DIRECT heaps add nothing.
    int64_t totalHeapBytes;
};

tovMemoryGlobals g_tovMemoryGlobals;
tovMemoryGlobals &g = g_tovMemoryGlobals;

// Held for every loader-heap operation, and while the loader heap is set up or taken down.
pthread_mutex_t g_loaderHeapLock = PTHREAD_MUTEX_INITIALIZER;

// Per-thread record, allocated zeroed from the loader heap by tovMemoryInitTLS, so a new thread
// starts on heap 0 with no manager until the default is installed.
struct tovMemoryTLS {
    int32_t currentHeap;
    tovUserMemMgr manager;
};
// Null on threads that never ran tovMemoryInitTLS; the public calls check it and fail with
// kErrorNotStarted.
thread_local tovMemoryTLS *t_memory = nullptr;

// One bit per globals slot 0 to 31, set while that slot's globals are registered.
std::atomic<uint32_t> g_globalsMask{0};

// What the last start of the module could not have: a game heap, or the spare block that must
// be free beside them (heap kSpareBlock). Kept apart from the globals, which a failed start
// clears.
constexpr int32_t kNoFailure = -1;
// One past the last heap number, so it is never mistaken for a real heap in g_startFailure.
constexpr int32_t kSpareBlock = TOV_MEMORY_HEAP_COUNT;
int32_t g_startFailure = kNoFailure;
int32_t g_startFailureBytes;

// Taken once from the OS by tovExtDebugHeap and given back by debugHeapRelease.
void *g_debugHeapBlock = nullptr;

void setOutOfMemory() {
    // Stored through atomic_ref because OS allocations on other threads set the flag too.
    std::atomic_ref<uint8_t>(g.outOfMemory).store(1);
}

void recordError(int32_t code, int32_t priority) {
    tovErrorSet_internal(TOV_DEVICE_ID_MEMORY, code, priority);
}

// ---- Messages: shown as debug errors.

void showDebugError(const char *text) {
    // Passes the text as an argument rather than as the format, so a '%' in it is printed as it
    // stands.
    QaDebugErrorShow("%s", text);
}

// Swapped by setMessageSink; showMessage loads it with acquire to pair with that release store.
std::atomic<tov::memory::MessageSink> g_messageSink{showDebugError};

[[gnu::format(printf, 1, 2)]] void showMessage(const char *format, ...) {
    // Formats into a 512-byte stack buffer, then hands the finished text to the sink.
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    QaVsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    g_messageSink.load(std::memory_order_acquire)(text);
}

// ---- Settings. The lookups are the module's own: a missing setting is no error of the caller.

bool heapSettingString(const char *key, char *out) {
    tovInternalCallBegin();
    // Reads group TOV, section CORE; only a success result counts as found.
    bool found = tovConfigGetString2("TOV", "CORE", key, out) == TOV_RESULT_SUCCESS;
    tovInternalCallEnd();
    return found;
}

// The integer of group TOV, or fallback.
int32_t settingInt(const char *key, int32_t fallback) {
    tovInternalCallBegin();
    int32_t value = tovConfigGet(key, fallback);
    tovInternalCallEnd();
    return value;
}

// ---- Calls into game code. The manager's functions are game functions: they run on the
// game's stack with the global lock released. The default manager hands the game veneers of
// the base functions (a word result, the full path, with the global lock).

uint64_t invokeGameFunction(void *function, uintptr_t first, uintptr_t second) {
    // Forwards two arguments, fills the other three with zero and returns the function's result as
    // one word.
    return tovCallbacksInvoke(function, first, second, 0, 0, 0);
}

void *gameCallable(void *function) {
    // A callable address for function, built so game code can call it; a null result is treated as
    // failure by tovMemoryInstallDefault.
    return tovStackSwitchGetDynamicCallbackAddr(function, sizeof(tovWord), 0, 0);
}

// Memory the OS has free, in bytes (device property 30 is in kilobytes); -1 when it can't be
// asked.
long long systemFreeBytes() {
    // A negative property means unknown; otherwise kilobytes times 1024, so 2048 becomes 2097152.
    int32_t kilobytes = tovDeviceGetInt(TOV_DEVICE_FREE_MEMORY_KB);
    return kilobytes < 0 ? -1 : static_cast<long long>(kilobytes) * 1024;
}

uintptr_t sizeArgument(int32_t size) {
    // Sign-extends through intptr_t, so a size of -1 reaches the game function as -1 in a full
    // word, not as 4294967295.
    return static_cast<uintptr_t>(static_cast<intptr_t>(size));
}

// A direct OS block as it came; for none, the out-of-memory flag and, when report is non-zero,
// the message.
void *osBlockOrFailure(void *block, size_t size, int report) {
    if (!block) {
        setOutOfMemory();
        if (report)
            showMessage(kMsgMallocOS, static_cast<unsigned long long>(size));
    }
    return block;
}

// ---- The loader heap.

// Set by a failed extra block while the lock is held; reported once it is released, so that
// the message display may use the loader heap.
thread_local size_t t_growFailedBytes = 0;

// The loader heap's grow function, called from inside HeapCore while g_loaderHeapLock is held, so
// it shows no message itself and leaves the size for reportGrowFailure.
void *growLoaderHeap(size_t bytes) {
    void *block = tovMallocOS_platform(bytes);
    if (!block) {
        setOutOfMemory();
        t_growFailedBytes = bytes;
    }
    return block;
}

// Called after the lock is released; the count is thread-local, so each thread reports only its
// own failure, once, and then resets it.
void reportGrowFailure() {
    if (t_growFailedBytes) {
        showMessage(kMsgMallocOS, static_cast<unsigned long long>(t_growFailedBytes));
        t_growFailedBytes = 0;
    }
}

// The loader heap, set up when it does not exist yet. Called with the lock held.
HeapCore *loaderHeapLocked() {
    if (g.loaderHeap)
        return g.loaderHeap;
    // Registers and zeroes the module globals before any field is written; a slot already
    // registered is left as it is.
    tovInitGlobals(tov::memory::kGlobalsSlot, &g, sizeof g);
    // One OS block holds the HeapCore, up to kAlignment bytes of slack for alignUp, then the pool;
    // report 0 keeps an OS failure silent here.
    void *block = tovMallocOS(sizeof(HeapCore) + kAlignment + kLoaderPoolBytes, 0);
    // g.loaderHeap stays null on failure, so the next loader call tries again.
    if (!block)
        return nullptr;
    auto *heap = new (block) HeapCore;
    heap->init(alignUp(static_cast<char *>(block) + sizeof(HeapCore)), kLoaderPoolBytes,
               growLoaderHeap);
    // Keeps the OS block's own start, which tovMemoryFinalise frees after the extra blocks.
    g.loaderBlock = block;
    g.loaderHeap = heap;
    return heap;
}

// ---- The game heaps.

bool quiet(const HeapRecord &record) {
    return record.flags & TOV_MEMORY_NO_MSG_ON_FAIL;
}
bool hasState(const HeapRecord &record) {
    return record.core || record.stack;
}

int32_t currentHeap() {
    // Threads without a memory record use heap 0.
    return t_memory ? t_memory->currentHeap : 0;
}

int64_t freeBytes(const HeapRecord &record) {
    // A core heap's free bytes are its area less what is in use: free chunks, top and fast bins; a
    // stack heap's are the room above top.
    if (record.core) {
        tov::memory::HeapStats stats = record.core->stats();
        return static_cast<int64_t>(stats.areaBytes) - static_cast<int64_t>(stats.inUseBytes);
    }
    if (record.stack)
        return record.stack->poolEnd() - record.stack->top;
    return 0;
}

int64_t usedBytes(const HeapRecord &record) {
    // A core heap reports its configured size less its free bytes; a stack heap counts every byte
    // below top, freed blocks not yet popped included; a heap without state counts its whole size.
    if (record.core) {
        tov::memory::HeapStats stats = record.core->stats();
        return record.size + static_cast<int64_t>(stats.inUseBytes) -
               static_cast<int64_t>(stats.areaBytes);
    }
    if (record.stack)
        return record.stack->top - record.stack->poolStart;
    return record.size;
}

int64_t largestFreeBytes(const HeapRecord &record) {
    if (record.core)
        return static_cast<int64_t>(record.core->largestFree());
    if (record.stack) {
        // Blocks take whole alignment units, the header included.
        int64_t room = ((record.stack->poolEnd() - record.stack->top) &
                        ~static_cast<int64_t>(kAlignment - 1)) -
                       static_cast<int64_t>(sizeof(tovStackHeader));
        return room > 0 ? room : 0;
    }
    return 0;
}

// The setting that sizes a heap: "MemSize" for heap 0, "MemSize1" to "MemSize7" for the others.
void sizeKey(int32_t heap, char *key, size_t size) {
    // Heap 0 gives "MemSize", heap 3 "MemSize3"; callers pass 16-byte buffers.
    if (heap == 0)
        QaSnprintf(key, size, "MemSize");
    else
        QaSnprintf(key, size, "MemSize%d", heap);
}

// The size a heap has when its setting gives none above 0.
int32_t defaultHeapSize(int32_t heap) {
    // Heaps 1 to 6 default to 0, which leaves them uncreated at start unless a setting sizes them.
    return heap == 0 ? kDefaultHeap0Bytes : heap == 7 ? kDefaultHeap7Bytes : 0;
}

// The setting that gives a heap its size, group TOV else CORE: "MemSize<n>", and for heap 0 then
// "MemSize"; key gets the key it was read by (the last one when none holds a number). A negative
// size gives the heap its default.
tov::config::SizeSetting sizeSetting(int32_t heap, char *key, size_t keySize) {
    static const char *const kGroups[] = {"TOV", "CORE", nullptr};
    char numbered[16], plain[16];
    QaSnprintf(numbered, sizeof numbered, "MemSize%d", heap);
    sizeKey(heap, plain, sizeof plain);
    // Heap 0 is looked up as "MemSize0" and then "MemSize"; any other heap by its numbered key
    // alone, in group TOV before CORE.
    const char *const keys[] = {numbered, heap == 0 ? plain : nullptr, nullptr};
    tov::config::SizeSetting setting =
        tov::config::sizeSetting(kGroups, keys, defaultHeapSize(heap));
    // numbered and plain die on return and setting.key may point at one of them, so the key is
    // copied into the caller's buffer and the result repointed to it.
    QaSnprintf(key, keySize, "%s", setting.key);
    setting.key = key;
    return setting;
}

int32_t configuredSize(int32_t heap) {
    char key[16];
    // Rounds up to a multiple of 4 in 64 bits: 1001 becomes 1004, and INT32_MAX becomes 2147483648
    // without overflow, to be clamped below.
    int64_t size =
        (static_cast<int64_t>(sizeSetting(heap, key, sizeof key).size) + 3) & ~int64_t{3};
    if (size > kLargestHeapBytes)
        size = kLargestHeapBytes;
    // Zero and negative sizes take the default: -5 rounds to -4 and so falls back.
    if (size <= 0)
        return defaultHeapSize(heap);
    return static_cast<int32_t>(size);
}

// Words separated by ',' or '|'; blanks after a separator are skipped, blanks before one belong
// to the word.
uint32_t configuredFlags(int32_t heap) {
    static const struct {
        const char *name;
        uint32_t flag;
    } kFlags[] = {
        {"NO_MSG_ON_FAIL", TOV_MEMORY_NO_MSG_ON_FAIL},
        {"USE_STACK_ALLOCATOR", TOV_MEMORY_USE_STACK_ALLOCATOR},
        {"INACTIVE", TOV_MEMORY_INACTIVE},
        {"OS_DIRECT", TOV_MEMORY_OS_DIRECT},
    };
    char key[16];
    QaSnprintf(key, sizeof key, "MemFlags%d", heap);
    char text[256];
    if (!heapSettingString(key, text))
        return 0;
    // Terminates the text even when the lookup filled the whole buffer.
    text[255] = '\0';
    uint32_t flags = 0;
    char *position = text;
    for (;;) {
        // Blanks are skipped only at a word's start, so "INACTIVE ,OS_DIRECT" yields the word
        // "INACTIVE ", which matches no flag and is reported.
        while (*position == ' ' || *position == '\t')
            ++position;
        char *word = position;
        while (*position && *position != ',' && *position != '|')
            ++position;
        // Saved before being overwritten with the terminator, since it decides whether another
        // word follows.
        char separator = *position;
        *position = '\0';
        // Empty words, as in ",," or after a trailing separator, are skipped without a message.
        if (*word) {
            uint32_t flag = 0;
            for (const auto &known : kFlags)
                if (QaStrcmpi(word, known.name) == 0)
                    flag = known.flag;
            // An unknown word is reported with the key it came from, and the remaining words are
            // still read.
            if (flag)
                flags |= flag;
            else
                showMessage(kMsgInvalidFlag, word, key);
        }
        if (!separator)
            break;
        ++position;
    }
    return flags;
}

// Always returns null, so allocation paths return its result directly; the error is recorded even
// for a quiet heap.
void *heapOutOfMemory(int32_t heap, int32_t size) {
    recordError(kErrorOutOfMemory, 2);
    const HeapRecord &record = g.heaps[heap];
    if (!quiet(record)) {
        char key[16];
        sizeKey(heap, key, sizeof key);
        showMessage(kMsgHeapOutOfMemory, heap, size, toInt(freeBytes(record)),
                    toInt(largestFreeBytes(record)), key, record.size);
    }
    return nullptr;
}

// Like heapOutOfMemory, for resize failures; its message omits the size setting.
void *reallocFailed(int32_t heap, int32_t size) {
    recordError(kErrorOutOfMemory, 2);
    const HeapRecord &record = g.heaps[heap];
    if (!quiet(record))
        showMessage(kMsgReallocBase, heap, size, toInt(freeBytes(record)),
                    toInt(largestFreeBytes(record)));
    return nullptr;
}

void *invalidRealloc(void *block) {
    recordError(kErrorInvalidBlock, 2);
    // Gated by the global noMsgOnFail rather than a heap's flag, since a pointer of no heap has no
    // heap flags to read.
    if (!g.noMsgOnFail)
        showMessage(kMsgInvalidRealloc, block);
    return nullptr;
}

// showFailure is false during tovMemoryInit, so a start failure shows no message from here.
tovResult createHeap(int32_t heap, bool showFailure) {
    HeapRecord &record = g.heaps[heap];
    // A heap that already has a core or stack cannot be created again.
    if (hasState(record)) {
        recordError(kErrorHeapState, 1);
        return TOV_RESULT_ERROR;
    }
    // An OS_DIRECT heap gets no pool: its blocks come straight from the OS, so creating it only
    // marks it active.
    if (record.flags & TOV_MEMORY_OS_DIRECT) {
        record.flags &= ~TOV_MEMORY_INACTIVE;
        return TOV_RESULT_SUCCESS;
    }
    g.totalHeapBytes += record.size;
    bool stack = record.flags & TOV_MEMORY_USE_STACK_ALLOCATOR;
    size_t stateBytes = stack ? sizeof(tovStackAllocator) : sizeof(HeapCore);
    // A negative recorded size gives an empty pool rather than a huge size_t.
    size_t size = record.size > 0 ? static_cast<size_t>(record.size) : 0;
    // Zeroed lazily by the OS, so that a large heap costs no time until it is used.
    void *block = tov::memory::osAllocator().allocateZeroed(stateBytes + kAlignment + size);
    if (!block) {
        setOutOfMemory();
        if (showFailure && !quiet(record))
            showMessage(kMsgHeapCreate, heap, record.size, systemFreeBytes());
        recordError(kErrorOutOfMemory, 2);
        return TOV_RESULT_ERROR;
    }
    // Same layout as the loader heap: state object, alignment slack, pool.
    char *pool = alignUp(static_cast<char *>(block) + stateBytes);
    if (stack) {
        // The stack allocator gets the full size and starts empty: top at the pool start and no
        // last header.
        record.stack = new (block) tovStackAllocator{pool, size, pool, nullptr};
    } else {
        record.core = new (block) HeapCore;
        // The core gets the size rounded down to kAlignment, 1004 becoming 992, and no grow
        // function, so a game heap never grows past its pool.
        record.core->init(pool, size & ~(kAlignment - 1), nullptr);
    }
    record.osBlock = block;
    record.flags &= ~TOV_MEMORY_INACTIVE;
    return TOV_RESULT_SUCCESS;
}

void destroyHeap(int32_t heap) {
    HeapRecord &record = g.heaps[heap];
    // Frees state object and pool together; pointers into the heap are dead afterwards.
    tov::memory::osAllocator().release(record.osBlock);
    record.osBlock = nullptr;
    record.core = nullptr;
    record.stack = nullptr;
    record.flags |= TOV_MEMORY_INACTIVE;
}

bool validHeap(int32_t heap) {
    return heap >= 0 && heap < TOV_MEMORY_HEAP_COUNT;
}

} // namespace

// ---- Module globals registry.

extern "C" int32_t tovInitGlobals(int32_t slot, void *block, size_t size) noexcept {
    // fetch_or reports whether the bit was already set: a second caller for slot 0 to 31 gets 0
    // and its block is not zeroed; other slot numbers always zero and return 1.
    if (slot >= 0 && slot < 32) {
        uint32_t bit = 1u << slot;
        if (g_globalsMask.fetch_or(bit) & bit)
            return 0;
    }
    if (block)
        QaMemset(block, 0, size);
    return 1;
}

extern "C" void tovFreeGlobals(int32_t slot, void *block, size_t size) noexcept {
    // A null block clears every slot's registration at once.
    if (!block) {
        g_globalsMask.store(0);
        return;
    }
    // Clears the slot's bit, then zeroes the globals so their next registration starts clean.
    if (slot >= 0 && slot < 32)
        g_globalsMask.fetch_and(~(1u << slot));
    QaMemset(block, 0, size);
}

// ---- OS allocations.

extern "C" void *tovMallocOS(size_t size, int report) noexcept {
    return osBlockOrFailure(tovMallocOS_platform(size), size, report);
}

extern "C" void *tovMallocOSZeroed(size_t size, int report) noexcept {
    // A request of 0 asks the OS for 1 byte; a message still shows the size asked.
    return osBlockOrFailure(tov::memory::osAllocator().allocateZeroed(size ? size : 1), size,
                            report);
}

extern "C" void *tovMallocOSGuarded(size_t size, const char *, int report, int) noexcept {
    return osBlockOrFailure(tov::memory::allocateGuarded(size), size, report);
}

extern "C" void *tovReallocOS(void *block, size_t size, int report) noexcept {
    void *moved = tovReallocOS_platform(block, size);
    if (!moved) {
        setOutOfMemory();
        if (report)
            showMessage(kMsgReallocOS, static_cast<unsigned long long>(size));
    }
    return moved;
}

extern "C" void tovFreeOS(void *block) noexcept {
    tov::memory::osAllocator().release(block);
}

extern "C" void tovFreeOSGuarded(void *block) noexcept {
    tov::memory::freeGuarded(block);
}

// ---- The loader heap.

extern "C" int32_t tovMemoryBootstrap() noexcept {
    // Sets up only the loader heap; 0 on success, 1 when its OS block could not be had.
    pthread_mutex_lock(&g_loaderHeapLock);
    HeapCore *heap = loaderHeapLocked();
    pthread_mutex_unlock(&g_loaderHeapLock);
    return heap ? 0 : 1;
}

extern "C" void tovMemoryFinalise() noexcept {
    pthread_mutex_lock(&g_loaderHeapLock);
    // Extra blocks go first, while the heap that lists them, inside loaderBlock, still exists.
    if (g.loaderHeap) {
        g.loaderHeap->releaseExtraBlocks(tovFreeOS);
        tovFreeOS(g.loaderBlock);
    }
    // The calling thread's memory record lived in the loader heap.
    t_memory = nullptr;
    // Zeroes g, loaderHeap included, so the next loader call builds a fresh heap.
    tovFreeGlobals(tov::memory::kGlobalsSlot, &g, sizeof g);
    pthread_mutex_unlock(&g_loaderHeapLock);
}

extern "C" void *tovMallocLoader(size_t size) noexcept {
    pthread_mutex_lock(&g_loaderHeapLock);
    HeapCore *heap = loaderHeapLocked();
    // Built on first use, so tovMallocLoader works before tovMemoryBootstrap.
    void *block = heap ? heap->allocate(size) : nullptr;
    pthread_mutex_unlock(&g_loaderHeapLock);
    // After unlocking, so the message display may itself allocate from the loader heap.
    reportGrowFailure();
    if (!block) {
        showMessage(kMsgLoaderMalloc, static_cast<unsigned long long>(size),
                    static_cast<int>(kLoaderPoolBytes));
        return nullptr;
    }
    // Every successful loader allocation comes back zeroed.
    QaMemset(block, 0, size);
    return block;
}

extern "C" void *tovReallocLoader(void *block, size_t size) noexcept {
    // A null block gives null here, not a new allocation.
    if (!block)
        return nullptr;
    pthread_mutex_lock(&g_loaderHeapLock);
    HeapCore *heap = g.loaderHeap;
    // Checked first so a stray pointer never reaches HeapCore::resize; it then gives null without
    // a message.
    bool live = heap && heap->isLiveBlock(block);
    void *moved = live ? heap->resize(block, size) : nullptr;
    pthread_mutex_unlock(&g_loaderHeapLock);
    reportGrowFailure();
    if (live && !moved)
        showMessage(kMsgLoaderRealloc, static_cast<unsigned long long>(size));
    return moved;
}

extern "C" void tovFreeLoader(void *block) noexcept {
    pthread_mutex_lock(&g_loaderHeapLock);
    // HeapCore::release rejects anything not live, so a bad pointer here changes nothing and is
    // not reported.
    if (g.loaderHeap)
        g.loaderHeap->release(block);
    pthread_mutex_unlock(&g_loaderHeapLock);
}

// ---- Game heaps.

extern "C" void *tovMallocBase(int32_t size) noexcept {
    // Allocates from the calling thread's current heap, chosen with tovMemorySetInt.
    int32_t heap = currentHeap();
    HeapRecord &record = g.heaps[heap];
    if (record.flags & TOV_MEMORY_OS_DIRECT) {
        // A negative size fails as out of memory without asking the OS.
        if (size < 0)
            return heapOutOfMemory(heap, size);
        if (void *block = tovMallocOS_platform(static_cast<size_t>(size)))
            return block;
        // On OS failure both the OS message and the heap's message appear unless the heap is
        // quiet.
        if (!quiet(record))
            showMessage(kMsgMallocOS, static_cast<unsigned long long>(size));
        setOutOfMemory();
        return heapOutOfMemory(heap, size);
    }
    if (record.core) {
        // A negative size is never cast to a huge size_t: it fails as out of memory.
        void *block = size >= 0 ? record.core->allocate(static_cast<size_t>(size)) : nullptr;
        return block ? block : heapOutOfMemory(heap, size);
    }
    if (record.stack) {
        void *block = record.stack->allocate(size);
        return block ? block : heapOutOfMemory(heap, size);
    }
    // No state: the heap was never created or has been destroyed.
    recordError(kErrorHeapState, 2);
    if (!quiet(record))
        showMessage(kMsgNotCreated, size, heap);
    return nullptr;
}

extern "C" void *tovReallocBase(void *block, int32_t size) noexcept {
    if (!block)
        return tovMallocBase(size);
    // Resizes within whichever heap owns the block, whatever the current heap is.
    int32_t osDirect = -1;
    for (int32_t heap = 0; heap < TOV_MEMORY_HEAP_COUNT; ++heap) {
        HeapRecord &record = g.heaps[heap];
        if (record.core && record.core->owns(block)) {
            // A pointer into the pool that is not a live block would corrupt the heap.
            if (!record.core->isLiveBlock(block))
                return invalidRealloc(block);
            void *moved =
                size >= 0 ? record.core->resize(block, static_cast<size_t>(size)) : nullptr;
            // A failed resize leaves the block as it was, so the caller still owns it.
            return moved ? moved : reallocFailed(heap, size);
        }
        if (record.stack && record.stack->holds(block)) {
            // holds only tests the range; liveHeader confirms a live block start before resize
            // trusts its header.
            if (!record.stack->liveHeader(block))
                return invalidRealloc(block);
            void *moved = record.stack->resize(block, size);
            return moved ? moved : reallocFailed(heap, size);
        }
        // A block of no heap may be an OS block; osDirect ends as the highest-numbered OS_DIRECT
        // heap.
        if (record.flags & TOV_MEMORY_OS_DIRECT)
            osDirect = heap;
    }
    // Such a block is resized by the OS only when that heap is also the current one; otherwise it
    // is reported as invalid.
    if (osDirect >= 0 && osDirect == currentHeap()) {
        if (size < 0)
            return reallocFailed(osDirect, size);
        if (void *moved = tovReallocOS_platform(block, static_cast<size_t>(size)))
            return moved;
        if (!quiet(g.heaps[osDirect]))
            showMessage(kMsgReallocOS, static_cast<unsigned long long>(size));
        setOutOfMemory();
        return reallocFailed(osDirect, size);
    }
    return invalidRealloc(block);
}

extern "C" void tovFreeBase(void *block) noexcept {
    if (!block)
        return;
    bool osDirect = false;
    for (HeapRecord &record : g.heaps) {
        if (record.core && record.core->owns(block)) {
            // A pointer inside a core's pool that is not live, a double free included, is reported
            // whatever the quiet settings.
            if (!record.core->release(block))
                showMessage(kMsgInvalidFree, block);
            return;
        }
        if (record.stack && record.stack->holds(block)) {
            // The stack allocator drops bad pointers silently.
            record.stack->release(block);
            return;
        }
        osDirect = osDirect || (record.flags & TOV_MEMORY_OS_DIRECT);
    }
    // With an OS_DIRECT heap, a block of no heap is taken for one of its blocks.
    if (osDirect)
        tovFreeOS(block);
    else
        showMessage(kMsgInvalidFree, block);
}

extern "C" tovResult tovMemoryHeapCreate(int32_t heap) noexcept {
    if (!validHeap(heap)) {
        recordError(kErrorBadArgument, 2);
        return TOV_RESULT_ERROR;
    }
    // Size and flags are those read at tovMemoryInit; here a failure does show its message.
    return createHeap(heap, true);
}

extern "C" tovResult tovMemoryHeapDestroy(int32_t heap, tovBool check) noexcept {
    if (!validHeap(heap)) {
        recordError(kErrorBadArgument, 2);
        return TOV_RESULT_ERROR;
    }
    HeapRecord &record = g.heaps[heap];
    // An OS_DIRECT heap has neither core nor stack, so it is refused here as not created.
    if (!hasState(record)) {
        recordError(kErrorHeapState, 2);
        return TOV_RESULT_ERROR;
    }
    if (check) {
        // A stack heap is empty only once every block has been freed and popped, leaving top at
        // poolStart.
        bool empty =
            record.core ? record.core->isEmpty() : record.stack->top == record.stack->poolStart;
        if (!empty) {
            if (!quiet(record))
                showMessage(kMsgDestroyNonEmpty, heap, toInt(record.size - freeBytes(record)));
            recordError(kErrorHeapState, 2);
            return TOV_RESULT_ERROR;
        }
    }
    // Without check, a heap with live blocks is freed too, and those blocks go with it.
    destroyHeap(heap);
    return TOV_RESULT_SUCCESS;
}

extern "C" void *tovMemoryHeapAddress(int32_t heap) noexcept {
    if (!validHeap(heap)) {
        recordError(kErrorBadArgument, 2);
        return nullptr;
    }
    // An OS_DIRECT or uncreated heap has no block. The address returned is the OS block's start,
    // where the state object lies, not the pool's first byte.
    if (!g.heaps[heap].osBlock) {
        recordError(kErrorHeapState, 2);
        return nullptr;
    }
    return g.heaps[heap].osBlock;
}

extern "C" int32_t tovMemoryGetInt(int32_t property) noexcept {
    // Every property describes the calling thread's current heap; counts are clamped by toInt.
    int32_t heap = currentHeap();
    const HeapRecord &record = g.heaps[heap];
    switch (property) {
    case TOV_MEMORY_HEAP:
        return heap;
    case TOV_MEMORY_SIZE:
        return record.size;
    case TOV_MEMORY_FREE:
        return toInt(freeBytes(record));
    case TOV_MEMORY_USED:
        return toInt(usedBytes(record));
    case TOV_MEMORY_LARGEST_FREE:
        return toInt(largestFreeBytes(record));
    case TOV_MEMORY_FLAGS:
        return static_cast<int32_t>(record.flags);
    default:
        recordError(kErrorBadArgument, 1);
        return -1;
    }
}

extern "C" tovResult tovMemorySetInt(int32_t property, int32_t value) noexcept {
    if (property != TOV_MEMORY_HEAP) {
        recordError(kErrorBadArgument, 1);
        return TOV_RESULT_ERROR;
    }
    if (!validHeap(value)) {
        recordError(kErrorBadArgument, 2);
        return TOV_RESULT_ERROR;
    }
    // A thread the loader does not know has no record to keep its heap in.
    if (!t_memory) {
        recordError(kErrorNotStarted, 1);
        return TOV_RESULT_ERROR;
    }
    // Per thread: other threads keep their own current heap.
    t_memory->currentHeap = value;
    return TOV_RESULT_SUCCESS;
}

// ---- The memory manager.

extern "C" void *tovMalloc(int32_t size) noexcept {
    // Needs both a started module and a memory record on this thread.
    if (!g.started || !t_memory) {
        recordError(kErrorNotStarted, 1);
        return nullptr;
    }
    auto function = t_memory->manager.allocate;
    // A manager without this function gives null and records no error.
    if (!function)
        return nullptr;
    return reinterpret_cast<void *>(
        invokeGameFunction(reinterpret_cast<void *>(function), sizeArgument(size), 0));
}

extern "C" void *tovRealloc(void *block, int32_t size) noexcept {
    if (!g.started || !t_memory) {
        recordError(kErrorNotStarted, 1);
        return nullptr;
    }
    auto function = t_memory->manager.resize;
    if (!function)
        return nullptr;
    return reinterpret_cast<void *>(invokeGameFunction(reinterpret_cast<void *>(function),
                                                       reinterpret_cast<uintptr_t>(block),
                                                       sizeArgument(size)));
}

extern "C" void tovFree(void *block) noexcept {
    if (!g.started || !t_memory) {
        recordError(kErrorNotStarted, 1);
        return;
    }
    auto function = t_memory->manager.free;
    // A null block is dropped before any game code runs.
    if (!block || !function)
        return;
    invokeGameFunction(reinterpret_cast<void *>(function), reinterpret_cast<uintptr_t>(block), 0);
}

extern "C" tovResult tovMemoryInstallDefault() noexcept {
    if (!t_memory) {
        recordError(kErrorNotStarted, 1);
        return TOV_RESULT_ERROR;
    }
    // All three veneers are made before any is installed, so a failure leaves the manager as it
    // was.
    void *allocate = gameCallable(reinterpret_cast<void *>(tovMallocBase));
    void *resize = gameCallable(reinterpret_cast<void *>(tovReallocBase));
    void *release = gameCallable(reinterpret_cast<void *>(tovFreeBase));
    if (!allocate || !resize || !release) {
        recordError(kErrorBadArgument, 2);
        return TOV_RESULT_ERROR;
    }
    t_memory->manager.allocate = reinterpret_cast<decltype(tovUserMemMgr::allocate)>(allocate);
    t_memory->manager.resize = reinterpret_cast<decltype(tovUserMemMgr::resize)>(resize);
    t_memory->manager.free = reinterpret_cast<decltype(tovUserMemMgr::free)>(release);
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovMemorySetUserMemMgr(const tovUserMemMgr *manager) noexcept {
    if (!manager)
        return tovMemoryInstallDefault();
    // A partial manager is refused; the argument is checked before the thread record.
    if (!manager->allocate || !manager->resize || !manager->free) {
        recordError(kErrorBadArgument, 2);
        return TOV_RESULT_ERROR;
    }
    if (!t_memory) {
        recordError(kErrorNotStarted, 1);
        return TOV_RESULT_ERROR;
    }
    // Copied by value, so the caller's struct need not outlive the call.
    t_memory->manager = *manager;
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovMemoryGetUserMemMgr(tovUserMemMgr *manager) noexcept {
    if (!manager) {
        recordError(kErrorBadArgument, 2);
        return TOV_RESULT_ERROR;
    }
    if (!t_memory) {
        recordError(kErrorNotStarted, 1);
        return TOV_RESULT_ERROR;
    }
    *manager = t_memory->manager;
    return TOV_RESULT_SUCCESS;
}

extern "C" int32_t tovMemoryProtect(void *, int32_t, int32_t) noexcept {
    // Ignores its arguments and returns 1.
    return 1;
}

// ---- Module and thread hooks.

extern "C" int32_t tovMemoryInitTLS() noexcept {
    if (t_memory)
        return 0;
    // Comes zeroed from tovMallocLoader, so currentHeap starts at 0.
    auto *record = static_cast<tovMemoryTLS *>(tovMallocLoader(sizeof(tovMemoryTLS)));
    if (!record)
        return 1;
    t_memory = record;
    // Its result is not checked; if the veneers cannot be made the manager stays null and
    // tovMalloc gives null.
    tovMemoryInstallDefault();
    return 0;
}

extern "C" void tovMemoryTermTLS() noexcept {
    if (!t_memory)
        return;
    tovFreeLoader(t_memory);
    t_memory = nullptr;
}

extern "C" int32_t tovMemoryInit() noexcept {
    if (g.started)
        return 0;
    // The heap records live in the Memory globals, which the loader heap's set-up registers.
    if (tovMemoryBootstrap() != 0)
        return 1;
    // Clears the records, since an earlier failed start may have left sizes and flags.
    for (HeapRecord &record : g.heaps)
        record = HeapRecord{};
    g.noMsgOnFail = static_cast<uint8_t>(settingInt("MemNoMsgOnFail", 0)) != 0;
    g_startFailure = kNoFailure;
    bool failed = false;
    // Heaps are created in order, and the loop stops at the first failure.
    for (int32_t heap = 0; heap < TOV_MEMORY_HEAP_COUNT && !failed; ++heap) {
        HeapRecord &record = g.heaps[heap];
        record.size = configuredSize(heap);
        record.flags = configuredFlags(heap);
        if (g.noMsgOnFail)
            record.flags |= TOV_MEMORY_NO_MSG_ON_FAIL;
        // A heap of size 0 or marked INACTIVE is left uncreated.
        if (record.size > 0 && !(record.flags & TOV_MEMORY_INACTIVE))
            failed = createHeap(heap, false) != TOV_RESULT_SUCCESS;
        // The failing heap is kept for describeStartFailure only when the out-of-memory flag is
        // set.
        if (failed && tov::memory::outOfMemory()) {
            g_startFailure = heap;
            g_startFailureBytes = record.size;
        }
    }
    if (!failed) {
        // Takes kSpareBytes and gives it straight back: only a probe that the OS still has that
        // room once the heaps exist.
        if (void *spare = tovMallocOS_platform(kSpareBytes)) {
            tovFreeOS(spare);
        } else {
            setOutOfMemory();
            g_startFailure = kSpareBlock;
            g_startFailureBytes = static_cast<int32_t>(kSpareBytes);
            failed = true;
        }
    }
    if (!failed)
        failed = tovMemoryInitTLS() != 0;
    if (failed) {
        // A failed start leaves no heap behind.
        for (int32_t heap = 0; heap < TOV_MEMORY_HEAP_COUNT; ++heap)
            if (hasState(g.heaps[heap]))
                destroyHeap(heap);
        return 1;
    }
    g.started = 1;
    return 0;
}

extern "C" void tovMemoryTerminate() noexcept {
    // Frees the game heaps and this thread's record; the loader heap and the globals stay.
    for (int32_t heap = 0; heap < TOV_MEMORY_HEAP_COUNT; ++heap)
        if (hasState(g.heaps[heap]))
            destroyHeap(heap);
    tovMemoryTermTLS();
    g.started = 0;
}

// ---- DebugHeap extension.

extern "C" void *tovExtDebugHeap() noexcept {
    // Made once and cached until debugHeapRelease.
    if (g_debugHeapBlock)
        return g_debugHeapBlock;
    int32_t size = tovExtDebugHeapSize();
    // A negative setting skips the OS and goes straight to the message; with report set, an OS
    // failure shows the OS message as well.
    void *block =
        size >= 0 ? tovMallocOSGuarded(static_cast<size_t>(size), "debugheap", 1, 0) : nullptr;
    if (!block) {
        showMessage(kMsgDebugHeap, size);
        return nullptr;
    }
    g_debugHeapBlock = block;
    return block;
}

extern "C" int32_t tovExtDebugHeapSize() noexcept {
    return settingInt("MemSizeDebug", kDefaultDebugHeapBytes);
}

extern "C" void tovDebugHeapRegisterExt() noexcept {
    const tovWord table[] = {reinterpret_cast<tovWord>(tovExtDebugHeap),
                             reinterpret_cast<tovWord>(tovExtDebugHeapSize)};
    auto bytes = static_cast<int32_t>(sizeof table);
    // The same two-entry table is registered under both names.
    tovExtRegister("tovDebugHeap", table, bytes, nullptr, nullptr, nullptr, 0);
    tovExtRegister("tovExtDebugHeap", table, bytes, nullptr, nullptr, nullptr, 0);
}

// ---- Internal interface.

namespace tov::memory {

bool outOfMemory() noexcept {
    // Read through atomic_ref to match the stores made on other threads.
    return std::atomic_ref<uint8_t>(g.outOfMemory).load() != 0;
}

void clearOutOfMemory() noexcept {
    std::atomic_ref<uint8_t>(g.outOfMemory).store(0);
}

int64_t totalHeapBytes() noexcept {
    return g.totalHeapBytes;
}

bool describeStartFailure(char *text, size_t size) noexcept {
    // False when the latest start recorded no failure; text is then not written.
    if (g_startFailure == kNoFailure)
        return false;
    if (g_startFailure == kSpareBlock) {
        QaSnprintf(text, size, "the %d bytes kept free beside the game heaps", g_startFailureBytes);
        return true;
    }
    char key[16];
    // Looks the setting up again so the text names the key the size was read from.
    const tov::config::SizeSetting setting = sizeSetting(g_startFailure, key, sizeof key);
    if (setting.found)
        QaSnprintf(text, size, "game heap %d of %d bytes (setting %s = %lld)", g_startFailure,
                   g_startFailureBytes, key, static_cast<long long>(setting.asked));
    else
        QaSnprintf(text, size, "game heap %d of %d bytes (its size when no %s is set)",
                   g_startFailure, g_startFailureBytes, key);
    return true;
}

void debugHeapRelease() noexcept {
    // Clears the cache too, so the next tovExtDebugHeap takes a fresh block.
    tovFreeOSGuarded(g_debugHeapBlock);
    g_debugHeapBlock = nullptr;
}

void setMessageSink(MessageSink sink) noexcept {
    // Null restores the default sink; the release store pairs with showMessage's acquire load.
    g_messageSink.store(sink ? sink : showDebugError, std::memory_order_release);
}

} // namespace tov::memory
