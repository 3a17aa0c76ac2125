// ThreadCore: the thread table, thread start, finish, exit, join, detach and cancellation, the
// end of the game's main thread, and the suspension protocol of the device pause handshake.
// Lock order: the global lock, then the thread-table mutex.
#include <new>

#include "callbacks/callbacks.h"
#include "config/config.h"
#include "device/device.h"
#include "error/error.h"
#include "exec/exec.h"
#include "exports/exports.h"
#include "fibre/fibre.h"
#include "memory/memory.h"
#include "stackswitch/stackswitch.h"
#include "thread/global_lock.h"
#include "thread/run_on_os.h"
#include "thread/thread_globals.h"
#include "timer/timer.h"

namespace tov::thread {

// Zero from the start, without an initialiser run at process start.
constinit Globals g_globals{};

namespace {

auto &g = g_globals;

// What a new platform thread needs to start its game function.
struct StartBlock {
    _tovThread *record;
    void *function;
    void *userData;
    int32_t stackSize;
    void *stack;
};

// Modules with per-thread state, in the order a registering thread creates it. GL stands above
// the core and sets its own functions.
PerThreadModule g_perThreadModules[] = {
    {TOV_MODULE_TIMER, tovTimerInitTLS, tovTimerTermTLS},
    {TOV_MODULE_MEMORY, tovMemoryInitTLS, tovMemoryTermTLS},
    {TOV_MODULE_GL, nullptr, nullptr},
};

void lockTable() {
    tovThreadLockAcquire_platform(g.tableMutex, -1);
}
void unlockTable() {
    tovThreadLockRelease_platform(g.tableMutex);
}

void resetRecord(_tovThread *record) {
    record->platformThread = pthread_t();
    record->detached.store(0);
    record->cancelRequested.store(0);
    record->cancelActedOn.store(0);
    record->finished.store(0);
    record->suspended.store(0);
    record->joining.store(0);
    record->loaderFunction = 0;
    record->exitValue.store(0);
    record->cleanup.store(nullptr);
    record->tls = nullptr;
}

bool isMainAppThread() {
    return g.hasMainAppThread.load() && pthread_equal(pthread_self(), g.mainAppThread);
}

// A device record marked suspending is the one carrying out the pause: it never waits for it.
bool exemptFromSuspension() {
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    return record && record->suspending.load();
}

void markSuspended(_tovThread *record) {
    record->suspended.store(1);
    if (g.suspendCount.load() > 0 && g.suspendedSemaphore)
        tovThreadSemPost_platform(g.suspendedSemaphore);
}

// Live: in use, not a loader-function thread, not yet reaped; running: also not finished.
void countThreads(int32_t *live, int32_t *running) {
    *live = 0;
    *running = 0;
    for (int32_t slot = 0; slot < kThreadSlots; ++slot) {
        const _tovThread &r = g.threads[slot];
        if (!g.threadInUse[slot].load() || r.loaderFunction)
            continue;
        bool finished = r.finished.load();
        if (!finished || !r.detached.load())
            ++*live;
        if (!finished)
            ++*running;
    }
}

// Wakes every wait a game thread can be in for good, its locks', its semaphores', a join's and a
// suspension's, so that each looks again and finds its game leaving.
void wakeGameWaits() {
    for (int32_t slot = 0; slot < kLockSlots; ++slot)
        if (g.lockInUse[slot].load())
            wake(g.locks[slot].semaphore);
    for (int32_t slot = 0; slot < kSemaphoreSlots; ++slot)
        if (g.semaphoreInUse[slot].load())
            wake(g.semaphores[slot]);
    if (g.joinSemaphore)
        semWake(g.joinSemaphore);
    if (g.resumeSemaphore)
        semWake(g.resumeSemaphore);
}

void cancelAllIfOnlyOneRuns() {
    int32_t live, running;
    countThreads(&live, &running);
    if (running == 1 && live >= 2)
        tovThreadCancelAll();
}

} // namespace

int32_t takeSlot(std::atomic<uint8_t> *inUse, int32_t size,
                 std::atomic<uint32_t> &counter) noexcept {
    uint32_t start = counter.load();
    for (int32_t i = 0; i < size; ++i) {
        int32_t slot = static_cast<int32_t>((start + static_cast<uint32_t>(i)) % size);
        if (inUse[slot].exchange(1) == 0) {
            counter.fetch_add(1);
            return slot;
        }
    }
    return -1;
}

_tovThread *threadFromHandle(int32_t handle) noexcept {
    int32_t slot = handle - TOV_HANDLE_THREAD_BASE;
    if (slot < 0 || slot >= kThreadSlots || !g.threadInUse[slot].load())
        return nullptr;
    return &g.threads[slot];
}

int32_t handleOf(const _tovThread *record) noexcept {
    return TOV_HANDLE_THREAD_BASE + static_cast<int32_t>(record - g.threads);
}

int32_t joinReleased(_tovThread *record) noexcept {
    // A thread never sees its own finish: its join of itself fails as a platform join that would
    // deadlock does, rather than wait for good.
    if (record == tovThreadGetCurrent_internal()) {
        setError(kErrorPlatform, 1);
        return 1;
    }
    // Marked before the global lock is let go: no other join or reaping takes it up meanwhile.
    record->joining.store(1);
    tovGlobalUnlock();
    tovThreadSetSuspended();
    // Nothing wakes the platform join: it starts once the thread has finished. Until then a
    // game that leaves ends the wait, as it ends its other waits (the thread may be waiting for
    // this one in its turn).
    const WaitResult finish =
        semWaitUntil(tovThreadGetCurrent_internal(), g.joinSemaphore, record->finished);
    const int32_t failed =
        finish == WaitResult::Signalled ? tovThreadJoin_platform(record->platformThread) : 1;
    tovThreadSetResumed();
    tovGlobalLock();
    if (failed) {
        record->joining.store(0); // left to the end of the game to reap
        if (finish == WaitResult::Signalled) {
            setError(kErrorPlatform, 1);
        } else {
            // As at its other waits, a thread that ends here records no error: the slot is
            // shared with the game's other threads, which go on.
            endIfLeaving();
            waitFailed(finish);
        }
    }
    return failed;
}

bool takeCancellationRequest() noexcept {
    _tovThread *record = tovThreadGetCurrent_internal();
    if (!record || !record->cancelRequested.load())
        return false;
    return record->cancelActedOn.exchange(1) == 0;
}

bool cancellationRequested() noexcept {
    _tovThread *record = tovThreadGetCurrent_internal();
    return record && record->cancelRequested.load();
}

bool leaves(const _tovThread *record) noexcept {
    return record && g.leaving.load() && !record->loaderFunction;
}

void endInsideCall() noexcept {
    // The thread never returns to its game code: it is in the loader from here on, also when the
    // call came by the register-only path, which leaves the switch record alone. Its clean-up
    // then runs as a game callback from the loader.
    tovStackSwitchEnterLoaderStack();
    tovThreadExit(0);
}

bool endsAtItsWaits() noexcept {
    _tovThread *self = tovThreadGetCurrent_internal();
    // Only game code on its fibre has a start to end back to: a game function the loader calls
    // from its own stack (at teardown) goes on, as does a thread already on its way out.
    tovFibre *current = tovFibreGetCurrent();
    return leaves(self) && current && current != tovFibreGetMain() && !self->cancelActedOn.load();
}

void endIfLeaving() noexcept {
    _tovThread *self = tovThreadGetCurrent_internal();
    if (!endsAtItsWaits() || self->cancelActedOn.exchange(1) != 0)
        return;
    if (!holdsGlobalLock())
        tovGlobalLock();
    endInsideCall();
}

PerThreadModule *perThreadModules(int32_t *count) noexcept {
    *count = static_cast<int32_t>(sizeof g_perThreadModules / sizeof g_perThreadModules[0]);
    return g_perThreadModules;
}

void setPerThreadFunctions(uint32_t bit, int32_t (*initTLS)(), void (*termTLS)()) noexcept {
    for (PerThreadModule &module : g_perThreadModules)
        if (module.bit == bit) {
            module.initTLS = initTLS;
            module.termTLS = termTLS;
        }
}

tov::config::SizeSetting stackSizeSetting() noexcept {
    constexpr int32_t kSmallestStackSize = 1;
    return tov::config::sizeSetting(kStackSizeKey, kDefaultStackSize, kSmallestStackSize);
}

int32_t roundStackSize(int32_t size) noexcept {
    constexpr int64_t kPage = kSmallestGameStack;
    int64_t rounded = (static_cast<int64_t>(size) + kPage - 1) / kPage * kPage;
    constexpr int64_t kLargest = INT32_MAX / kPage * kPage;
    return static_cast<int32_t>(rounded > kLargest ? kLargest : rounded);
}

int32_t settingStackSize() noexcept {
    return roundStackSize(stackSizeSetting().size);
}

} // namespace tov::thread

using namespace tov::thread;

extern "C" int32_t tovThreadCoreInit() noexcept {
    auto &g = g_globals;
    tovInitGlobals(kGlobalsSlot, &g, sizeof(g));
    g.tableMutex = tovThreadLockCreate_platform();
    g.cancelOnExit.store(1);
    g.threadCount.store(1);
    g.finishedSemaphore = tovThreadSemCreate_platform(0);
    g.joinSemaphore = tovThreadSemCreate_platform(0);
    g.suspendedSemaphore = tovThreadSemCreate_platform(0);
    g.resumeSemaphore = tovThreadSemCreate_platform(0);
    g.tlsSlot.store(tovThreadTLSCreate());
    if (!g.tableMutex || !g.finishedSemaphore || !g.joinSemaphore || !g.suspendedSemaphore ||
        !g.resumeSemaphore || g.tlsSlot.load() == 0 || runOnOSCreate() != 0)
        return 1;

    int32_t slot = takeSlot(g.threadInUse, kThreadSlots, g.threadCounter);
    _tovThread &loader = g.threads[slot];
    resetRecord(&loader);
    loader.detached.store(1);
    loader.platformThread = pthread_self();
    tovThreadRegister();
    if (!tovThreadGetCurrent_internal())
        return 1;
    g.mainAppThread = loader.platformThread;
    g.hasMainAppThread.store(1);

    if (tovGlobalLockCreate() != 0)
        return 1;
    tovGlobalLock(); // the loader thread holds it from here on
    return 0;
}

extern "C" void tovThreadCoreTerminate() noexcept {
    auto &g = g_globals;
    if (g.hasMainAppThread.load()) {
        tovAppThreadFinished(0, 1);
        if (_tovThread *record = tovThreadGetCurrent_internal())
            tovThreadDestroy(record);
        g.hasMainAppThread.store(0);
    }
    for (int32_t slot = 0; slot < kLockSlots; ++slot) {
        destroy(g.locks[slot].semaphore);
        g.locks[slot].owner.store(nullptr);
        g.lockInUse[slot].store(0);
    }
    for (int32_t slot = 0; slot < kSemaphoreSlots; ++slot) {
        destroy(g.semaphores[slot]);
        g.semaphoreInUse[slot].store(0);
    }
    g.lockCounter.store(0);
    g.semaphoreCounter.store(0);
    runOnOSDestroy();
    tovThreadLockDestroy_platform(g.tableMutex);
    g.tableMutex = nullptr;
    tovThreadSemDestroy_platform(g.finishedSemaphore);
    tovThreadSemDestroy_platform(g.joinSemaphore);
    tovThreadSemDestroy_platform(g.suspendedSemaphore);
    tovThreadSemDestroy_platform(g.resumeSemaphore);
    g.finishedSemaphore = g.joinSemaphore = g.suspendedSemaphore = g.resumeSemaphore = nullptr;
    tovGlobalLockDestroy();
    tovThreadTLSDestroy(g.tlsSlot.exchange(0));
    tovFreeGlobals(kGlobalsSlot, &g, sizeof(g));
}

// Nothing to read: the thread layer has no settings of its own at this step.
extern "C" void tovThreadReadConfig() noexcept {}

extern "C" int32_t tovThreadsAvailable() noexcept {
    return !veneersDisabled() && tovDeviceIsInitialised(TOV_MODULE_THREADCORE) &&
                   !tov::device::settingBool("DisableThreads", false)
               ? 1
               : 0;
}

extern "C" void tovThreadRegister() noexcept {
    auto &g = g_globals;
    void *block = tovMallocOS(sizeof(tovThreadTLS), 1);
    if (!block)
        return;
    auto *tls = new (block) tovThreadTLS{};
    tovThreadTLSSet(g.tlsSlot.load(), tls);

    lockTable();
    for (int32_t slot = 0; slot < kThreadSlots; ++slot) {
        _tovThread &r = g.threads[slot];
        if (g.threadInUse[slot].load() && !r.tls &&
            pthread_equal(r.platformThread, pthread_self())) {
            r.tls = tls;
            tls->thread = &r;
            break;
        }
    }
    tls->device = tovDeviceGetTLSRecord();
    unlockTable();

    tovFibreInitTLS();
    tovStackSwitchInitTLS();
    tovDeviceInitTLS();
    // Other threads reach the record through the table (to wake this one): publish it there.
    lockTable();
    tls->device = tovDeviceGetTLSRecord();
    unlockTable();
    int32_t count;
    PerThreadModule *modules = perThreadModules(&count);
    for (int32_t i = 0; i < count; ++i)
        if (modules[i].initTLS && tovDeviceIsInitialised(modules[i].bit))
            modules[i].initTLS();
}

extern "C" int32_t tovThreadCreate_internal(void *function, void *userData, void *cleanup,
                                            int32_t stackSize, void *stack,
                                            int32_t loaderFunction) noexcept {
    auto &g = g_globals;
    if (!g.tableMutex)
        return 0;
    if (loaderFunction)
        function = tovStackSwitchGetDynamicCallbackAddr(function, 0, 0, 1);
    tovThreadJoinZombies();

    // Game code runs on a fibre of this size, and the loader's own frames (the fibre's start,
    // the boundary of each call and callback) lie on it too. A size asked for is raised to whole
    // pages, as the default is; a stack the game gives can't grow, so one below a page is refused
    // rather than overrun.
    if (stackSize == 0)
        stackSize = tov::thread::settingStackSize();
    else if (stackSize > 0 && !stack)
        stackSize = tov::thread::roundStackSize(stackSize);
    if (stackSize < tov::thread::kSmallestGameStack) {
        setError(kErrorBadArgument, 1);
        return 0;
    }

    // Allocated before the table is locked: a refusal is reported through the error dialog,
    // which yields, and no yield may run while this thread holds the table.
    void *block = tovMallocOS(sizeof(StartBlock), 1);
    lockTable();
    g.threadCount.fetch_add(1);
    int32_t slot = takeSlot(g.threadInUse, kThreadSlots, g.threadCounter);
    if (slot < 0) {
        g.threadCount.fetch_sub(1);
        unlockTable();
        tovFreeOS(block);
        return 0;
    }
    _tovThread *record = &g.threads[slot];
    resetRecord(record);
    record->cleanup.store(cleanup);
    // A game that is leaving has asked each of its threads to end (its start may have waited
    // for a finished thread meanwhile): one started now is asked as well, and left to the end.
    if (g.leaving.load() && !loaderFunction) {
        record->detached.store(1);
        record->cancelRequested.store(1);
    }
    int32_t result = 0;
    pthread_t platformThread;
    if (block) {
        new (block) StartBlock{record, function, userData, stackSize, stack};
        if (tovThreadCreate_platform(&platformThread, tovAppThreadEntry, block) == 0) {
            record->platformThread = platformThread;
            record->loaderFunction = loaderFunction ? 1 : 0;
            result = handleOf(record);
        }
    }
    if (result == 0) {
        resetRecord(record);
        g.threadInUse[slot].store(0);
        tovFreeOS(block);
        g.threadCount.fetch_sub(1);
    }
    unlockTable();
    return result;
}

extern "C" void *tovAppThreadEntry(void *startBlock) noexcept {
    tovGlobalLock();
    tovThreadRegister();
    tovErrorEnable();
    StartBlock start = *static_cast<StartBlock *>(startBlock);
    tovFreeOS(startBlock);
    tovGlobalUnlock();
    tovStackSwitchThreadNew(start.function, start.userData, start.stackSize, start.stack);
    return nullptr;
}

extern "C" void tovAppThreadCleanup(int32_t locked, int32_t viaCallback) noexcept {
    _tovThread *record = tovThreadGetCurrent_internal();
    if (!record)
        return;
    // Taken before it runs: it runs once, even when it ends the thread itself.
    void *cleanup = record->cleanup.exchange(nullptr);
    if (!cleanup)
        return;
    if (viaCallback) {
        if (!locked)
            tovGlobalLock();
        tovCallbacksInvoke(cleanup, 0, 0, 0, 0, 0);
        if (!locked)
            tovGlobalUnlock();
    } else {
        if (locked)
            tovGlobalUnlock();
        reinterpret_cast<void (*)()>(cleanup)();
        if (locked)
            tovGlobalLock();
    }
}

extern "C" void tovAppThreadFinished(int32_t value, int32_t locked) noexcept {
    auto &g = g_globals;
    tovAppThreadCleanup(locked, 1);
    if (!locked)
        tovGlobalLock();
    _tovThread *record = tovThreadGetCurrent_internal();
    if (!record) {
        tovGlobalUnlock();
        return;
    }
    record->exitValue.store(value);
    record->finished.store(1);
    semWake(g.joinSemaphore); // a join of this thread goes on to the platform's
    tovDeviceSleepAndSuspend();

    lockTable();
    tovCallbacksUnRegisterThread(record);
    int32_t count;
    PerThreadModule *modules = perThreadModules(&count);
    for (uint32_t bit : {TOV_MODULE_MEMORY, TOV_MODULE_GL, TOV_MODULE_TIMER})
        for (int32_t i = 0; i < count; ++i)
            if (modules[i].bit == bit && modules[i].termTLS && tovDeviceIsInitialised(bit))
                modules[i].termTLS();
    tovStackSwitchTermTLS();
    tovFibreTermTLS();
    tovDeviceTermTLS();
    if (record->tls)
        record->tls->device = nullptr;
    unlockTable();

    if (record->detached.load())
        g.threadCount.fetch_sub(1);
    tovThreadSemPost_platform(g.finishedSemaphore);
    tovGlobalUnlock();
    tovThreadSetSuspended(); // a finished thread never holds up a suspension
}

extern "C" void tovThreadDestroy(_tovThread *record) noexcept {
    auto &g = g_globals;
    lockTable();
    if (record->tls) {
        if (record == tovThreadGetCurrent_internal())
            tovThreadTLSSet(g.tlsSlot.load(), nullptr);
        tovFreeOS(record->tls);
    }
    int32_t slot = static_cast<int32_t>(record - g.threads);
    resetRecord(record);
    g.threadInUse[slot].store(0);
    unlockTable();
}

extern "C" void tovThreadJoinZombies() noexcept {
    auto &g = g_globals;
    _tovThread *self = tovThreadGetCurrent_internal();
    // A record whose join failed is left for the next call rather than tried again at once.
    bool failed[kThreadSlots] = {};
    for (;;) {
        _tovThread *zombie = nullptr;
        for (int32_t slot = 0; slot < kThreadSlots && !zombie; ++slot) {
            _tovThread &r = g.threads[slot];
            if (g.threadInUse[slot].load() && &r != self && !failed[slot] && r.detached.load() &&
                r.finished.load() && !r.joining.load())
                zombie = &r;
        }
        if (!zombie)
            return;
        if (joinReleased(zombie) != 0)
            failed[zombie - g.threads] = true;
        else
            tovThreadDestroy(zombie);
    }
}

extern "C" void tovThreadCancelAll() noexcept {
    auto &g = g_globals;
    // The game leaves: its threads end at their waits from now on, also those asleep in one.
    g.leaving.store(1);
    wakeGameWaits();
    _tovThread *self = tovThreadGetCurrent_internal();
    for (int32_t slot = 0; slot < kThreadSlots; ++slot) {
        _tovThread &r = g.threads[slot];
        if (!g.threadInUse[slot].load() || r.loaderFunction || &r == self)
            continue;
        // A thread that a game thread is joining stays that thread's to reap.
        const bool joined = r.joining.load();
        if (r.finished.load() && !r.detached.load() && !joined) {
            if (joinReleased(&r) == 0) {
                g.threadCount.fetch_sub(1);
                tovThreadDestroy(&r);
            }
            continue;
        }
        if (!r.finished.load() && !joined)
            r.detached.store(1);
        if (r.cancelRequested.exchange(1) == 0)
            tovDeviceNotifyEvent(&r);
    }
}

extern "C" void tovThreadMainAppThreadDone() noexcept {
    auto &g = g_globals;
    if (g.cancelOnExit.load())
        tovThreadCancelAll();
    for (;;) {
        int32_t live, running;
        countThreads(&live, &running);
        if (live < 2)
            break;
        semDrain(g.finishedSemaphore);
        cancelAllIfOnlyOneRuns();
        countThreads(&live, &running);
        if (live < 2)
            break;
        tovGlobalUnlock();
        tovThreadSetSuspended();
        semWait(g.finishedSemaphore, -1);
        tovThreadSetResumed();
        tovGlobalLock();
        cancelAllIfOnlyOneRuns();
    }
    tovThreadJoinZombies();
}

extern "C" void tovThreadExit_internal(int32_t cancelOthers, int32_t value) noexcept {
    // On its way out: neither a cancellation nor its game's leave ends it a second time.
    if (_tovThread *self = tovThreadGetCurrent_internal())
        self->cancelActedOn.store(1);
    if (cancelOthers)
        tovThreadCancelAll();
    tovGlobalUnlock();
    if (isMainAppThread()) {
        if (!cancelOthers)
            g_globals.cancelOnExit.store(0);
        tovExecExit();
        return;
    }
    tovAppThreadCleanup(0, 1);
    tovFibreExit(nullptr, value);
    // Not on a game fibre: finish the thread here.
    tovAppThreadFinished(value, 0);
    tovThreadExit_platform();
}

extern "C" _tovThread *tovThreadGetCurrent_internal() noexcept {
    auto *tls = static_cast<tovThreadTLS *>(tovThreadTLSGet(g_globals.tlsSlot.load()));
    return tls ? tls->thread : nullptr;
}

extern "C" tovThreadTLS *tovThreadGetTLSGlobals() noexcept {
    return static_cast<tovThreadTLS *>(tovThreadTLSGet(g_globals.tlsSlot.load()));
}

extern "C" pthread_t tovThreadGetMainAppThread() noexcept {
    return g_globals.hasMainAppThread.load() ? g_globals.mainAppThread : pthread_t();
}

extern "C" int32_t tovThreadIsAppMultiThreaded() noexcept {
    return g_globals.threadCount.load() > 1 ? 1 : 0;
}

// --- Suspension -----------------------------------------------------------------------------

extern "C" void tovThreadSetSuspended() noexcept {
    if (_tovThread *record = tovThreadGetCurrent_internal())
        markSuspended(record);
}

extern "C" void tovThreadSetResumed() noexcept {
    auto &g = g_globals;
    _tovThread *record = tovThreadGetCurrent_internal();
    if (!record)
        return;
    if (!exemptFromSuspension()) {
        while (g.suspendCount.load() > 0 && !leaves(record)) {
            if (!record->suspended.load())
                markSuspended(record);
            semWaitOf(record, g.resumeSemaphore, -1);
            record->suspended.store(0);
        }
    }
    record->suspended.store(0);
}

extern "C" void tovThreadSuspendAllOthers(int32_t timeoutMs) noexcept {
    auto &g = g_globals;
    if (!g.tableMutex)
        return;
    _tovThread *self = tovThreadGetCurrent_internal();
    g.suspendCount.fetch_add(1);
    semDrain(g.resumeSemaphore);
    const uint64_t start = tov::device::loaderTime();
    while (g.suspendCount.load() > 0) {
        int32_t awake = 0;
        for (int32_t slot = 0; slot < kThreadSlots; ++slot) {
            const _tovThread &r = g.threads[slot];
            if (g.threadInUse[slot].load() && &r != self && !r.loaderFunction &&
                !r.suspended.load())
                ++awake;
        }
        if (awake == 0)
            return;
        int32_t left = -1;
        if (timeoutMs >= 0) {
            int64_t elapsed = static_cast<int64_t>(tov::device::loaderTime() - start);
            left = elapsed >= timeoutMs ? 0 : static_cast<int32_t>(timeoutMs - elapsed);
        }
        tovGlobalUnlock();
        WaitResult result = left == 0 ? WaitResult::TimedOut : semWait(g.suspendedSemaphore, left);
        tovGlobalLock();
        if (result != WaitResult::Signalled)
            return;
    }
}

extern "C" void tovThreadResumeAll() noexcept {
    auto &g = g_globals;
    if (!g.tableMutex)
        return;
    int32_t count = g.suspendCount.load();
    while (count >= 1 && !g.suspendCount.compare_exchange_weak(count, count - 1)) {
    }
    if (g.suspendCount.load() != 0)
        return;
    for (int32_t slot = 0; slot < kThreadSlots; ++slot)
        if (g.threadInUse[slot].load())
            tovThreadSemPost_platform(g.resumeSemaphore);
}

extern "C" void tovThreadSuspend(int32_t releaseLock) noexcept {
    auto &g = g_globals;
    _tovThread *record = tovThreadGetCurrent_internal();
    if (!record || !g.resumeSemaphore)
        return;
    if (!record->suspended.load())
        markSuspended(record);
    if (releaseLock)
        tovGlobalUnlock();
    semWaitOf(record, g.resumeSemaphore, -1); // a game that leaves is held no longer
    if (releaseLock)
        tovGlobalLock();
    record->suspended.store(0);
}

extern "C" void tovThreadCheckSuspend(int32_t releaseLock) noexcept {
    if (exemptFromSuspension())
        return;
    while (g_globals.suspendCount.load() > 0 && !leaves(tovThreadGetCurrent_internal()))
        tovThreadSuspend(releaseLock);
}

extern "C" void tovThreadRemoveResumeSignal() noexcept {
    semDrain(g_globals.resumeSemaphore);
}

extern "C" int32_t tovThreadGetRemainingPauseThreads() noexcept {
    auto &g = g_globals;
    if (!g.tableMutex)
        return 0;
    int32_t remaining = 0;
    lockTable();
    for (int32_t slot = 0; slot < kThreadSlots; ++slot) {
        _tovThread &r = g.threads[slot];
        if (!g.threadInUse[slot].load() || r.finished.load() || !r.tls || !r.tls->device)
            continue;
        bool pauses =
            tovCallbacksIsRegistered(TOV_DEVICE_ID_DEVICE, TOV_DEVICE_EVENT_PAUSE, nullptr, &r) ||
            tovCallbacksIsRegistered(TOV_DEVICE_ID_DEVICE, TOV_DEVICE_EVENT_UNPAUSE, nullptr, &r) ||
            tovCallbacksIsRegistered(TOV_DEVICE_ID_GL, 0, nullptr, &r) ||
            tovCallbacksIsRegistered(TOV_DEVICE_ID_GL, 1, nullptr, &r);
        if (pauses && !r.tls->device->suspended.load())
            ++remaining;
    }
    unlockTable();
    return remaining;
}

extern "C" void tovThreadNotifyEvent(_tovThread *target) noexcept {
    auto &g = g_globals;
    if (!g.tableMutex)
        return;
    // Wakes one thread: its semaphore is posted unless a post is pending already.
    auto wake = [&](int32_t slot, bool setUnYield) {
        _tovThread &r = g.threads[slot];
        if (!g.threadInUse[slot].load() || r.finished.load() || !r.tls || !r.tls->device)
            return;
        tovDeviceTLSRecord *device = r.tls->device;
        bool waiting = device->waitingForEvent.load() > 0;
        if (waiting && setUnYield)
            device->unYield.store(1);
        if ((target == TOV_THREAD_NOTIFY_ALL || target == &r || waiting) && device->wake &&
            tovThreadSemGetValue_platform(device->wake) <= 0)
            tovThreadSemPost_platform(device->wake);
    };
    lockTable();
    const bool oneTarget = target && target != TOV_THREAD_NOTIFY_ALL && target >= g.threads &&
                           target < g.threads + kThreadSlots;
    if (oneTarget && g_tovDeviceGlobals.threadsWaitingForEvent.load() == 0) {
        wake(static_cast<int32_t>(target - g.threads), false); // nobody else waits for an event
    } else {
        for (int32_t slot = 0; slot < kThreadSlots; ++slot)
            wake(slot, true);
    }
    unlockTable();
}
