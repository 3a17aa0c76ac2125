// Fibres: per-thread blocks of three records, slot taking, creation, exit and join. The switch
// itself is fibre_switch_x86_64.S.
#include "fibre/fibre.h"

#include <pthread.h>
#include <xmmintrin.h>

#include <cstdlib>

#include "debug/debug_module.h"
#include "memory/memory.h"
#include "qa/qa.h"
#include "stackswitch/stackswitch.h"

#if defined(__SANITIZE_ADDRESS__)
#define TOV_FIBRE_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOV_FIBRE_SANITIZER 1
#endif
#endif

#if TOV_FIBRE_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

constexpr int32_t kGlobalsSlot = 23;
constexpr const char kStackTag[] = "Stack";
constexpr const char kMessageNoExit[] = "Fibre ended with nowhere to return to";

} // namespace

thread_local tovFibreBlock *tovFibreTLSBlock = nullptr;

namespace tov::fibre {
namespace {

tovFibreBlock *block() noexcept {
    return tovFibreTLSBlock;
}

// A record is valid when it is one of the calling thread's in-use records.
bool isValid(const tovFibreBlock *b, const tovFibre *record) noexcept {
    if (!b || !record)
        return false;
    for (int i = 0; i < TOV_FIBRE_SLOTS; ++i)
        if (record == &b->records[i])
            return b->inUse[i] == 1;
    return false;
}

int takeSlot(tovFibreBlock *b) noexcept {
    for (uint32_t i = 0; i < TOV_FIBRE_SLOTS; ++i) {
        uint32_t slot = (b->slotCounter + i) % TOV_FIBRE_SLOTS;
        if (!b->inUse[slot]) {
            b->inUse[slot] = 1;
            b->slotCounter++;
            return static_cast<int>(slot);
        }
    }
    return -1;
}

void releaseRecord(tovFibreBlock *b, tovFibre *record) noexcept {
    int slot = static_cast<int>(record - b->records);
    b->inUse[slot] = 0;
    QaMemset(record, 0, sizeof(*record));
}

void freeStack(tovFibre *record) noexcept {
#if TOV_FIBRE_SANITIZER
    // Frames abandoned on this stack may have left their red zones poisoned.
    ASAN_UNPOISON_MEMORY_REGION(record->stack, static_cast<size_t>(record->stackSize));
#endif
    if (record->guarded)
        tovFreeOSGuarded(record->stack);
    else
        tovFreeOS(record->stack);
}

void describeThreadStack(tovFibre *record) noexcept {
#if TOV_FIBRE_SANITIZER
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void *address = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&attributes, &address, &size);
        record->sanitizerStackBottom = address;
        record->sanitizerStackSize = size;
        pthread_attr_destroy(&attributes);
    }
#else
    (void)record;
#endif
}

// Creates the main fibre when the thread has no current fibre.
void ensureMain(tovFibreBlock *b) noexcept {
    if (b->current)
        return;
    int slot = takeSlot(b);
    if (slot < 0)
        return;
    tovFibre *record = &b->records[slot];
    record->stack = nullptr;
    record->stackSize = -1;
    describeThreadStack(record);
    b->current = record;
    b->main = record;
}

// Where the sanitizer learns which stack it left when a fibre starts or resumes.
void finishSwitch(tovFibre *self) noexcept {
#if TOV_FIBRE_SANITIZER
    __sanitizer_finish_switch_fiber(self ? self->sanitizerFakeStack : nullptr, nullptr, nullptr);
#else
    (void)self;
#endif
}

} // namespace

uintptr_t initialStackPointer(uintptr_t top) noexcept {
    // Entry stack pointer of the start function: below top, 8 modulo 16, with one word above it
    // for the null return address.
    uintptr_t entry = ((top - 16) & ~static_cast<uintptr_t>(15)) + 8;
    return entry - kContextSize;
}

void switchTo(tovFibre *target, bool finishing) noexcept {
#if TOV_FIBRE_SANITIZER
    tovFibre *self = block()->current;
    __sanitizer_start_switch_fiber(finishing ? nullptr : &self->sanitizerFakeStack,
                                   target->sanitizerStackBottom, target->sanitizerStackSize);
    tovFibreSwitch_asm(target);
    finishSwitch(self);
#else
    (void)finishing;
    tovFibreSwitch_asm(target);
#endif
}

} // namespace tov::fibre

using namespace tov::fibre;

namespace {
tovFibreGlobals g_tovFibreGlobals;
}

extern "C" int32_t tovFibreInit() noexcept {
    tovInitGlobals(kGlobalsSlot, &g_tovFibreGlobals, sizeof(g_tovFibreGlobals));
    g_tovFibreGlobals.started = 1;
    tovStackSwitchInit();
    return 0;
}

extern "C" void tovFibreTerminate() noexcept {
    tovStackSwitchTerminate();
    tovFibreBlock *b = block();
    if (b) {
        for (int i = 0; i < TOV_FIBRE_SLOTS; ++i) {
            tovFibre *record = &b->records[i];
            if (b->inUse[i] && record != b->current && record != b->main && record->ownsStack) {
                freeStack(record);
                record->stack = nullptr;
                record->ownsStack = 0;
            }
        }
    }
    tovFreeGlobals(kGlobalsSlot, &g_tovFibreGlobals, sizeof(g_tovFibreGlobals));
}

extern "C" void *tovFibreInitTLS() noexcept {
    if (tovFibreTLSBlock)
        return tovFibreTLSBlock;
    auto *b = static_cast<tovFibreBlock *>(tovMallocOS(sizeof(tovFibreBlock), 1));
    if (!b)
        return nullptr;
    QaMemset(b, 0, sizeof(*b));
    tovFibreTLSBlock = b;
    ensureMain(b);
    return b;
}

extern "C" void tovFibreTermTLS() noexcept {
    tovFibreBlock *b = block();
    if (!b)
        return;
    for (int i = 0; i < TOV_FIBRE_SLOTS; ++i) {
        tovFibre *record = &b->records[i];
        if (b->inUse[i] && record != b->current && record != b->main && record->ownsStack)
            freeStack(record);
    }
    QaMemset(b, 0, sizeof(*b));
    tovFreeOS(b);
    tovFibreTLSBlock = nullptr;
}

extern "C" tovFibre *tovFibreCreate(tovFibreStartFunction startFunction, int32_t stackSize,
                                    void *startArgument, void *stack, int32_t guarded) noexcept {
    tovFibreBlock *b = block();
    if (!b || stackSize < kMinimumStackSize)
        return nullptr;
    int slot = takeSlot(b);
    if (slot < 0)
        return nullptr;
    ensureMain(b);
    tovFibre *record = &b->records[slot];

    // The stack starts zero-filled: a given one is cleared here, one of its own comes so from
    // the OS.
    uint8_t *memory = static_cast<uint8_t *>(stack);
    if (memory) {
        QaMemset(memory, 0, static_cast<size_t>(stackSize));
    } else {
        if (guarded) {
            memory = static_cast<uint8_t *>(
                tovMallocOSGuarded(static_cast<size_t>(stackSize), kStackTag, 1, 0));
            record->guarded = 1;
        } else {
            memory = static_cast<uint8_t *>(tovMallocOSZeroed(static_cast<size_t>(stackSize), 1));
        }
        record->ownsStack = 1;
        if (!memory) {
            releaseRecord(b, record);
            return nullptr;
        }
    }
    record->stack = memory;
    record->stackSize = stackSize;
    record->creator = b->current;
    record->sanitizerStackBottom = memory;
    record->sanitizerStackSize = static_cast<size_t>(stackSize);

    // The initial context: callee-saved registers 0, the caller's floating-point control
    // words (all-zero MXCSR would unmask every exception), and the start code as the
    // return address. The word above the context stays 0: the start code's return address.
    uintptr_t sp = initialStackPointer(reinterpret_cast<uintptr_t>(memory) + stackSize);
    auto *context = reinterpret_cast<uint32_t *>(sp);
    context[0] = _mm_getcsr();
    uint16_t controlWord;
    __asm__ volatile("fnstcw %0" : "=m"(controlWord));
    context[1] = controlWord;
    reinterpret_cast<void **>(sp)[7] = reinterpret_cast<void *>(&tovFibreCallStartFunc);
    record->savedStackPointer = reinterpret_cast<void *>(sp);
    record->startFunction = startFunction;
    record->startArgument = startArgument;
    return record;
}

extern "C" tovFibre *tovFibreGetCurrent() noexcept {
    tovFibreBlock *b = block();
    if (!b)
        return nullptr;
    ensureMain(b);
    return b->current;
}

extern "C" tovFibre *tovFibreGetMain() noexcept {
    tovFibreBlock *b = block();
    if (!b)
        return nullptr;
    ensureMain(b);
    return b->main;
}

extern "C" void tovFibreExit(tovFibre *target, int32_t value) noexcept {
    tovFibreBlock *b = block();
    if (!b || !b->current)
        return;
    tovFibre *current = b->current;
    if (!target)
        target = current->creator ? current->creator : b->main;
    if (!isValid(b, target) || target->finished || target == current || current == b->main)
        return;
    current->result = value;
    current->finished = 1;
    switchTo(target, true);
}

extern "C" int32_t tovFibreJoin(tovFibre *fibre) noexcept {
    tovFibreBlock *b = block();
    // A record that is not ours could never finish: reject it rather than wait forever.
    if (!isValid(b, fibre))
        return 0;
    while (!fibre->finished) {
        if (!b->current || fibre == b->current)
            return 0;
        switchTo(fibre, false);
    }
    int32_t result = fibre->result;
    if (fibre != b->current && fibre != b->main && fibre->ownsStack)
        freeStack(fibre);
    releaseRecord(b, fibre);
    return result;
}

extern "C" void tovFibreSaveCurrentStackPtr(void *stackPointer) noexcept {
    tovFibreTLSBlock->current->savedStackPointer = stackPointer;
}

extern "C" void *tovFibreGetStackPtr(tovFibre *record) noexcept {
    return record->savedStackPointer;
}

extern "C" void tovFibreSetCurrent(tovFibre *record) noexcept {
    tovFibreTLSBlock->current = record;
}

extern "C" void tovFibreCallStartFunc() noexcept {
    tovFibreBlock *b = block();
    finishSwitch(nullptr);
    ensureMain(b);
    tovFibre *self = b->current;
    int32_t result = self->startFunction(self->startArgument);
    tovFibreExit(nullptr, result);
    // The creator has finished meanwhile: the thread's own stack is the one place left.
    tovFibreExit(b->main, result);
    QaDebugErrorShow("%s", kMessageNoExit);
    std::abort();
}
