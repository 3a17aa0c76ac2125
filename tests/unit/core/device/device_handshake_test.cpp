// The suspend, resume and quit handshakes with a real UI thread and shortened waits.
#include <atomic>
#include <chrono>

#include "unit/core/thread/runtime_fixture.h"

namespace {

using namespace std::chrono_literals;

// Tallies written by the device hooks and event callbacks; atomic because the UI thread and the
// loader (test) thread both update and read them while a handshake is running.
struct Counters {
    std::atomic<int> pauses{0}, unpauses{0}, quits{0};
    std::atomic<int> mediaSuspended{0}, mediaResumed{0}, keyboardCleared{0}, surfaceInvalidated{0};
    std::atomic<std::thread::id> pausedOn{}, unpausedOn{};
};
// A plain global because the hook lambdas capture nothing and the event callbacks are plain
// functions; SetUp points it at the fixture's Counters before any hook is installed.
Counters *g_counters;

// Besides counting, records the calling thread so the first test can check that pauses run on the
// loader thread and not on the UI thread.
int32_t onPause(void *, void *) {
    ++g_counters->pauses;
    g_counters->pausedOn = std::this_thread::get_id();
    return 0;
}
int32_t onUnpause(void *, void *) {
    ++g_counters->unpauses;
    g_counters->unpausedOn = std::this_thread::get_id();
    return 0;
}
int32_t onQuit(void *, void *) {
    ++g_counters->quits;
    return 0;
}

class Handshake : public tovtest::CoreRuntime {
  protected:
    // Order matters: the base runtime comes first, then the device with the Surface module, then
    // the counters, because the hooks dereference g_counters. The callbacks are registered from
    // the test thread, which acts as the loader. The UI thread is created last.
    void SetUp() override {
        CoreRuntime::SetUp();
        ASSERT_EQ(tovDeviceInit(TOV_MODULE_SURFACE), 0);
        counters_ = std::make_unique<Counters>();
        g_counters = counters_.get();
        auto &hooks = tov::device::hooks();
        // Sound, audio and video each count into the same field, so one complete suspend shows 3
        // and one complete resume shows 3 in mediaResumed.
        hooks.soundSuspend = [] { ++g_counters->mediaSuspended; };
        hooks.audioSuspend = [] { ++g_counters->mediaSuspended; };
        hooks.videoSuspend = [] { ++g_counters->mediaSuspended; };
        hooks.soundResume = [] { ++g_counters->mediaResumed; };
        hooks.audioDoResume = [] { ++g_counters->mediaResumed; };
        hooks.videoDoResume = [] { ++g_counters->mediaResumed; };
        // Adds the number of released keys rather than 1; the first test expects a total of 1.
        hooks.keyboardClear = [](int32_t released) { g_counters->keyboardCleared += released; };
        hooks.surfaceInvalidate = [] { ++g_counters->surfaceInvalidated; };
        tovDeviceRegister(TOV_DEVICE_EVENT_PAUSE, onPause, nullptr);
        tovDeviceRegister(TOV_DEVICE_EVENT_UNPAUSE, onUnpause, nullptr);
        tovDeviceRegister(TOV_DEVICE_EVENT_QUIT_REQUESTED, onQuit, nullptr);
        ui_ = std::make_unique<tovtest::UiThread>();
    }
    void TearDown() override {
        // The UI thread is stopped before the runtime it calls into is torn down.
        ui_->stop();
        CoreRuntime::TearDown();
    }
    // The game's frame loop on the loader thread until done.
    static void framesUntil(const std::atomic<bool> &done) {
        // The loader has to keep yielding, because pause and unpause callbacks run inside its
        // yields; a UI call that waits on the loader could not finish otherwise.
        while (!done)
            tovDeviceYield(5);
    }
    std::unique_ptr<Counters> counters_;
    std::unique_ptr<tovtest::UiThread> ui_;
};

TEST_F(Handshake, SuspendAndResumeRunThePauseCallbacksOnTheLoaderThread) {
    std::atomic<bool> done{false};
    // Return values start at -1 so that a call that never happened fails its check. Values are
    // copied on the UI thread between calls because the counters change after the resume.
    struct Seen {
        int32_t suspend = -1, secondSuspend = -1, resume = -1;
        int pauses = 0, unpausesWhileSuspended = 0, mediaSuspended = 0, mediaResumedEarly = 0;
        int32_t stateWhileSuspended = 0, stateAfter = 0;
    } seen;
    ui_->post([&] {
        // When this returns 1, the loader has already run the pause callback and all three media
        // suspends, and none of the resumes has run.
        seen.suspend = tovDeviceSignalSuspend(1);
        seen.pauses = counters_->pauses;
        seen.unpausesWhileSuspended = counters_->unpauses;
        seen.mediaSuspended = counters_->mediaSuspended;
        seen.mediaResumedEarly = counters_->mediaResumed;
        seen.stateWhileSuspended = g_tovDeviceGlobals.state;
        seen.secondSuspend = tovDeviceSignalSuspend(1);
        seen.resume = tovDeviceSignalResume(1);
        seen.stateAfter = g_tovDeviceGlobals.state;
        done = true;
    });
    framesUntil(done);

    EXPECT_EQ(seen.suspend, 1);
    EXPECT_EQ(seen.pauses, 1);
    EXPECT_EQ(seen.unpausesWhileSuspended, 0);
    EXPECT_EQ(seen.mediaSuspended, 3);
    EXPECT_EQ(seen.mediaResumedEarly, 0);
    EXPECT_EQ(seen.stateWhileSuspended, TOV_DEVICE_STATE_PAUSED);
    EXPECT_EQ(seen.secondSuspend, 0); // already signalled: nothing changes
    EXPECT_EQ(seen.resume, 1);
    EXPECT_EQ(seen.stateAfter, TOV_DEVICE_STATE_RUNNING);
    // Read after done, so the loader's unpause has run, on the test thread like the pause.
    EXPECT_EQ(counters_->unpauses.load(), 1);
    EXPECT_EQ(counters_->mediaResumed.load(), 3);
    EXPECT_EQ(counters_->keyboardCleared.load(), 1);
    EXPECT_EQ(counters_->surfaceInvalidated.load(), 1);
    EXPECT_EQ(counters_->pausedOn.load(), std::this_thread::get_id());
    EXPECT_EQ(counters_->unpausedOn.load(), std::this_thread::get_id());
    // The pause request reads 1 once and 0 the second time, so reading it clears it.
    EXPECT_EQ(tovDeviceCheckPauseRequest(), 1);
    EXPECT_EQ(tovDeviceCheckPauseRequest(), 0);
    // Confirms the UI thread is a separate thread, otherwise the thread-id checks above would
    // prove nothing.
    EXPECT_EQ(ui_->id() == std::this_thread::get_id(), false);
}

TEST_F(Handshake, AResumeWithoutASuspendDoesNothing) {
    int32_t result = -1;
    // result is read right after run, so the lambda must have finished by then.
    ui_->run([&] { result = tovDeviceSignalResume(1); });
    EXPECT_EQ(result, 0);
}

TEST_F(Handshake, AQuitDuringASuspendLetsTheLoaderGoWithoutResumingTheMedia) {
    ui_->post([&] {
        tovDeviceSignalSuspend(1);
        tovDeviceRequestQuit();
    });
    // The suspended loader is released by the quit; it polls until the request is visible.
    while (!tovDeviceCheckQuitRequest())
        tovDeviceYield(5);
    tovDeviceYield(20); // the quit callback is delivered in the next yield
    EXPECT_EQ(counters_->pauses.load(), 1);
    EXPECT_EQ(counters_->mediaSuspended.load(), 3);
    EXPECT_EQ(counters_->mediaResumed.load(), 0);
    EXPECT_EQ(counters_->quits.load(), 1);
    // The quit clears the suspend signal without a resume, so no media resume hook runs.
    EXPECT_EQ(g_tovDeviceGlobals.suspendSignalled.load(), 0);
}

TEST_F(Handshake, TheUIThreadGivesUpWhenTheLoaderDoesNotAnswer) {
    // Shortens the UI thread's wait for the loader to 50 ms. The call still returns 1 even though
    // the loader never paused.
    tov::device::timeouts().suspendMs = 50;
    int32_t result = -1;
    ui_->run([&] { result = tovDeviceSignalSuspend(1); }); // the loader does not yield
    EXPECT_EQ(result, 1);
    EXPECT_EQ(counters_->pauses.load(), 0);
    // The resume withdraws the pause request that was never answered, so the next yield delivers
    // no pause.
    ui_->run([] { tovDeviceSignalResume(0); });
    tovDeviceYield(20);
    EXPECT_EQ(counters_->pauses.load(), 0); // the request went with the resume
}

// An application thread with pause callbacks pauses too; the last thread to arrive carries
// out the suspend, and both unpause after the resume.
TEST_F(Handshake, ApplicationThreadsWithPauseCallbacksPauseAsWell) {
    // Static because the thread function and its callbacks are captureless lambdas; reset at the
    // start so a repeated run starts from zero.
    static std::atomic<bool> done{false};
    static std::atomic<bool> registered{false};
    static std::atomic<int> appPauses{0}, appUnpauses{0};
    done = registered = false;
    appPauses = appUnpauses = 0;
    // The test thread gives up the global lock while the application thread starts and registers,
    // and takes it back once registration is seen.
    tovGlobalUnlock();
    const int32_t app = tovtest::locked([] {
        return tovThreadCreate(
            [](void *) -> int32_t {
                // The application thread registers its own pause and unpause callbacks, then
                // yields until told to stop.
                tovtest::locked([] {
                    tovDeviceRegister(
                        TOV_DEVICE_EVENT_PAUSE,
                        [](void *, void *) -> int32_t { return ++appPauses; }, nullptr);
                    return tovDeviceRegister(
                        TOV_DEVICE_EVENT_UNPAUSE,
                        [](void *, void *) -> int32_t { return ++appUnpauses; }, nullptr);
                });
                registered = true;
                while (!done)
                    tovtest::locked([] { return tovDeviceYield(5); });
                return 0;
            },
            nullptr, nullptr, 0, nullptr);
    });
    // Waits with a plain sleep, because the test thread does not hold the global lock here.
    while (!registered)
        std::this_thread::sleep_for(1ms);
    tovGlobalLock();

    std::atomic<bool> framesDone{false};
    int pausesSeen = -1;
    ui_->post([&] {
        tovDeviceSignalSuspend(1);
        // A total of 2 shows that both the loader and the application thread paused before the
        // suspend returned.
        pausesSeen = counters_->pauses + appPauses;
        tovDeviceSignalResume(1);
        framesDone = true;
    });
    framesUntil(framesDone);
    EXPECT_EQ(pausesSeen, 2);
    EXPECT_EQ(counters_->mediaSuspended.load(), 3); // suspended once, by the last to arrive
    // The application thread unpauses at its own pace after the resume.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (appUnpauses == 0 && std::chrono::steady_clock::now() < limit)
        tovDeviceYield(5);
    EXPECT_EQ(counters_->unpauses.load(), 1);
    EXPECT_EQ(appUnpauses.load(), 1);

    // Stops the application thread's loop and releases the lock so that its locked yield can
    // finish before the join.
    done = true;
    tovGlobalUnlock();
    EXPECT_EQ(tovtest::locked([&] { return tovThreadJoin(app, nullptr); }), TOV_RESULT_SUCCESS);
    tovGlobalLock();
}

} // namespace
