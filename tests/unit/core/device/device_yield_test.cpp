// The yield on a fake loader clock: the short path, slices of at most 5 ms, timers, un-yield,
// yield-until-event, the quit-after deadline, sleep and the device tick.
#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "unit/core/thread/runtime_fixture.h"

namespace {

// The loader clock moves only when a slice sleeps; timers fire in the tick like the Timer
// module's (and end a yield-until-event the same way).
namespace fake {
// The loader clock in milliseconds; only fake::sleep advances it, so a yield's timing follows from
// its slices.
std::atomic<uint64_t> now{0};
// The length of each slice, in the order the slices were taken.
std::vector<int32_t> slices;
struct Timer {
    uint64_t due;
    void (*callback)();
};
// tick only looks at the front, so the list must be kept in order of due time.
std::vector<Timer> timers;
std::vector<uint64_t> fired;
int timerTicks = 0;
int deviceTicks = 0;
// Run after every slice, to raise an event once the clock reaches a given time.
std::function<void()> afterSlice;

uint64_t clock() {
    return now.load();
}
// Fires every timer whose due time has come, then notifies the current thread as the Timer module
// does, which also ends a yield-until-event.
void tick(uint64_t at) {
    ++timerTicks;
    while (!timers.empty() && timers.front().due <= at) {
        Timer timer = timers.front();
        timers.erase(timers.begin());
        fired.push_back(at);
        if (timer.callback)
            timer.callback();
        tovDeviceNotifyEvent(tovThreadGetCurrent_internal());
    }
}
// The largest int32 when no timer is set, 0 when the front timer is overdue, otherwise the gap; a
// timer due at kStart + 70 seen at kStart + 50 gives 20.
int32_t timeToNext(uint64_t at) {
    if (timers.empty())
        return 0x7FFFFFFF;
    return timers.front().due <= at ? 0 : static_cast<int32_t>(timers.front().due - at);
}
// Never blocks: it adds the slice to the clock, runs afterSlice and always reports a timeout.
tov::thread::WaitResult sleep(tovThreadSemaphore *, int32_t ms) {
    slices.push_back(ms);
    now += static_cast<uint64_t>(ms);
    if (afterSlice)
        afterSlice();
    return tov::thread::WaitResult::TimedOut;
}
} // namespace fake

std::atomic<int> g_delivered{0};
int32_t countDelivery(void *, void *) {
    ++g_delivered;
    return 0;
}

// A nonzero base so that "lastYield != kStart" shows that a full yield stored a new time.
constexpr uint64_t kStart = 100000;

class Yield : public tovtest::CoreRuntime {
  protected:
    void SetUp() override {
        CoreRuntime::SetUp();
        fake::now = kStart;
        fake::slices.clear();
        fake::timers.clear();
        fake::fired.clear();
        fake::timerTicks = 0;
        fake::deviceTicks = 0;
        fake::afterSlice = nullptr;
        // The fourth timer function is left null.
        tov::device::timerFunctions() = {fake::clock, fake::tick, fake::timeToNext, nullptr};
        tov::device::setSliceWait(fake::sleep);
        // The socket tick stands for the device tick, so deviceTicks counts full-yield ticks.
        tov::device::hooks().socketTick = [] { ++fake::deviceTicks; };
        g_tovDeviceGlobals.lastYield = kStart;
        g_tovDeviceGlobals.lastTick = kStart;
        g_delivered = 0;
        // Audio callbacks are routed to countDelivery, so g_delivered counts dispatches.
        tovCallbacksRegister(TOV_DEVICE_ID_AUDIO, TOV_CALLBACK_COUNT_AUDIO, 0,
                             reinterpret_cast<void *>(countDelivery), nullptr, 0);
    }
    void TearDown() override {
        fake::afterSlice = nullptr;
        CoreRuntime::TearDown();
    }
    // Queued for this thread by a thread without a record, as the UI thread does.
    static void queueEvent() {
        // Queued from a short-lived std::thread that is joined, so the event is waiting before the
        // yield starts.
        std::thread([] {
            tovCallbacksEnqueue(TOV_DEVICE_ID_AUDIO, 0, nullptr, 0, nullptr, 0, nullptr, nullptr);
        }).join();
    }
    static void expectSlicesOfAtMost5ms() {
        for (int32_t slice : fake::slices)
            EXPECT_LE(slice, 5);
    }
};

TEST_F(Yield, ShortAndNegativeYieldsDoLittleOrNothing) {
    struct Case {
        const char *what;
        uint64_t sinceFull;
        uint64_t sinceTick;
        int32_t ms;
        bool timerTick;
        bool delivered;
        bool fullYield; // device tick, slices and a new last-yield time
    };
    // sinceTick 1 against 0 shows that the timer tick is skipped within the millisecond of the
    // last tick. A 9 ms yield becomes a full yield only once 1 ms has passed since the last full
    // one. Negative waits dispatch nothing.
    const Case cases[] = {
        {"0 ms, 3 ms after a full yield", 3, 1, 0, true, true, false},
        {"0 ms, in the millisecond of the last tick", 3, 0, 0, false, true, false},
        {"9 ms right after a full yield", 0, 0, 9, false, true, false},
        {"9 ms, 1 ms after a full yield", 1, 1, 9, true, true, true},
        {"5 ms, 11 ms after a full yield", 11, 11, 5, true, true, true},
        {"-5 ms, 3 ms after a full yield", 3, 3, -5, false, false, false},
        {"-5 ms, 20 ms after a full yield: one slice without dispatch", 20, 20, -5, false, false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake::now = kStart + c.sinceFull;
        g_tovDeviceGlobals.lastYield = kStart;
        // lastTick is placed relative to the moved clock, so sinceTick 0 puts it in the current
        // millisecond.
        g_tovDeviceGlobals.lastTick = fake::now - c.sinceTick;
        fake::timerTicks = fake::deviceTicks = 0;
        fake::slices.clear();
        g_delivered = 0;
        queueEvent();
        const uint64_t before = fake::now;
        // The yield returns the clock time, never earlier than at the call.
        EXPECT_GE(tovDeviceYield(c.ms), before);
        EXPECT_EQ(fake::timerTicks > 0, c.timerTick);
        EXPECT_EQ(g_delivered.load(), c.delivered ? 1 : 0);
        EXPECT_EQ(fake::deviceTicks > 0, c.fullYield);
        EXPECT_EQ(g_tovDeviceGlobals.lastYield.load() != kStart, c.fullYield);
        expectSlicesOfAtMost5ms();
        // Leftover events are dispatched so they do not leak into the next case.
        tovCallbacksDispatch(); // leave nothing queued for the next case
    }
}

TEST_F(Yield, ALongYieldFiresTimersOnTimeAndGoesOn) {
    // Starts 50 ms in; the timer is due 20 ms later and must fire within one 5 ms slice of that,
    // while the yield goes on to about 100 ms.
    fake::now = kStart + 50;
    fake::timers = {{kStart + 70, nullptr}};
    const uint64_t end = tovDeviceYield(100);
    ASSERT_EQ(fake::fired.size(), 1u);
    EXPECT_GE(fake::fired[0], kStart + 70);
    EXPECT_LE(fake::fired[0], kStart + 75);
    EXPECT_GE(end, kStart + 150);
    EXPECT_LE(end, kStart + 155);
    // At least 20 device ticks across 100 ms of 5 ms slices.
    EXPECT_GE(fake::deviceTicks, 20);
    expectSlicesOfAtMost5ms();
}

// A timer callback that un-yields ends the yield within one slice of its due time.
TEST_F(Yield, ATimerCallbackCanEndTheYield) {
    fake::now = kStart + 50;
    fake::timers = {{kStart + 70, tovDeviceUnYield}};
    const uint64_t end = tovDeviceYield(100);
    EXPECT_GE(end, kStart + 70);
    EXPECT_LE(end, kStart + 75);
}

TEST_F(Yield, HugeYieldsAreSlicedAndEndWhenTold) {
    // Waits at the top of the int32 range must not overflow the end time; only the un-yield at 200
    // ms ends them.
    for (int32_t ms : {0x7FFFFFFE, 0x7FFFFFFF}) {
        SCOPED_TRACE(ms);
        fake::slices.clear();
        const uint64_t start = fake::now += 50;
        fake::timers = {{start + 200, tovDeviceUnYield}};
        const uint64_t end = tovDeviceYield(ms);
        EXPECT_GE(end, start + 200);
        EXPECT_LE(end, start + 205);
        expectSlicesOfAtMost5ms();
    }
}

TEST_F(Yield, YieldUntilEventEndsOnAnEventATimerOrANotifyAndNeverOtherwise) {
    enum Trigger { QueuedEvent, Timer, Notify };
    struct Case {
        const char *what;
        Trigger trigger;
        uint64_t at; // after the start
    };
    // The 2000 ms case shows that no timeout ends the wait before the notify.
    const Case cases[] = {
        {"an event queued for the thread", QueuedEvent, 40},
        {"a timer", Timer, 40},
        {"a notify from another thread", Notify, 40},
        {"nothing for a long time, then a notify", Notify, 2000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t start = fake::now += 50;
        // Static so that the captureless thread lambda below can reach the loader record.
        static _tovThread *loader;
        loader = tovThreadGetCurrent_internal();
        static bool raised;
        raised = false;
        if (c.trigger == Timer)
            fake::timers = {{start + c.at, nullptr}};
        else
            fake::afterSlice = [=] {
                if (raised || fake::now < start + c.at)
                    return;
                raised = true;
                if (c.trigger == QueuedEvent)
                    queueEvent();
                else
                    std::thread([] { tovDeviceNotifyEvent(loader); }).join();
            };
        g_delivered = 0;
        tovDeviceYieldUntilEvent(0);
        fake::afterSlice = nullptr;
        EXPECT_GE(fake::now.load(), start + c.at);
        EXPECT_LE(fake::now.load(), start + c.at + 5);
        // Only a queued event runs a callback; a timer or a notify only ends the wait.
        EXPECT_EQ(g_delivered.load(), c.trigger == QueuedEvent ? 1 : 0);
        // The thread's record no longer shows it waiting once the yield returns.
        EXPECT_EQ(tovDeviceGetTLSRecord()->waitingForEvent.load(), 0);
    }
}

TEST_F(Yield, TheQuitAfterDeadlineEndsTheYieldWithAQuit) {
    fake::now = kStart + 50;
    // An armed deadline 30 ms into the yield ends it within a slice of that time.
    g_tovDeviceGlobals.quitAfterDeadline = kStart + 80;
    g_tovDeviceGlobals.quitAfterArmed = 1;
    const uint64_t end = tovDeviceYield(100);
    EXPECT_GE(end, kStart + 80);
    EXPECT_LE(end, kStart + 85);
    EXPECT_EQ(tovDeviceCheckQuitRequest(), 1);
    EXPECT_EQ(g_tovDeviceGlobals.state.load(), TOV_DEVICE_STATE_QUITTING);
    EXPECT_EQ(g_tovDeviceGlobals.quitAfterArmed.load(), 0);
    // Once quitting, a yield-until-event is a plain yield.
    fake::now += 50;
    // Returns even with nothing queued, because the device is quitting.
    tovDeviceYieldUntilEvent(0);
}

TEST_F(Yield, SleepSlicesWithoutDispatchOrTicks) {
    queueEvent();
    // 12 ms is taken as 5, 5 and 2 ms slices, with no dispatch and neither kind of tick.
    tovDeviceSleep(12);
    EXPECT_EQ(fake::slices, (std::vector<int32_t>{5, 5, 2}));
    EXPECT_EQ(g_delivered.load(), 0);
    EXPECT_EQ(fake::deviceTicks, 0);
    EXPECT_EQ(fake::timerTicks, 0);
}

int32_t countQuitRequest(void *, void *) {
    ++g_delivered;
    return 0;
}

TEST_F(Yield, TheTickTurnsTheShellsMarksIntoAQuitAndAMessage) {
    static std::vector<std::string> shown;
    shown.clear();
    tov::device::setErrorShow([](const char *text) { shown.push_back(text); });
    static std::map<std::string, int32_t> settings;
    settings.clear();
    tov::device::setSettingReader([](const char *, const char *key, int32_t *value) {
        auto found = settings.find(key);
        if (found == settings.end())
            return false;
        *value = found->second;
        return true;
    });
    tovDeviceRegister(TOV_DEVICE_EVENT_QUIT_REQUESTED, countQuitRequest, nullptr);
    g_delivered = 0;

    // A set terminating flag leads to one quit request, even across two ticks.
    g_tovDeviceGlobals.terminating = 1;
    tovDeviceTick(fake::now);
    tovDeviceTick(fake::now);
    tovCallbacksDispatch();
    EXPECT_EQ(g_delivered.load(), 1); // one quit request
    EXPECT_EQ(tovDeviceCheckQuitRequest(), 1);

    struct Case {
        const char *what;
        bool setting;
        size_t shownAfter;
    };
    const Case cases[] = {{"without the setting", false, 0}, {"with the setting", true, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each tick clears the memory warning, but the message is shown only when the setting is
        // on.
        settings["iPhoneErrorOnMemoryWarning"] = c.setting;
        g_tovDeviceGlobals.memoryWarning = 1;
        tovDeviceTick(fake::now);
        EXPECT_EQ(g_tovDeviceGlobals.memoryWarning.load(), 0);
        EXPECT_EQ(shown.size(), c.shownAfter);
    }
    EXPECT_EQ(shown.back(), "iOS low memory warning occured");
}

TEST_F(Yield, RegistrationsOfTheNetworkCallbacksRunTheMonitor) {
    static int starts, stops;
    starts = stops = 0;
    tov::device::hooks().networkMonitorStart = [] { ++starts; };
    tov::device::hooks().networkMonitorStop = [] { ++stops; };
    tovCallback game = [](void *, void *) -> int32_t { return 0; };
    struct Step {
        const char *what;
        bool registering;
        int32_t id;
        int startsAfter;
        int stopsAfter;
    };
    // The monitor starts with the first network callback and stops when the last one is removed; a
    // pause callback plays no part, and id -1 removes every device callback.
    const Step steps[] = {
        {"register reachable", true, TOV_DEVICE_EVENT_NETWORK_REACHABLE, 1, 0},
        {"register unreachable", true, TOV_DEVICE_EVENT_NETWORK_UNREACHABLE, 1, 0},
        {"register pause", true, TOV_DEVICE_EVENT_PAUSE, 1, 0},
        {"unregister reachable", false, TOV_DEVICE_EVENT_NETWORK_REACHABLE, 1, 0},
        {"unregister unreachable", false, TOV_DEVICE_EVENT_NETWORK_UNREACHABLE, 1, 1},
        {"register reachable again", true, TOV_DEVICE_EVENT_NETWORK_REACHABLE, 2, 1},
        {"unregister every device callback", false, -1, 2, 2},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.registering ? tovDeviceRegister(s.id, game, nullptr)
                                : tovDeviceUnRegister(s.id, game),
                  0);
        EXPECT_EQ(starts, s.startsAfter);
        EXPECT_EQ(stops, s.stopsAfter);
    }
}

} // namespace
