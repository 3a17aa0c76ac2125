// Run-on-UI-thread requests with a real UI thread running the host run loop.
#include <atomic>
#include <chrono>

#include "thread/run_on_os.h"
#include "unit/core/thread/runtime_fixture.h"

namespace {

using namespace std::chrono_literals;
using W = tovWord;

// Each test gets a UI thread on top of the loader thread that CoreRuntime sets up. TearDown stops
// the UI thread before the core modules are terminated.
class RunOnUI : public tovtest::CoreRuntime {
  protected:
    void SetUp() override {
        CoreRuntime::SetUp();
        ui_ = std::make_unique<tovtest::UiThread>();
    }
    void TearDown() override {
        ui_->stop();
        CoreRuntime::TearDown();
    }
    std::unique_ptr<tovtest::UiThread> ui_;
};

std::atomic<std::thread::id> g_ranOn;

// Each word becomes one hex digit of the result, first word highest, so the digits show both which
// words arrived and in what order. A word above 15 would carry into the digit before it.
W weigh(W a1, W a2, W a3, W a4, W a5, W a6, W a7, W a8, W a9, W a10, W a11, W a12) {
    g_ranOn = std::this_thread::get_id();
    const W words[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12};
    W result = 0;
    for (W w : words)
        result = result * 16 + w; // the order of the words shows in the digits
    return result;
}
// Requests take an untyped function pointer, so the typed function is cast once here and reused by
// the tests.
void *const kWeigh = reinterpret_cast<void *>(weigh);

TEST_F(RunOnUI, ARequestRunsOnTheUIThreadWithItsTwelveWords) {
    W result = tovThreadRunOnOS(kWeigh, 12, W{1}, W{2}, W{3}, W{4}, W{5}, W{6}, W{7}, W{8}, W{9},
                                W{10}, W{11}, W{12});
    // Words 1 to 12 become the digits 1 to C, giving 0x123456789ABC.
    EXPECT_EQ(result, W{0x123456789ABC});
    EXPECT_EQ(g_ranOn.load(), ui_->id());

    const W words[] = {0xF, 0xE};
    // Only two words are passed here. Shifting right by 40 drops the ten low digits and keeps the
    // first two: 0xF*16 + 0xE = 0xFE.
    EXPECT_EQ(tovThreadRunOnOSVA(kWeigh, 0, 2, words) >> 40, W{0xFE});
}

TEST_F(RunOnUI, ARequestWithoutALoaderRecordRunsWhereItIsMade) {
    // Only the first word is 1 and the rest are zero. That 1 is multiplied by 16 eleven times,
    // giving 1 << 44.
    const W words[12] = {1};
    const W expected = W{1} << 44;
    ui_->run([&] {
        EXPECT_EQ(tovThreadRunOnOSVA(kWeigh, 0, 12, words), expected);
        EXPECT_EQ(g_ranOn.load(), std::this_thread::get_id()); // the UI thread itself
    });
    // A plain std::thread also has no loader record, so the call runs on that thread and not on
    // the UI thread.
    std::thread plain([&] {
        EXPECT_EQ(tovThreadRunOnOSVA(kWeigh, 1, 12, words), expected);
        EXPECT_EQ(g_ranOn.load(), std::this_thread::get_id());
    });
    plain.join();
}

std::atomic<int> g_order;
std::atomic<int> g_firstRanAt, g_secondRanAt;
// Each call takes the next value of g_order, so g_firstRanAt and g_secondRanAt record the order in
// which the two ran.
W first(W, W, W, W, W, W, W, W, W, W, W, W) {
    g_firstRanAt = ++g_order;
    return 0;
}
W second(W, W, W, W, W, W, W, W, W, W, W, W) {
    g_secondRanAt = ++g_order;
    return 0;
}

TEST_F(RunOnUI, ASecondRequestWaitsUntilTheAsynchronousFirstHasRun) {
    g_order = 0;
    g_firstRanAt = g_secondRanAt = 0;
    std::atomic<bool> release{false};
    // This task keeps the UI thread busy until release is set, so any request made meanwhile can
    // only be queued.
    ui_->post([&] {
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    tovThreadRunOnOSAsync(reinterpret_cast<void *>(first), 0);
    EXPECT_EQ(g_firstRanAt.load(), 0); // the UI thread is busy: only queued

    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        release = true;
    });
    // This call returns only after the first request has run, and that can happen only once the
    // releaser has freed the UI thread.
    tovThreadRunOnOSAsync(reinterpret_cast<void *>(second), 0);
    EXPECT_EQ(g_firstRanAt.load(), 1); // the slot was reused only after the first had run
    releaser.join();
    // The empty task gives the UI thread a turn after the second request was queued, before
    // g_secondRanAt is checked.
    ui_->run([] {});
    EXPECT_EQ(g_secondRanAt.load(), 2);
}

TEST_F(RunOnUI, TheUIThreadServesRequestsWhileItWaits) {
    tovThreadSemaphore *semaphore = tovThreadSemCreate_platform(0);
    std::atomic<bool> waiting{false}, waitEnded{false};
    ui_->post([&] {
        waiting = true;
        tovThreadRunOnOSWait(semaphore, 5000);
        waitEnded = true;
    });
    // Wait until the posted task has set waiting, so the request below is made while the UI thread
    // is in its wait.
    while (!waiting)
        std::this_thread::sleep_for(1ms);
    const W words[12] = {7};
    EXPECT_EQ(tovThreadRunOnOSVA(kWeigh, 0, 12, words), W{7} << 44);
    EXPECT_EQ(g_ranOn.load(), ui_->id());
    EXPECT_FALSE(waitEnded.load()); // the request's wake-up is not the awaited post

    tovThreadSemPost_platform(semaphore);
    // The empty task gives the UI thread a turn after the semaphore post, before waitEnded is
    // checked.
    ui_->run([] {});
    EXPECT_TRUE(waitEnded.load());
    tovThreadSemDestroy_platform(semaphore);
}

TEST_F(RunOnUI, AWaitThatTimesOutLeavesNoWaiterBehind) {
    tovThreadSemaphore *kept = tovThreadSemCreate_platform(0);
    tovThreadSemaphore *destroyed = tovThreadSemCreate_platform(0);
    ui_->run([&] {
        // Nothing posts either semaphore, so both waits end by timeout after 10 ms.
        tovThreadRunOnOSWait(kept, 10);
        tovThreadRunOnOSWait(destroyed, 10);
        tovThreadSemDestroy_platform(destroyed); // its owner is done with it
    });
    const W words[12] = {};
    // destroyed is already gone at this point, so a waiter left registered by a timed-out wait
    // would be posted after being freed.
    tovThreadRunOnOSVA(kWeigh, 0, 12, words); // must post neither semaphore
    EXPECT_EQ(tovThreadSemGetValue_platform(kept), 0);
    EXPECT_EQ(tov::error::peekGlobal().id, 0); // the loader's own waits record no error
    tovThreadSemDestroy_platform(kept);
}

// The first word carries the error code. A nonzero code is recorded for the file device with
// priority 2; a zero code records nothing.
W recordFileError(W code, W, W, W, W, W, W, W, W, W, W, W) {
    if (code)
        tovErrorSet_internal(TOV_DEVICE_ID_FILE, static_cast<int32_t>(code), 2);
    return 0;
}

TEST_F(RunOnUI, ErrorsRecordedOnTheUIThreadComeBackToTheRequester) {
    struct Case {
        const char *what;
        W codeRecorded;
        int32_t codeReceived;
    };
    const Case cases[] = {{"an error", 1003, 1003}, {"none", 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A stale triple left by earlier UI work is not handed on.
        std::thread([] { tovErrorSet_internal(TOV_DEVICE_ID_FILE, 1999, 1); }).join();
        tovThreadRunOnOS(reinterpret_cast<void *>(recordFileError), 1, c.codeRecorded);
        // In the "none" case the expected 0 shows that the stale 1999 did not reach the requester.
        EXPECT_EQ(tovFileGetError(), c.codeReceived);
        EXPECT_EQ(tov::error::peekGlobal().id, 0);
    }
}

TEST_F(RunOnUI, ABadSemaphoreHandleIsRefused) {
    tovtest::routeThreadErrors();
    // A handle that was never created is refused, and the Thread error slot gets code 1 with
    // priority 2.
    EXPECT_EQ(tovThreadRunOnOSWait_Test(6000, 0), TOV_RESULT_ERROR);
    EXPECT_EQ(tovtest::takeThreadError(), (tovtest::ErrorPair{1, 2}));
    const int32_t handle = tovThreadSemCreate(1);
    // The semaphore starts with a count of 1, so the wait succeeds at once on the UI thread.
    ui_->run([&] { EXPECT_EQ(tovThreadRunOnOSWait_Test(handle, 1000), TOV_RESULT_SUCCESS); });
}

W increment(W counter, W, W, W, W, W, W, W, W, W, W, W) {
    ++*reinterpret_cast<long *>(counter); // only ever touched on the UI thread
    return 0;
}

TEST_F(RunOnUI, RequestsFromSeveralThreadsAreServedOneAtATime) {
    // Static, so the capture-free requester lambda can reach it and still convert to a plain
    // function pointer.
    static long counter;
    counter = 0;
    // The loader thread lets go of the global lock so that the requesters can take it inside
    // locked.
    tovGlobalUnlock();
    auto requester = [](void *) -> int32_t {
        for (int i = 0; i < 200; ++i)
            tovtest::locked([] {
                return tovThreadRunOnOS(reinterpret_cast<void *>(increment), 1,
                                        reinterpret_cast<W>(&counter));
            });
        return 0;
    };
    int32_t handles[3];
    for (int32_t &h : handles)
        h = tovtest::locked(
            [&] { return tovThreadCreate(requester, nullptr, nullptr, 0, nullptr); });
    for (int32_t h : handles)
        EXPECT_EQ(tovtest::locked([&] { return tovThreadJoin(h, nullptr); }), TOV_RESULT_SUCCESS);
    // The global lock is taken back, restoring the state the fixture set up.
    tovGlobalLock();
    long total = 0;
    ui_->run([&] { total = counter; });
    // Three threads making 200 requests each must give exactly 600 increments.
    EXPECT_EQ(total, 3 * 200);
}

} // namespace
