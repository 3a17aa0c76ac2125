// The frame pump: the yield with its short path and its slices of at most 5 ms, the device
// tick, and the suspend, resume and quit handshakes between the UI thread and the loader.
#include <algorithm>

#include "callbacks/callbacks.h"
#include "device/device.h"
#include "thread/global_lock.h"
#include "thread/run_on_os.h"
#include "thread/thread.h"

namespace {

constexpr const char *kLowMemoryText = "iOS low memory warning occured";

// The longest single platform wait in tovDeviceYield_internal; longer requests are served as
// repeated slices.
constexpr int32_t kMaxSliceMs = 5;
// A request of at most this many milliseconds, counted together with the time since the last full
// yield, takes the short path in tovDeviceYield.
constexpr int32_t kShortYieldMs = 9;

using tov::device::hooks;
using tov::device::loaderTime;
using tov::device::timerFunctions;

auto &g = g_tovDeviceGlobals;

// Replaced through setSliceWait; a null argument restores semWait.
std::atomic<tov::device::SliceWait> g_sliceWait{tov::thread::semWait};

void run(void (*function)()) {
    if (function)
        function();
}

void timerTick(uint64_t now) {
    if (auto tick = timerFunctions().tick)
        tick(now);
}

// Milliseconds to the calling thread's next timer; TOV_DEVICE_YIELD_FOREVER when it has none.
int32_t timeToNextTimer(uint64_t now) {
    auto next = timerFunctions().timeToNextActivation;
    int32_t ms = next ? next(now) : TOV_DEVICE_YIELD_FOREVER;
    // A negative answer from the timer module also means that no timer is due.
    return ms < 0 ? TOV_DEVICE_YIELD_FOREVER : ms;
}

void notifyNow(uint32_t id, int32_t callbackId) {
    tovEvent event(id, callbackId);
    tovCallbacksNotifyEvent(&event, nullptr);
}

bool glSuspendsWithApplication() {
    auto flag = hooks().glSuspendWithApplication;
    return flag && flag();
}

void post(std::atomic<tovThreadSemaphore *> &semaphore) {
    if (tovThreadSemaphore *s = semaphore.load())
        tovThreadSemPost_platform(s);
}

// The quit-after deadline: reached, it requests the quit once.
void checkQuitDeadline(uint64_t now) {
    // The armed flag and deadline are both cleared before the request, so a deadline triggers
    // tovDeviceRequestQuit once even when later checks still see the same time.
    if (!g.quitAfterArmed.load())
        return;
    uint64_t deadline = g.quitAfterDeadline.load();
    if (deadline != 0 && now >= deadline) {
        g.quitAfterArmed.store(0);
        g.quitAfterDeadline.store(0);
        tovDeviceRequestQuit();
    }
}

// What follows every slice of a full yield; returns the loader time.
uint64_t afterSlice() {
    // The loader time is read again after each step because the callbacks and the device tick can
    // take time of their own; the second dispatch runs callbacks queued by the ticks.
    tovCallbacksDispatch();
    uint64_t now = loaderTime();
    tovDeviceTick(now);
    now = loaderTime();
    timerTick(now);
    tovCallbacksDispatch();
    return loaderTime();
}

// The suspending thread's part of the pause: callbacks, the handshake, and the unpause.
void suspendHere(tovDeviceTLSRecord *record) {
    // The suspending flag is set before any callback runs, so a yield made from a pause callback
    // fails the !suspending test in tovDeviceYield_internal and does not enter suspendHere again.
    record->suspending.store(1);
    g.pauseRequest.store(1);
    g.state.store(TOV_DEVICE_STATE_PAUSED);
    notifyNow(TOV_DEVICE_ID_DEVICE, TOV_DEVICE_EVENT_PAUSE);
    if (glSuspendsWithApplication())
        notifyNow(TOV_DEVICE_ID_GL, 0);

    record->suspended.store(1);
    // suspendedThreads counts the threads between their pause and their unpause; the last one out
    // posts resumedSemaphore, which tovDeviceSignalResume may be waiting on.
    g.suspendedThreads.fetch_add(1);
    tovDeviceSleepAndSuspend();

    record->suspended.store(0);
    record->suspending.store(0);
    if (glSuspendsWithApplication())
        notifyNow(TOV_DEVICE_ID_GL, 1);
    g.suspendedThreads.fetch_sub(1);
    notifyNow(TOV_DEVICE_ID_DEVICE, TOV_DEVICE_EVENT_UNPAUSE);
    tovCallbacksDispatch();
    if (g.suspendedThreads.load() == 0)
        post(g.resumedSemaphore);
}

// A slice's sleep: on the thread's wake semaphore, without the global lock and counted as
// suspended meanwhile.
void sleepOnWake(tovDeviceTLSRecord *record, int32_t ms) {
    // The global lock is released for the whole sleep so other threads can run loader calls, and
    // the thread is marked suspended so a suspension handshake need not wait for it.
    tovGlobalUnlock();
    tovThreadSetSuspended();
    g_sliceWait.load()(record->wake, ms);
    tovThreadSetResumed();
    tovGlobalLock();
}

std::atomic<tov::device::HandshakeWaitHook> g_handshakeWaitHook{nullptr};

// Waits on the UI thread while serving run-on-UI requests; not at all once the loader's teardown
// has begun (its close posts the semaphore for a wait that looked before).
void waitOnUIThread(std::atomic<tovThreadSemaphore *> &semaphore, int32_t timeoutMs) {
    tovThreadSemaphore *s = semaphore.load();
    // The hook runs before the wait even when no wait follows (no semaphore or teardown begun).
    if (auto hook = g_handshakeWaitHook.load())
        hook();
    if (s && !tov::device::lifecycleClosed())
        tovThreadRunOnOSWait(s, timeoutMs);
}

} // namespace

namespace tov::device {
void setSliceWait(SliceWait wait) noexcept {
    g_sliceWait.store(wait ? wait : tov::thread::semWait);
}

void setHandshakeWaitHook(HandshakeWaitHook hook) noexcept {
    g_handshakeWaitHook.store(hook);
}

void sleepReleased(int32_t ms) noexcept {
    // A thread without a record returns at once without sleeping.
    if (tovDeviceTLSRecord *record = tovDeviceGetTLSRecord())
        sleepOnWake(record, ms);
}

void waitAWhile(int32_t ms) noexcept {
    // A cancelled thread's yields end at once, so it sleeps on its wake semaphore instead to make
    // the wait last.
    if (tov::thread::cancellationRequested())
        sleepReleased(ms);
    else
        tovDeviceYield(ms);
}
} // namespace tov::device

extern "C" void tovDeviceYield_internal(int32_t ms, uint64_t since) noexcept {
    // The slice is capped: a request of 12 ms sleeps at most 5 ms here, and the caller loops for
    // the rest.
    const int32_t wait = std::min(ms, kMaxSliceMs);
    _tovThread *thread = tovThreadGetCurrent_internal();
    if (!thread)
        return;
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    // A cancelled thread does no work here; setting unYield also ends the caller's slice loop in
    // tovDeviceYield.
    if (thread->cancelRequested.load()) {
        if (record)
            record->unYield.store(1);
        return;
    }
    // A pending suspend is taken here unless this thread is already inside the handshake or a quit
    // is under way.
    if (record && g.suspendRequested.load() && !record->suspending.load() && !g.quit.load())
        suspendHere(record);

    tovDeviceYield_platform(wait);

    // The sleep covers what is left of the slice after the platform yield, measured from since:
    // with since 100, wait 5 and now 102, it sleeps 3 ms; a clock at or before since counts as 0
    // elapsed.
    if (wait > 0 && record && record->wake) {
        uint64_t now = loaderTime();
        int64_t elapsed = now > since ? static_cast<int64_t>(now - since) : 0;
        int64_t remaining = wait - elapsed;
        if (remaining > 0)
            sleepOnWake(record, static_cast<int32_t>(remaining));
    }
    tovThreadCheckSuspend(1);
}

extern "C" uint64_t tovDeviceYield(int32_t ms) noexcept {
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    uint64_t now = loaderTime();
    int32_t wanted = ms < 0 ? 0 : ms;

    // Short path: within 10 ms of the last full yield only timers and queued callbacks run.
    int32_t sinceFull = static_cast<int32_t>(static_cast<uint32_t>(now) -
                                             static_cast<uint32_t>(g.lastYield.load()));
    if (wanted <= kShortYieldMs && static_cast<int64_t>(sinceFull) + wanted <= kShortYieldMs) {
        // A negative request on the short path returns without ticking timers or dispatching.
        if (ms < 0)
            return now;
        // lastTick keeps the timers from being ticked twice in the same millisecond by
        // back-to-back short yields.
        if (now > g.lastTick.load()) {
            g.lastTick.store(now);
            timerTick(now);
        }
        // Callbacks are dispatched only on threads with a record; the UI thread has none.
        if (record)
            tovCallbacksDispatch();
        return now;
    }
    // Without a record, or for a negative request, a single zero-length internal yield runs; no
    // callbacks run and lastYield is not updated.
    if (!record || ms < 0) {
        tovDeviceYield_internal(0, now);
        return now;
    }

    // inYield is saved and restored, so a yield nested inside a callback leaves the outer yield's
    // value as it was.
    const uint8_t savedInYield = record->inYield;
    record->inYield = 1;
    // An unYield left from before this call is discarded; only one set during this yield ends it.
    record->unYield.store(0);
    tovCallbacksDispatch();
    now = loaderTime();
    tovDeviceTick(now);
    timerTick(now);
    tovCallbacksDispatch();

    // A pending quit deadline shortens the wait: deadline 1050, now 1030 and 100 ms wanted leave
    // 20 ms.
    if (g.quitAfterArmed.load() && g.quitAfterDeadline.load() != 0) {
        uint64_t deadline = g.quitAfterDeadline.load();
        if (now >= deadline) {
            g.quitAfterArmed.store(0);
            g.quitAfterDeadline.store(0);
            tovDeviceRequestQuit();
            wanted = 0;
        } else if (deadline - now < static_cast<uint64_t>(wanted)) {
            wanted = static_cast<int32_t>(deadline - now);
        }
    }

    if (wanted == 0) {
        tovDeviceYield_internal(0, now);
        now = loaderTime();
        checkQuitDeadline(now);
    } else if (!record->unYield.load()) {
        // An endless wait runs slices until something sets unYield; each slice lasts until the
        // next timer, capped at 5 ms by tovDeviceYield_internal.
        if (wanted == TOV_DEVICE_YIELD_FOREVER) {
            while (!record->unYield.load()) {
                tovDeviceYield_internal(timeToNextTimer(now), now);
                now = afterSlice();
            }
        } else {
            // A timed wait is cut at each timer: with 12 ms wanted and a timer due in 3, the first
            // slice is 3 ms, and the rest is recomputed from the time elapsed since start.
            const uint64_t start = now;
            int64_t elapsed = 0;
            while (elapsed < wanted) {
                int32_t slice = static_cast<int32_t>(wanted - elapsed);
                slice = std::min(slice, timeToNextTimer(now));
                tovDeviceYield_internal(slice, now);
                now = afterSlice();
                elapsed = static_cast<int64_t>(now - start);
                if (record->unYield.load())
                    break;
            }
        }
    }

    timerTick(now);
    checkQuitDeadline(now);
    // Clearing unYield keeps this yield's end request from ending the next yield at once.
    record->unYield.store(0);
    record->inYield = savedInYield;
    // lastYield is what the short path measures against.
    g.lastYield.store(now);
    return now;
}

extern "C" void tovDeviceYieldUntilEvent(int32_t ms) noexcept {
    // Once a quit is requested on an initialised platform, the wait becomes a single zero-length
    // yield.
    if (g.quit.load() && tovDeviceIsInitialised(TOV_MODULE_PLATFORM)) {
        tovDeviceYield(0);
        return;
    }
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    if (record) {
        // Both the thread's own count and the global count mark the wait; tovDeviceNotifyEvent
        // reads the calling thread's count to decide whether to set its unYield.
        record->waitingForEvent.fetch_add(1);
        g.threadsWaitingForEvent.fetch_add(1);
    }
    // A request of 0 means wait until an event.
    tovDeviceYield(ms != 0 ? ms : TOV_DEVICE_YIELD_FOREVER);
    if (record) {
        record->waitingForEvent.fetch_sub(1);
        g.threadsWaitingForEvent.fetch_sub(1);
    }
}

extern "C" void tovDeviceUnYield() noexcept {
    if (tovDeviceTLSRecord *record = tovDeviceGetTLSRecord())
        record->unYield.store(1);
    // In a multi-threaded application the current thread's event is also signalled, so a thread
    // blocked on it wakes.
    if (tovThreadIsAppMultiThreaded())
        tovThreadNotifyEvent(tovThreadGetCurrent_internal());
}

extern "C" void tovDeviceNotifyEvent(_tovThread *thread) noexcept {
    // Events are ignored until the game is running.
    if (!g.gameRunning.load())
        return;
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    if (record && record->waitingForEvent.load() > 0)
        record->unYield.store(1);
    tovThreadNotifyEvent(thread);
}

// A cancelled thread's yields end at once, so that it reaches its end soon; its sleep still lasts
// its time, on the wake semaphore without the global lock rather than spinning with it.
extern "C" void tovDeviceSleep(int32_t ms) noexcept {
    const uint64_t start = loaderTime();
    int64_t elapsed = 0;
    // Each pass lasts at most one slice; the loop runs by loader time until ms have passed, so a
    // request of 0 or less returns at once.
    while (elapsed < ms) {
        const auto remaining = static_cast<int32_t>(ms - elapsed);
        if (tov::thread::cancellationRequested())
            tov::device::sleepReleased(std::min(remaining, kMaxSliceMs));
        else
            tovDeviceYield_internal(remaining, loaderTime());
        elapsed = static_cast<int64_t>(loaderTime() - start);
    }
}

extern "C" void tovDeviceTick(uint64_t now) noexcept {
    // A terminate from the system becomes a quit request once; after that quit is set and this
    // does nothing.
    if (g.terminating.load() && !g.quit.load())
        tovDeviceRequestQuit();
    // exchange clears the warning, so each warning is shown at most once, and only when the
    // setting is on.
    if (g.memoryWarning.exchange(0) &&
        tov::device::settingBool("iPhoneErrorOnMemoryWarning", false))
        tov::device::showError(kLowMemoryText);
    run(hooks().socketTick);
    run(hooks().videoTick);
    if (auto tick = hooks().soundTick)
        tick(now);
}

extern "C" void tovDeviceRequestQuit() noexcept {
    g.quit.store(1);
    // Threads held by a signalled suspend are resumed first so they can see the quit instead of
    // staying paused.
    if (g.state.load() == TOV_DEVICE_STATE_PAUSED && g.suspendSignalled.load()) {
        g.suspendSignalled.store(0);
        g.suspendRequested.store(0);
        tovThreadResumeAll();
    }
    g.state.store(TOV_DEVICE_STATE_QUITTING);
    tovEvent event(TOV_DEVICE_ID_DEVICE, TOV_DEVICE_EVENT_QUIT_REQUESTED);
    // The quit event is queued, not delivered now; it runs at the next dispatch.
    tovCallbacksEnqueueEvent(&event);
    if (tovDeviceTLSRecord *record = tovDeviceGetTLSRecord())
        record->unYield.store(1);
    if (tovThreadIsAppMultiThreaded())
        tovThreadNotifyEvent(tovThreadGetCurrent_internal());
}

extern "C" void tovDeviceSleepAndSuspend() noexcept {
    // Without a pending suspend the call only posts resumedSemaphore when no thread is left in the
    // pause.
    if (!g.suspendRequested.load()) {
        if (g.suspendedThreads.load() == 0)
            post(g.resumedSemaphore);
        return;
    }
    tovThreadRemoveResumeSignal();
    // Every thread but the last to arrive, or any thread once the request has been withdrawn, only
    // waits for the resume.
    if (tovThreadGetRemainingPauseThreads() != 0 || !g.suspendRequested.load()) {
        tovThreadSuspend(1);
        return;
    }
    // The last thread to arrive carries out the suspend.
    g.suspendRequested.store(0);
    tovThreadSuspendAllOthers(tov::device::timeouts().suspendOthersMs);
    tovCallbacksDispatch();
    run(hooks().soundSuspend);
    run(hooks().audioSuspend);
    run(hooks().videoSuspend);
    tovDeviceEnterSuspend_platform();
    // This post wakes the UI thread waiting in tovDeviceSignalSuspend; the thread then blocks
    // until resumed.
    post(g.suspendedSemaphore);
    tovThreadSuspend(1);

    // On quit the sound, audio and video resume hooks are skipped, while the platform's leave
    // still runs.
    if (!g.quit.load()) {
        run(hooks().soundResume);
        run(hooks().audioDoResume);
        run(hooks().videoDoResume);
    }
    tovDeviceLeaveSuspend_platform();
    if (auto clear = hooks().keyboardClear)
        clear(1);
    if (tovDeviceIsInitialised(TOV_MODULE_SURFACE))
        run(hooks().surfaceInvalidate);
    g.state.store(TOV_DEVICE_STATE_RUNNING);
}

extern "C" int32_t tovDeviceSignalSuspend(int32_t wait) noexcept {
    // A second signal while one is outstanding returns 0 and does nothing.
    if (g.suspendSignalled.exchange(1))
        return 0;
    // Both semaphores are drained before the request is raised, so a post left from an earlier
    // handshake can't end this wait early.
    tov::thread::semDrain(g.suspendedSemaphore.load());
    tov::thread::semDrain(g.resumedSemaphore.load());
    g.suspendRequested.store(1);
    if (wait)
        waitOnUIThread(g.suspendedSemaphore, tov::device::timeouts().suspendMs);
    return 1;
}

extern "C" int32_t tovDeviceSignalResume(int32_t wait) noexcept {
    // A resume without an outstanding suspend returns 0.
    if (!g.suspendSignalled.exchange(0))
        return 0;
    g.suspendRequested.store(0);
    tovThreadResumeAll();
    if (wait)
        waitOnUIThread(g.resumedSemaphore, tov::device::timeouts().resumeMs);
    return 1;
}
