// Run-on-UI-thread requests: the request slot, the requesters' side and the UI thread's side.
// Requesters usually hold the global lock while they wait, so a requested function must not
// need it; the UI thread never blocks on the slot mutex, it only tries it and serves requests
// while it is held. Lock order: the global lock, then the slot mutex.
#include "thread/run_on_os.h"

#include <sched.h>

#include <cstdarg>

#include "device/device.h"
#include "error/error.h"
#include "host/runloop/runloop.h"
#include "stackswitch/stackswitch.h"
#include "thread/thread_globals.h"

namespace {

using tov::thread::kRunOnOSArgumentCount;

struct Slot {
    tovThreadMutex *mutex;
    tovThreadSemaphore *done;                 // posted once after each request has run
    std::atomic<tovThreadSemaphore *> waiter; // the UI thread waits on it in tovThreadRunOnOSWait
    uint8_t asyncPending;                     // the last request's done post is not taken yet
    std::atomic<void *> function;             // the pending request; null when none
    tovWord arguments[kRunOnOSArgumentCount];
    tovWord result;
    _tovThread *caller;
};

Slot g_slot;
std::atomic<bool> g_slotReady{false};
// The requester whose function the UI thread runs at this moment.
std::atomic<_tovThread *> g_serving{nullptr};

// Requested functions take from none to twelve words: they are called as they are declared.
tovWord call(void *function, const tovWord *words) {
    static_assert(kRunOnOSArgumentCount == 12, "the call hands over twelve words");
    return tovStackSwitchCallWords(function, words);
}

int32_t clampCount(int32_t count) {
    return count < 0 ? 0 : (count > kRunOnOSArgumentCount ? kRunOnOSArgumentCount : count);
}

// Takes the slot mutex on the UI thread: never blocks, runs pending requests while it waits.
void lockServing() {
    while (!tov::thread::mutexTry(g_slot.mutex)) {
        if (!tovThreadRunOnOSTick())
            sched_yield();
    }
}

void tickTask(void *) {
    tovThreadRunOnOSTick();
}

} // namespace

namespace tov::thread {

// The slot's mutex and semaphore live as long as the process: the UI thread may still be inside
// tovThreadRunOnOSWait (a termination's wait for the loader) when the loader tears down.
int32_t runOnOSCreate() noexcept {
    if (!g_slot.mutex)
        g_slot.mutex = tovThreadLockCreate_platform();
    if (!g_slot.done)
        g_slot.done = tovThreadSemCreate_platform(0);
    tov::thread::semDrain(g_slot.done);
    g_slot.waiter.store(nullptr);
    g_slot.asyncPending = 0;
    g_slot.function.store(nullptr);
    g_slot.caller = nullptr;
    if (!g_slot.mutex || !g_slot.done)
        return 1;
    g_slotReady.store(true, std::memory_order_release);
    return 0;
}

void runOnOSDestroy() noexcept {
    g_slotReady.store(false, std::memory_order_release);
}

_tovThread *runOnOSCaller() noexcept {
    return g_serving.load(std::memory_order_acquire);
}

tovWord runOnOSList(void *function, int32_t async, int32_t argumentCount, va_list list) noexcept {
    tovWord words[kRunOnOSArgumentCount] = {};
    argumentCount = clampCount(argumentCount);
    for (int32_t i = 0; i < argumentCount; ++i)
        words[i] = va_arg(list, tovWord);
    return tovThreadRunOnOSVA(function, async, argumentCount, words);
}

} // namespace tov::thread

extern "C" tovWord tovThreadRunOnOS(void *function, int32_t argumentCount, ...) noexcept {
    va_list list;
    va_start(list, argumentCount);
    tovWord result = tov::thread::runOnOSList(function, 0, argumentCount, list);
    va_end(list);
    return result;
}

extern "C" tovWord tovThreadRunOnOSAsync(void *function, int32_t argumentCount, ...) noexcept {
    va_list list;
    va_start(list, argumentCount);
    tovWord result = tov::thread::runOnOSList(function, 1, argumentCount, list);
    va_end(list);
    return result;
}

extern "C" tovWord tovThreadRunOnOSVA(void *function, int32_t async, int32_t argumentCount,
                                      const tovWord *arguments) noexcept {
    if (tovDeviceIsInitialised(TOV_MODULE_THREADCORE) && tovThreadGetCurrent_internal() &&
        g_slotReady.load(std::memory_order_acquire))
        return tovThreadRunOnOS_internal(function, async, argumentCount, arguments);
    // The UI thread itself, or a thread the loader does not know: run it here.
    tovWord words[kRunOnOSArgumentCount] = {};
    argumentCount = clampCount(argumentCount);
    for (int32_t i = 0; i < argumentCount; ++i)
        words[i] = arguments[i];
    return call(function, words);
}

extern "C" tovWord tovThreadRunOnOS_internal(void *function, int32_t async, int32_t argumentCount,
                                             const tovWord *arguments) noexcept {
    tovThreadLockAcquire_platform(g_slot.mutex, -1);
    if (g_slot.asyncPending)
        tov::thread::semWait(g_slot.done, -1); // the previous request must have run
    argumentCount = clampCount(argumentCount);
    for (int32_t i = 0; i < argumentCount; ++i)
        g_slot.arguments[i] = arguments[i];
    g_slot.asyncPending = async ? 1 : 0;
    g_slot.caller = tovThreadGetCurrent_internal();
    tov::error::clearGlobal(); // errors handed back are this request's own
    g_slot.function.store(function, std::memory_order_release);
    tovThreadRunOnOSSignal_platform();
    if (tovThreadSemaphore *waiter = g_slot.waiter.load(std::memory_order_acquire))
        tovThreadSemPost_platform(waiter);
    if (!async)
        tov::thread::semWait(g_slot.done, -1);
    tov::error::handBackGlobal();
    tovWord result = async ? 0 : g_slot.result; // an asynchronous request has no result yet
    tovThreadLockRelease_platform(g_slot.mutex);
    return result;
}

extern "C" int32_t tovThreadRunOnOSTick() noexcept {
    if (!g_slotReady.load(std::memory_order_acquire))
        return 0;
    void *function = g_slot.function.exchange(nullptr, std::memory_order_acq_rel);
    if (!function)
        return 0;
    tovWord arguments[kRunOnOSArgumentCount];
    for (int32_t i = 0; i < kRunOnOSArgumentCount; ++i)
        arguments[i] = g_slot.arguments[i];
    g_serving.store(g_slot.caller, std::memory_order_release);
    g_slot.result = call(function, arguments);
    g_serving.store(nullptr, std::memory_order_release);
    tovThreadSemPost_platform(g_slot.done);
    return 1;
}

extern "C" void tovThreadRunOnOSWait(tovThreadSemaphore *semaphore, int32_t timeoutMs) noexcept {
    if (!g_slotReady.load(std::memory_order_acquire)) {
        tov::thread::semWait(semaphore, timeoutMs); // no requests can arrive
        return;
    }
    tovThreadRunOnOSTick();
    lockServing();
    g_slot.waiter.store(semaphore, std::memory_order_release);
    tovThreadLockRelease_platform(g_slot.mutex);

    const uint64_t start = tov::device::loaderTime();
    for (;;) {
        int32_t wait = -1;
        if (timeoutMs != -1) {
            int64_t left = static_cast<int64_t>(start + static_cast<uint64_t>(timeoutMs)) -
                           static_cast<int64_t>(tov::device::loaderTime());
            wait = left < 0 ? 0 : static_cast<int32_t>(left);
        }
        if (tov::thread::semWait(semaphore, wait) != tov::thread::WaitResult::Signalled)
            break; // time is up
        // A requester's post only wakes us to run its request.
        if (!tovThreadRunOnOSTick())
            break;
    }
    // The waiter is cleared under the slot mutex, also after a timeout, so no requester posts
    // a semaphore whose wait is over (its owner may destroy it next).
    lockServing();
    g_slot.waiter.store(nullptr, std::memory_order_release);
    tovThreadLockRelease_platform(g_slot.mutex);
    tov::thread::semDrain(semaphore);
}

extern "C" tovResult tovThreadRunOnOSWait_Test(int32_t handle, int32_t timeoutMs) noexcept {
    tov::thread::HandleSemaphore *entry = tov::thread::semaphoreOfHandle(handle);
    tovThreadSemaphore *semaphore = entry ? tov::thread::hold(*entry) : nullptr;
    if (!semaphore) {
        tov::thread::setError(tov::thread::kErrorBadArgument, 2);
        return TOV_RESULT_ERROR;
    }
    tovThreadRunOnOSWait(semaphore, timeoutMs);
    tov::thread::letGo(*entry);
    return TOV_RESULT_SUCCESS;
}

extern "C" void tovThreadRunOnOSSignal_platform() noexcept {
    tov::host::runloop::post(tickTask, nullptr);
}
