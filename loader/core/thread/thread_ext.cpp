// The tovThread extension: its 19 entries (threads, numbered locks and semaphores, queued
// calls) and its table. Acquire, release, wait, post, value, count and the current handle run
// without the global lock; a blocking wait therefore never holds it.
#include <sched.h>

#include "callbacks/callbacks.h"
#include "device/device.h"
#include "error/error.h"
#include "ext/ext.h"
#include "thread/global_lock.h"
#include "thread/thread_globals.h"

using namespace tov::thread;

namespace {

auto &g = g_globals;

LockEntry *lockFromHandle(int32_t handle) {
    int32_t slot = handle - TOV_HANDLE_LOCK_BASE;
    if (slot < 0 || slot >= kLockSlots || !g.lockInUse[slot].load()) {
        setError(kErrorBadArgument, 2);
        return nullptr;
    }
    return &g.locks[slot];
}

HandleSemaphore *semaphoreFromHandle(int32_t handle) {
    HandleSemaphore *entry = semaphoreOfHandle(handle);
    if (!entry)
        setError(kErrorBadArgument, 2);
    return entry;
}

// A semaphore destroyed since its handle was looked up is a handle no longer in use.
tovThreadSemaphore *holdOrRefuse(HandleSemaphore &entry) {
    tovThreadSemaphore *semaphore = hold(entry);
    if (!semaphore)
        setError(kErrorBadArgument, 2);
    return semaphore;
}

// A game's wait on a lock's or a semaphore's platform semaphore. A thread whose game is leaving
// ends at it (Left) wherever it can; one that can't end there (its clean-up running, or game code
// the loader calls from its own stack) still takes a count that is there, and only a wait that
// would block fails (Left).
WaitResult gameWait(tovThreadSemaphore *semaphore, int32_t timeoutMs) {
    const WaitResult result = semWaitOf(tovThreadGetCurrent_internal(), semaphore, timeoutMs);
    if (result != WaitResult::Left || endsAtItsWaits())
        return result;
    const WaitResult now = semWait(semaphore, 0);
    return now == WaitResult::TimedOut ? WaitResult::Left : now;
}

// After a game's wait (gameWait): lets go of the semaphore and of the suspended mark, then
// reports how the wait went (1 on failure, its error recorded). A thread that ends at its waits
// ends here instead, once: any other has the wait fail as one that could not be served in time.
int32_t afterGameWait(HandleSemaphore &entry, WaitResult result) {
    letGo(entry);
    tovThreadSetResumed();
    if (result == WaitResult::Left)
        endIfLeaving();
    return waitFailed(result);
}

_tovThread *checkedThread(int32_t handle) {
    _tovThread *record = threadFromHandle(handle);
    if (!record)
        setError(kErrorBadArgument, 2);
    return record;
}

} // namespace

extern "C" const char *tovThreadGetErrorString() noexcept {
    return nullptr;
}

extern "C" int32_t tovThreadGetError() noexcept {
    return tovErrorGet(static_cast<int32_t>(kExtensionId));
}

extern "C" int32_t tovThreadCount() noexcept {
    return g.threadCount.load();
}

extern "C" int32_t tovThreadCreate(tovThreadFunction function, void *userData,
                                   tovThreadCleanupFunction cleanup, int32_t stackSize,
                                   void *stack) noexcept {
    return tovThreadCreate_internal(reinterpret_cast<void *>(function), userData,
                                    reinterpret_cast<void *>(cleanup), stackSize, stack, 0);
}

extern "C" int32_t tovThreadGetCurrent() noexcept {
    _tovThread *record = tovThreadGetCurrent_internal();
    if (!record)
        return 0;
    int32_t slot = static_cast<int32_t>(record - g.threads);
    return g.threadInUse[slot].load() ? handleOf(record) : -1;
}

extern "C" void tovThreadExit(int32_t value) noexcept {
    tovThreadExit_internal(0, value);
}

namespace {

// A thread that can't be joined: detached, or joined by another thread already (error 1,
// priority 1).
bool unjoinable(const _tovThread *record) noexcept {
    if (!record->detached.load() && !record->joining.load())
        return false;
    setError(kErrorBadArgument, 1);
    return true;
}

// Joins a thread that is not detached, hands back its exit value and frees its slot. The record
// is marked as joined meanwhile (see joinReleased), so that the end of the game neither detaches
// nor joins it too.
tovResult reap(_tovThread *record, int32_t *exitValue) noexcept {
    if (joinReleased(record) != 0)
        return TOV_RESULT_ERROR;
    if (exitValue)
        *exitValue = record->exitValue.load();
    g.threadCount.fetch_sub(1);
    tovThreadDestroy(record);
    return TOV_RESULT_SUCCESS;
}

} // namespace

extern "C" tovResult tovThreadDetach(int32_t handle) noexcept {
    _tovThread *record = checkedThread(handle);
    if (!record || unjoinable(record))
        return TOV_RESULT_ERROR;
    if (!record->finished.load()) {
        record->detached.store(1);
        return TOV_RESULT_SUCCESS;
    }
    return reap(record, nullptr);
}

extern "C" tovResult tovThreadJoin(int32_t handle, int32_t *exitValue) noexcept {
    _tovThread *record = checkedThread(handle);
    if (!record || unjoinable(record))
        return TOV_RESULT_ERROR;
    const tovResult result = reap(record, exitValue);
    // A join may have waited while the game left: the joining thread ends here too.
    endIfLeaving();
    return result;
}

extern "C" tovResult tovThreadCancel(int32_t handle) noexcept {
    _tovThread *record = checkedThread(handle);
    if (!record)
        return TOV_RESULT_ERROR;
    if (record->cancelRequested.load()) {
        setError(kErrorAlreadyCancelled, 1);
        return TOV_RESULT_ERROR;
    }
    if (record == tovThreadGetCurrent_internal()) {
        setError(kErrorBadArgument, 1);
        return TOV_RESULT_ERROR;
    }
    record->cancelRequested.store(1);
    tovDeviceNotifyEvent(record);
    return TOV_RESULT_SUCCESS;
}

extern "C" int32_t tovThreadLockCreate() noexcept {
    tovThreadSemaphore *semaphore = tovThreadSemCreate_platform(1);
    if (!semaphore)
        return 0;
    int32_t slot = takeSlot(g.lockInUse, kLockSlots, g.lockCounter);
    if (slot < 0) {
        tovThreadSemDestroy_platform(semaphore);
        return 0;
    }
    g.locks[slot].owner.store(nullptr);
    g.locks[slot].semaphore.semaphore.store(semaphore);
    return TOV_HANDLE_LOCK_BASE + slot;
}

extern "C" tovResult tovThreadLockDestroy(int32_t handle) noexcept {
    LockEntry *entry = lockFromHandle(handle);
    if (!entry)
        return TOV_RESULT_ERROR;
    if (!destroy(entry->semaphore)) {
        setError(kErrorBadArgument, 2);
        return TOV_RESULT_ERROR;
    }
    entry->owner.store(nullptr);
    g.lockInUse[entry - g.locks].store(0);
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovThreadLockAcquire(int32_t handle, int32_t timeoutMs) noexcept {
    LockEntry *entry = lockFromHandle(handle);
    if (!entry)
        return TOV_RESULT_ERROR;
    _tovThread *self = tovThreadGetCurrent_internal();
    if (entry->owner.load() == self) {
        setError(kErrorNotOwner, 1);
        return TOV_RESULT_ERROR;
    }
    tovThreadSemaphore *semaphore = holdOrRefuse(entry->semaphore);
    if (!semaphore)
        return TOV_RESULT_ERROR;
    tovThreadSetSuspended();
    const WaitResult result = gameWait(semaphore, timeoutMs);
    if (result == WaitResult::Signalled)
        entry->owner.store(self);
    return afterGameWait(entry->semaphore, result) ? TOV_RESULT_ERROR : TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovThreadLockRelease(int32_t handle) noexcept {
    LockEntry *entry = lockFromHandle(handle);
    if (!entry)
        return TOV_RESULT_ERROR;
    _tovThread *self = tovThreadGetCurrent_internal();
    _tovThread *owner = entry->owner.load();
    if (!owner || owner != self) {
        setError(kErrorNotOwner, 1);
        return TOV_RESULT_ERROR;
    }
    tovThreadSemaphore *semaphore = holdOrRefuse(entry->semaphore);
    if (!semaphore)
        return TOV_RESULT_ERROR;
    entry->owner.store(nullptr);
    int32_t failed = tovThreadSemPost_platform(semaphore); // destroyed meanwhile
    if (failed)
        entry->owner.store(owner);
    letGo(entry->semaphore);
    return failed ? TOV_RESULT_ERROR : TOV_RESULT_SUCCESS;
}

extern "C" int32_t tovThreadSemCreate(int32_t initialCount) noexcept {
    // A count below 0 would let every wait through.
    if (initialCount < 0) {
        setError(kErrorBadArgument, 1);
        return 0;
    }
    tovThreadSemaphore *semaphore = tovThreadSemCreate_platform(initialCount);
    if (!semaphore)
        return 0;
    int32_t slot = takeSlot(g.semaphoreInUse, kSemaphoreSlots, g.semaphoreCounter);
    if (slot < 0) {
        tovThreadSemDestroy_platform(semaphore);
        return 0;
    }
    g.semaphores[slot].semaphore.store(semaphore);
    return TOV_HANDLE_SEMAPHORE_BASE + slot;
}

extern "C" tovResult tovThreadSemDestroy(int32_t handle) noexcept {
    HandleSemaphore *entry = semaphoreFromHandle(handle);
    if (!entry)
        return TOV_RESULT_ERROR;
    if (!destroy(*entry)) {
        setError(kErrorBadArgument, 2);
        return TOV_RESULT_ERROR;
    }
    g.semaphoreInUse[entry - g.semaphores].store(0);
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovThreadSemWait(int32_t handle, int32_t timeoutMs) noexcept {
    HandleSemaphore *entry = semaphoreFromHandle(handle);
    tovThreadSemaphore *semaphore = entry ? holdOrRefuse(*entry) : nullptr;
    if (!semaphore)
        return TOV_RESULT_ERROR;
    // Counted as suspended while it blocks; let go before a suspension can hold this thread.
    tovThreadSetSuspended();
    const WaitResult result = gameWait(semaphore, timeoutMs);
    return afterGameWait(*entry, result) ? TOV_RESULT_ERROR : TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovThreadSemPost(int32_t handle) noexcept {
    HandleSemaphore *entry = semaphoreFromHandle(handle);
    tovThreadSemaphore *semaphore = entry ? holdOrRefuse(*entry) : nullptr;
    if (!semaphore)
        return TOV_RESULT_ERROR;
    int32_t failed = tovThreadSemPost_platform(semaphore);
    letGo(*entry);
    return failed ? TOV_RESULT_ERROR : TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovThreadSemGetValue(int32_t handle, int32_t *value) noexcept {
    HandleSemaphore *entry = semaphoreFromHandle(handle);
    tovThreadSemaphore *semaphore = entry ? holdOrRefuse(*entry) : nullptr;
    if (!semaphore)
        return TOV_RESULT_ERROR;
    if (value)
        *value = tovThreadSemGetValue_platform(semaphore);
    letGo(*entry);
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovThreadEnqueueCallback(int32_t handle, tovThreadCallbackFunction function,
                                              void *userData) noexcept {
    _tovThread *record = checkedThread(handle);
    if (!record)
        return TOV_RESULT_ERROR;
    if (!function) {
        setError(kErrorBadArgument, 1);
        return TOV_RESULT_ERROR;
    }
    auto callbackId = static_cast<int32_t>(g.enqueuedCallbackCounter.load());
    g.enqueuedCallbackCounter.store((static_cast<uint32_t>(callbackId) + 1) % kEnqueuedCallbackIds);
    if (tovCallbacksRegisterThread(kExtensionId, kExtensionCallbackCount, callbackId,
                                   reinterpret_cast<void *>(function), userData, 0,
                                   record) != TOV_RESULT_SUCCESS)
        return TOV_RESULT_ERROR;
    return tovCallbacksEnqueue(kExtensionId, callbackId, nullptr, 0, nullptr, 1, nullptr, nullptr);
}

extern "C" int32_t tovThreadInit() noexcept {
    return tovThreadsAvailable() ? 0 : 1;
}

extern "C" void tovThreadTerminate() noexcept {}

namespace tov::thread {

HandleSemaphore *semaphoreOfHandle(int32_t handle) noexcept {
    int32_t slot = handle - TOV_HANDLE_SEMAPHORE_BASE;
    if (slot < 0 || slot >= kSemaphoreSlots || !g.semaphoreInUse[slot].load())
        return nullptr;
    return &g.semaphores[slot];
}

// A holder announces itself before it looks at the pointer and a destroy takes the pointer
// before it counts the holders (both sequentially consistent): either the holder sees no
// semaphore, or the destroy sees the holder and waits for it.
tovThreadSemaphore *hold(HandleSemaphore &entry) noexcept {
    entry.holders.fetch_add(1);
    tovThreadSemaphore *semaphore = entry.semaphore.load();
    if (!semaphore)
        entry.holders.fetch_sub(1);
    return semaphore;
}

void letGo(HandleSemaphore &entry) noexcept {
    entry.holders.fetch_sub(1);
}

void wake(HandleSemaphore &entry) noexcept {
    if (tovThreadSemaphore *semaphore = hold(entry)) {
        semWake(semaphore);
        letGo(entry);
    }
}

bool destroy(HandleSemaphore &entry) noexcept {
    tovThreadSemaphore *semaphore = entry.semaphore.exchange(nullptr);
    if (!semaphore)
        return false;
    semClose(semaphore);
    // Holders only wait (now woken) or post: each lets go at once.
    while (entry.holders.load() != 0)
        sched_yield();
    tovThreadSemDestroy_platform(semaphore);
    return true;
}

namespace {

constexpr uint32_t kLockFree = 0x40;
constexpr uint32_t kLockFreeFast = 0x50;

template <typename F> tovWord entry(F function) {
    return reinterpret_cast<tovWord>(function);
}

const tovWord kFunctions[kExtensionEntryCount] = {
    entry(tovThreadGetErrorString),  entry(tovThreadGetError),    entry(tovThreadCount),
    entry(tovThreadCreate),          entry(tovThreadGetCurrent),  entry(tovThreadExit),
    entry(tovThreadDetach),          entry(tovThreadJoin),        entry(tovThreadCancel),
    entry(tovThreadLockCreate),      entry(tovThreadLockDestroy), entry(tovThreadLockAcquire),
    entry(tovThreadLockRelease),     entry(tovThreadSemCreate),   entry(tovThreadSemDestroy),
    entry(tovThreadSemWait),         entry(tovThreadSemPost),     entry(tovThreadSemGetValue),
    entry(tovThreadEnqueueCallback),
};

const uint32_t kFlags[kExtensionEntryCount] = {
    0, 0, kLockFree, 0,         kLockFreeFast, 0, 0, 0, 0, 0, 0, kLockFreeFast, kLockFreeFast,
    0, 0, kLockFree, kLockFree, kLockFree,     0,
};

} // namespace

const tovWord *extensionFunctions() noexcept {
    return kFunctions;
}
const uint32_t *extensionFlags() noexcept {
    return kFlags;
}

} // namespace tov::thread

extern "C" void tovThreadRegisterExt() noexcept {
    tovExtRegister("tovThread", kFunctions, static_cast<int32_t>(sizeof kFunctions), kFlags,
                   tovThreadInit, tovThreadTerminate, 0);
}
