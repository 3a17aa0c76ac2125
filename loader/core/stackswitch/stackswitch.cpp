// Stack switching: the switching state and its configuration, the per-thread switch record, the
// bookkeeping around every loader call and game callback, and game threads on fibres. The
// paths themselves are trampolines_x86_64.S.
#include "stackswitch/stackswitch.h"

#include <pthread.h>

#include "config/config.h"
#include "debug/debug_module.h"
#include "device/device_tls.h"
#include "fibre/fibre.h"
#include "memory/memory.h"
#include "qa/qa.h"
#include "thread/global_lock.h"
#include "thread/thread.h"

namespace {

constexpr const char kMessageStackSwitchError[] = "stack switch error";
constexpr const char kMessageFibreOutOfMemory[] = "Out of memory creating fibre with stack size %d";
constexpr const char kTraceLineNamed[] = "TOV_API: [%p] %s (%s) lock=%d";
constexpr const char kTraceLineAddress[] = "TOV_API: [%p] %s (%p) lock=%d";
constexpr const char kTraceCallback[] = "CALLBACK";
constexpr const char kTraceEnter[] = "->";
constexpr const char kTraceLeave[] = "<-";

constexpr const char kGroup[] = "TOV";
constexpr const char kKeyStackSwitch[] = "SysStackSwitch";
constexpr const char kKeyFastLockDisable[] = "SysFastLockDisable";
constexpr const char kKeyStackSwitchFastDisable[] = "SysStackSwitchFastDisable";
constexpr const char kKeyDisableThunks[] = "DisableThunks";

constexpr int kTraceMaxLevels = 10;
constexpr size_t kTraceLineSize = 128; // 127 characters and the terminator

tov::stackswitch::TraceSink g_traceSink = nullptr;
thread_local int t_traceLevel = 0;
thread_local bool t_tracing = false;

} // namespace

tovStackSwitchState g_tovStackSwitchState;
thread_local tovStackSwitchRecord *tovStackSwitchTLSRecord = nullptr;
thread_local void *tovStackSwitchTLSDisable = nullptr;

namespace tov::stackswitch {
namespace {

__attribute__((noinline)) void traceLine(TraceSink sink, const char *arrow, const char *name,
                                         tovWord function, int32_t lock) noexcept {
    if (t_tracing)
        return;
    t_tracing = true;
    bool leaving = arrow == kTraceLeave;
    if (leaving && t_traceLevel > 0)
        --t_traceLevel;
    char line[kTraceLineSize];
    size_t indent =
        2 * static_cast<size_t>(t_traceLevel < kTraceMaxLevels ? t_traceLevel : kTraceMaxLevels);
    QaMemset(line, ' ', indent);
    void *thread = tovThreadGetCurrent_internal();
    if (name)
        QaSnprintf(line + indent, sizeof(line) - indent, kTraceLineNamed, thread, arrow, name,
                   lock);
    else
        QaSnprintf(line + indent, sizeof(line) - indent, kTraceLineAddress, thread, arrow,
                   reinterpret_cast<void *>(function), lock);
    sink(line);
    if (!leaving)
        ++t_traceLevel;
    t_tracing = false;
}

// Every loader call passes here: without a sink the trace costs one load.
inline void trace(const char *arrow, const char *name, tovWord function, int32_t lock) noexcept {
    if (TraceSink sink = g_traceSink)
        traceLine(sink, arrow, name, function, lock);
}

void setCurrentFunction(tovWord function) noexcept {
    if (tovDeviceTLSRecord *device = tov::device::currentRecord())
        device->currentFunction = function;
}

tovWord currentFunction() noexcept {
    tovDeviceTLSRecord *device = tov::device::currentRecord();
    return device ? device->currentFunction : 0;
}

// The two halves of a game thread: the pair handed to the fibre, and the fibre's first code.
struct ThreadStart {
    int32_t (*function)(void *);
    void *userData;
};

int32_t fibreWrapper(void *argument) {
    auto *start = static_cast<ThreadStart *>(argument);
    // The creator waits in its join with its context at this stack pointer; calls into the
    // loader continue below it.
    tovFibre *self = tovFibreGetCurrent();
    if (self && self->creator)
        tovStackSwitchSetLoaderStack(reinterpret_cast<uintptr_t>(self->creator->savedStackPointer));
    int32_t result = start->function(start->userData);
    tovAppThreadCleanup(0, 0);
    return result;
}

// The lowest loader stack the calling thread's own stack leaves room below; 0 when its bounds
// are not known.
uintptr_t ownStackLimit() noexcept {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 0;
    void *low = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0 && low;
    pthread_attr_destroy(&attributes);
    return known ? reinterpret_cast<uintptr_t>(low) + kLoaderStackReserve : 0;
}

} // namespace

void applySettings(const Settings &settings) noexcept {
    g_tovStackSwitchState.fastLock = settings.fastLockDisable ? 0 : 1;
    g_tovStackSwitchState.fastPathDisabled = settings.stackSwitchFastDisable;
    g_tovStackSwitchState.veneersDisabled = settings.disableThunks ? 1 : 0;
    g_tovStackSwitchState.enabled = 1;
}

uintptr_t placeLoaderStack(const tovStackSwitchRecord &record, uintptr_t stackPointer) noexcept {
    constexpr uintptr_t kPageMask = 4095;
    return stackPointer - ((stackPointer - record.frameAnchor) & kPageMask);
}

void setTraceSink(TraceSink sink) noexcept {
    g_traceSink = sink;
}

bool runOnNewFibre(void *function, void *userData, int32_t stackSize, void *stack,
                   int32_t *result) noexcept {
    ThreadStart start{reinterpret_cast<int32_t (*)(void *)>(function), userData};
    tovFibre *fibre = tovFibreCreate(fibreWrapper, stackSize, &start, stack, 0);
    const bool gameThread = !pthread_equal(pthread_self(), tovThreadGetMainAppThread());
    if (!fibre) {
        *result = 0;
        // Shown without the global lock, as fibres start: the error dialog leaves the lock as
        // it finds it. A game thread whose game code can't run still finishes, or the end of
        // the game would wait for it forever.
        QaDebugErrorShow(kMessageFibreOutOfMemory, stackSize);
        if (gameThread)
            tovAppThreadFinished(0, 0);
        return false;
    }
    // While the fibre runs, the thread runs game code on the fibre's stack and has not called
    // into the loader yet. Afterwards the whole record comes back, and with it the thread's
    // place in the loader without a game stack: a game function the loader calls later (the
    // close of a file the game left open on its own file system, at teardown) runs where the
    // loader is. A game that left from inside a loader call (tovDeviceExit) never returned
    // through the call boundary: its record still points into the released stack.
    tovStackSwitchRecord *record = tovStackSwitchTLSRecord;
    tovStackSwitchRecord previous{};
    if (record) {
        previous = *record;
        record->gameStack = 0;
        record->inLoader = 0;
        record->gameStackTop = reinterpret_cast<uintptr_t>(fibre->stack) + stackSize;
        record->gameStackBottom = reinterpret_cast<uintptr_t>(fibre->stack);
    }
    *result = tovFibreJoin(fibre);
    if (record)
        *record = previous;
    if (gameThread)
        tovAppThreadFinished(*result, 0);
    return true;
}

} // namespace tov::stackswitch

using namespace tov::stackswitch;

extern "C" int32_t tovStackSwitchInit() noexcept {
    return 0;
}

extern "C" void tovStackSwitchTerminate() noexcept {
    g_tovStackSwitchState.enabled = 0;
}

extern "C" void tovStackSwitchReadConfig() noexcept {
    tovConfigSetString(kGroup, kKeyStackSwitch, "1", 1);
    Settings settings;
    settings.fastLockDisable = tovConfigGetBool(kKeyFastLockDisable, 0) != 0;
    settings.stackSwitchFastDisable =
        static_cast<uint8_t>(tovConfigGet(kKeyStackSwitchFastDisable, 0) & 0xFF);
    settings.disableThunks = tovConfigGetBool(kKeyDisableThunks, 0) != 0;
    applySettings(settings);
}

extern "C" int32_t tovStackSwitchIsEnabled() noexcept {
    return g_tovStackSwitchState.enabled;
}

extern "C" int32_t tovStackSwitchIsDisabled() noexcept {
    if (tovStackSwitchTLSDisable)
        return 2;
    return g_tovStackSwitchState.enabled ? 0 : 1;
}

extern "C" void tovStackSwitchDisable(void *value) noexcept {
    tovStackSwitchTLSDisable = value;
}

extern "C" int32_t tovStackSwitchThunksEnabled() noexcept {
    if (g_tovStackSwitchState.veneersDisabled)
        return 0;
    return tovThreadsAvailable() || g_tovStackSwitchState.enabled ? 1 : 0;
}

extern "C" int32_t tovStackSwitchInitTLS() noexcept {
    if (tovStackSwitchTLSRecord)
        return 0;
    auto *record =
        static_cast<tovStackSwitchRecord *>(tovMallocOS(sizeof(tovStackSwitchRecord), 1));
    if (!record)
        return 1;
    QaMemset(record, 0, sizeof(*record));
    // A thread starts in the loader: it runs game code only on a game fibre, and a game
    // function called before that runs where the loader is.
    record->inLoader = 1;
    constexpr uintptr_t kFlagsDistance = 2048;
    record->frameAnchor =
        (reinterpret_cast<uintptr_t>(&tovGlobalLockHeld) & ~uintptr_t{15}) - kFlagsDistance;
    record->loaderStackLimit = ownStackLimit();
    tovStackSwitchTLSRecord = record;
    return 0;
}

extern "C" void tovStackSwitchTermTLS() noexcept {
    tovFreeOS(tovStackSwitchTLSRecord);
    tovStackSwitchTLSRecord = nullptr;
}

extern "C" uintptr_t tovStackSwitchGetLoaderStack() noexcept {
    return tovStackSwitchTLSRecord ? tovStackSwitchTLSRecord->loaderStack : 0;
}

extern "C" void tovStackSwitchSetLoaderStack(uintptr_t stackPointer) noexcept {
    if (tovStackSwitchRecord *record = tovStackSwitchTLSRecord)
        record->loaderStack = placeLoaderStack(*record, stackPointer);
}

extern "C" uintptr_t tovStackSwitchGetGameStack() noexcept {
    return tovStackSwitchTLSRecord ? tovStackSwitchTLSRecord->gameStack : 0;
}

extern "C" void tovStackSwitchSetGameStack(uintptr_t stackPointer) noexcept {
    if (tovStackSwitchTLSRecord)
        tovStackSwitchTLSRecord->gameStack = stackPointer;
}

extern "C" void tovStackSwitchEnterLoaderStack() noexcept {
    if (tovStackSwitchTLSRecord)
        tovStackSwitchTLSRecord->inLoader = 1;
}

extern "C" void tovStackSwitchExitLoaderStack() noexcept {
    if (tovStackSwitchTLSRecord)
        tovStackSwitchTLSRecord->inLoader = 0;
}

extern "C" void tovStackSwitchEnterGameStack() noexcept {
    tovStackSwitchRecord *record = tovStackSwitchTLSRecord;
    if (!record)
        return;
    if (!record->inLoader)
        QaDebugErrorShow("%s", kMessageStackSwitchError);
    record->inLoader = 0;
}

extern "C" void tovStackSwitchExitGameStack() noexcept {
    if (tovStackSwitchTLSRecord)
        tovStackSwitchTLSRecord->inLoader = 1;
}

extern "C" void tovStackSwitchCallRefused(int32_t lock) noexcept {
    // Said as from a loader call, holding the global lock. The thread has no game stack to
    // continue on meanwhile: a game function the message calls (the game's own error handler)
    // runs here on the loader stack.
    tovStackSwitchRecord *record = tovStackSwitchTLSRecord;
    const tovStackSwitchRecord saved = *record;
    record->inLoader = 1;
    record->gameStack = 0;
    tovGlobalLock();
    // A locking call refused is still where a cancelled thread ends, as in the call itself: a
    // game that goes on calling from where it is refused would otherwise never end its thread,
    // and its leave would wait for it forever.
    if (lock && tov::thread::takeCancellationRequest())
        tov::thread::endInsideCall();
    QaDebugErrorShow("%s", kMessageStackSwitchError);
    tovGlobalUnlock();
    record->inLoader = saved.inLoader;
    record->gameStack = saved.gameStack;
}

extern "C" int32_t tovStackSwitchThreadNew(void *function, void *userData, int32_t stackSize,
                                           void *stack) noexcept {
    int32_t result = 0;
    runOnNewFibre(function, userData, stackSize, stack, &result);
    return result;
}

extern "C" void tovDeviceLoaderCallStart(int32_t lock, void *function) noexcept {
    if (tovStackSwitchTLSDisable)
        return;
    if (lock) {
        tovGlobalLock();
        if (tov::thread::takeCancellationRequest())
            tov::thread::endInsideCall(); // the thread leaves from inside the call
    }
    setCurrentFunction(reinterpret_cast<tovWord>(function));
    trace(kTraceEnter, nullptr, reinterpret_cast<tovWord>(function), lock);
}

extern "C" void tovDeviceLoaderCallDone(int32_t lock) noexcept {
    if (tovStackSwitchTLSDisable)
        return;
    trace(kTraceLeave, nullptr, currentFunction(), lock);
    if (lock)
        tovGlobalUnlock();
    setCurrentFunction(0);
}

extern "C" void tovDeviceLoaderCallStart_export(int32_t, void *function) noexcept {
    tovDeviceLoaderCallStart(0, function);
}

extern "C" void tovDeviceLoaderCallDone_export(int32_t) noexcept {
    tovDeviceLoaderCallDone(0);
}

extern "C" void tovDeviceCallbackStart() noexcept {
    trace(kTraceEnter, kTraceCallback, 0, 1);
    tovGlobalUnlock();
}

extern "C" void tovDeviceCallbackDone() noexcept {
    tovGlobalLock();
    trace(kTraceLeave, kTraceCallback, 0, 1);
}
