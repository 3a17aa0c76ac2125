/*
 * Tests for the timer module, run against a fake nanosecond clock that only moves when a test
 * calls advanceMs. Each timer's user data points at one letter, and record appends that letter to
 * g_fired, so a string such as "CAB" gives the firing order. The fixture installs the clock before
 * the module starts and removes it after the module stops. Most tests then set and cancel timers
 * and call tovTimerTick with the clock reading. Some tests also cover error codes, restarts,
 * time-zone offsets, per-thread timer lists and the extension registration.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "device/device.h"
#include "device/device_facts.h"
#include "device/device_tls.h"
#include "error/error.h"
#include "ext/ext.h"
#include "timer/timer.h"

namespace {

// The fake raw clock, in nanoseconds. It never reads 0, which would look like "no origin".
uint64_t g_fakeNs = 5'000'000'000u;
uint64_t fakeClock() {
    return g_fakeNs;
}
// Time advances only here, so a test knows each due time exactly; the restart test shows 250 ms
// here moving now() by exactly 250.
void advanceMs(uint64_t ms) {
    g_fakeNs += ms * 1'000'000u;
}

// Timers identify themselves by the letter their user data points at.
const char kTags[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Returns the letter's address inside kTags, so each letter gives one fixed pointer; for example
// tag('C') is &kTags[2]. Set and cancel match a timer by callback and this pointer.
void *tag(char c) {
    return const_cast<char *>(&kTags[std::string(kTags).find(c)]);
}
std::string g_fired;
// Appends the timer's letter, so g_fired lists the timers in the order they fired.
int32_t record(void *, void *userData) {
    g_fired += *static_cast<char *>(userData);
    return 0;
}

class Timers : public ::testing::Test {
  protected:
    // The clock goes in before the module starts, so the module's first reading already comes from
    // the fake clock.
    void SetUp() override {
        tov::timer::setRawClock(fakeClock);
        ASSERT_EQ(tovDeviceInitTLS(), 0);
        tovErrorEnable();
        ASSERT_EQ(tovTimerInit(), 0);
        g_fired.clear();
    }
    // Undoes SetUp in reverse order; the image version is reset because the LocalTime cases change
    // it.
    void TearDown() override {
        tovTimerTerminate();
        tovDeviceTermTLS();
        tov::timer::setRawClock(nullptr);
        tov::device::setImageApiVersion(0, 0);
    }
    static uint64_t now() { return tovTimerGetMs_internal(); }
};

// For 't' the tag is unused and ms is how far to advance before ticking.
struct Op {
    char kind; // 's' set, 'c' cancel, 't' tick after advancing ms
    char tag;
    int32_t ms;
};
struct OrderCase {
    const char *name;
    std::vector<Op> ops;
    const char *fired;
};

// The cases share one module: A set at 10, B at 10 and C at 5, then a tick at 10, fires C first
// and then A before B, giving "CAB".
TEST_F(Timers, FireEarliestFirstAndEqualTimesInSetOrder) {
    const OrderCase cases[] = {
        {"equal due times keep set order",
         {{'s', 'A', 10}, {'s', 'B', 10}, {'s', 'C', 5}, {'t', 0, 10}},
         "CAB"},
        {"only due timers fire", {{'s', 'A', 10}, {'s', 'B', 11}, {'t', 0, 10}}, "A"},
        {"setting again moves the timer",
         {{'s', 'A', 10}, {'s', 'B', 20}, {'s', 'A', 30}, {'t', 0, 20}},
         "B"},
        {"moved timer fires once", {{'s', 'A', 10}, {'s', 'A', 5}, {'t', 0, 100}}, "A"},
        {"cancel removes only its timer",
         {{'s', 'A', 10}, {'s', 'B', 10}, {'c', 'A', 0}, {'t', 0, 10}},
         "B"},
        {"a fired timer is gone", {{'s', 'A', 0}, {'t', 0, 0}, {'t', 0, 50}}, "A"},
        {"zero delay fires at the next tick", {{'s', 'A', 0}, {'s', 'B', 0}, {'t', 0, 0}}, "AB"},
        {"ticks in steps",
         {{'s', 'C', 30}, {'s', 'B', 20}, {'s', 'A', 10}, {'t', 0, 15}, {'t', 0, 10}, {'t', 0, 10}},
         "ABC"},
    };
    for (const OrderCase &c : cases) {
        SCOPED_TRACE(c.name);
        g_fired.clear();
        for (const Op &op : c.ops) {
            if (op.kind == 's')
                ASSERT_EQ(tovTimerSetTimer(op.ms, record, tag(op.tag)), 0);
            else if (op.kind == 'c')
                ASSERT_EQ(tovTimerCancelTimer(record, tag(op.tag)), 0);
            else {
                advanceMs(op.ms);
                tovTimerTick(now());
            }
        }
        // Checked before the clean-up tick, so timers still pending here, such as A moved to 30,
        // never reach the expected string.
        EXPECT_EQ(g_fired, c.fired);
        // Leave nothing pending for the next case.
        advanceMs(1000);
        // Every delay in the cases is at most 100 ms, so this 1000 ms advance fires them all and
        // the next case starts on an empty list.
        tovTimerTick(now());
    }
}

// Delays run from 100 for 'A' down to 69, so the most recently set timer is the earliest.
TEST_F(Timers, ThirtyTwoPendingTimersAtMost) {
    for (int i = 0; i < TOV_TIMER_MAX; ++i)
        ASSERT_EQ(tovTimerSetTimer(100 - i, record, tag(kTags[i])), 0) << i;
    // The timer after the last one fits is refused with 1 and LIST_FULL, and the list is left
    // unchanged.
    EXPECT_EQ(tovTimerSetTimer(1, record, tag(kTags[TOV_TIMER_MAX])), 1);
    EXPECT_EQ(tovTimerGetError(), TOV_TIMER_ERROR_LIST_FULL);
    // A timer that is already pending can still be moved on a full list.
    EXPECT_EQ(tovTimerSetTimer(1, record, tag('A')), 0);
    advanceMs(100);
    tovTimerTick(now());
    // After 'A' moves to 1 ms it fires first; 'B', at 99 ms, is then the latest of the full list.
    EXPECT_EQ(g_fired.size(), static_cast<size_t>(TOV_TIMER_MAX));
    EXPECT_EQ(g_fired.front(), 'A');
    EXPECT_EQ(g_fired.back(), 'B');
}

// The cases run in order on one error slot; each call's return value is checked together with the
// error it leaves behind.
TEST_F(Timers, BadCallsRecordTheirErrors) {
    struct Case {
        const char *name;
        // The lambdas capture nothing, so they convert to this plain function pointer.
        int32_t (*call)();
        int32_t result;
        int32_t error;
    };
    const Case cases[] = {
        {"cancel of a missing timer", [] { return tovTimerCancelTimer(record, tag('Z')); }, 1,
         TOV_TIMER_ERROR_NO_SUCH_TIMER},
        {"set with no callback", [] { return tovTimerSetTimer(5, nullptr, nullptr); }, 1,
         TOV_TIMER_ERROR_BAD_ARGUMENT},
        {"cancel with no callback", [] { return tovTimerCancelTimer(nullptr, nullptr); }, 1,
         TOV_TIMER_ERROR_BAD_ARGUMENT},
        {"unknown property", [] { return tovTimerGetInt(1); }, -1, TOV_TIMER_ERROR_BAD_ARGUMENT},
        {"property 0", [] { return tovTimerGetInt(0); }, 1, 0},
        // Setting a new timer cancels any old one first; that miss records nothing.
        {"set of a new timer", [] { return tovTimerSetTimer(5, record, tag('Y')); }, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(tovTimerGetError(), c.error);
    }
}

// 'A' is due at once but is never ticked before the stop; the tick after the stop shows it fired
// nothing.
TEST_F(Timers, StoppedModuleRefusesEveryTimerCall) {
    tovTimerSetTimer(0, record, tag('A'));
    tovTimerTerminate();
    EXPECT_EQ(tovTimerSetTimer(5, record, tag('A')), 1);
    EXPECT_EQ(tovTimerGetError(), TOV_TIMER_ERROR_NOT_STARTED);
    EXPECT_EQ(tovTimerCancelTimer(record, tag('A')), 1);
    EXPECT_EQ(tovTimerGetError(), TOV_TIMER_ERROR_NOT_STARTED);
    EXPECT_EQ(tovTimerGetTimeToNextActivation(now()), -1);
    EXPECT_EQ(tovTimerGetError(), TOV_TIMER_ERROR_NOT_STARTED);
    tovTimerTick(now() + 1000);
    EXPECT_EQ(g_fired, "");
    ASSERT_EQ(tovTimerInit(), 0);
    // The list went with the module.
    EXPECT_EQ(tovTimerGetTimeToNextActivation(now()), 0x7FFFFFFF);
}

// Callbacks that act on the list while the tick runs.
int32_t rearmOther(void *, void *) {
    // Sets 'N' with zero delay while the tick is running; the test expects it to fire in that same
    // tick.
    g_fired += 'R';
    tovTimerSetTimer(0, record, tag('N'));
    return 0;
}
int32_t rearmSelfLater(void *, void *) {
    g_fired += 'S';
    // Re-sets itself 5 ms ahead; the tick had already removed it, so this adds a new pending entry
    // and it does not fire twice.
    tovTimerSetTimer(5, rearmSelfLater, nullptr);
    return 0;
}
int32_t cancelOther(void *, void *) {
    g_fired += 'K';
    // Cancels 'B', which is due in the same tick, so 'B' never fires.
    tovTimerCancelTimer(record, tag('B'));
    return 0;
}

TEST_F(Timers, CallbacksMaySetAndCancelTimersDuringTheTick) {
    ASSERT_EQ(tovTimerSetTimer(0, rearmOther, nullptr), 0);
    tovTimerTick(now());
    EXPECT_EQ(g_fired, "RN") << "a zero delay set in a callback is due within the same tick";

    g_fired.clear();
    ASSERT_EQ(tovTimerSetTimer(0, rearmSelfLater, nullptr), 0);
    tovTimerTick(now());
    EXPECT_EQ(g_fired, "S") << "the fired timer was removed before its callback re-set it";
    advanceMs(4);
    tovTimerTick(now());
    EXPECT_EQ(g_fired, "S");
    advanceMs(1);
    tovTimerTick(now());
    EXPECT_EQ(g_fired, "SS");
    ASSERT_EQ(tovTimerCancelTimer(rearmSelfLater, nullptr), 0);

    g_fired.clear();
    // cancelOther is set first, so it fires before 'B' and removes it.
    ASSERT_EQ(tovTimerSetTimer(0, cancelOther, nullptr), 0);
    ASSERT_EQ(tovTimerSetTimer(0, record, tag('B')), 0);
    tovTimerTick(now());
    EXPECT_EQ(g_fired, "K");
}

TEST_F(Timers, TimeToNextActivation) {
    EXPECT_EQ(tovTimerGetTimeToNextActivation(now()), 0x7FFFFFFF);
    ASSERT_EQ(tovTimerSetTimer(20, record, tag('A')), 0);
    uint64_t set = now();
    EXPECT_EQ(tovTimerGetTimeToNextActivation(set), 20);
    EXPECT_EQ(tovTimerGetTimeToNextActivation(set + 20), 0);
    // Past the due time the answer stays 0 and does not go negative.
    EXPECT_EQ(tovTimerGetTimeToNextActivation(set + 500), 0);
    tovTimerCancelTimer(record, tag('A'));

    // Across a 2^32 ms boundary of the loader clock the low 32 bits still give the distance.
    advanceMs(0x100000000u - 10 - (now() & 0xFFFFFFFFu));
    ASSERT_EQ(now() & 0xFFFFFFFFu, 0xFFFFFFF6u);
    ASSERT_EQ(tovTimerSetTimer(30, record, tag('B')), 0);
    EXPECT_EQ(tovTimerGetTimeToNextActivation(now()), 30);
    advanceMs(20);
    EXPECT_EQ(tovTimerGetTimeToNextActivation(now()), 10);
    advanceMs(10);
    tovTimerTick(now());
    EXPECT_EQ(g_fired, "B");
}

TEST_F(Timers, NegativeDelayLiesFortyNineDaysAhead) {
    // -1 is expected to lie 0xFFFFFFFF ms ahead, so a 1000 ms advance fires nothing.
    ASSERT_EQ(tovTimerSetTimer(-1, record, tag('A')), 0);
    uint64_t set = now();
    advanceMs(1000);
    tovTimerTick(now());
    EXPECT_EQ(g_fired, "");
    // Its low 32 bits look due already; the answer must not make the yield spin.
    EXPECT_EQ(tovTimerGetTimeToNextActivation(now()), 0x7FFFFFFF);
    // 'B' falls due about 0x80000005 ms after the 1000 ms advance, before A's due time at set +
    // 0xFFFFFFFF. One tick at A's due time therefore fires "BA".
    ASSERT_EQ(tovTimerSetTimer(static_cast<int32_t>(0x80000005u), record, tag('B')), 0);
    EXPECT_EQ(tovTimerGetTimeToNextActivation(now()), 0x7FFFFFFF);
    tovTimerTick(set + 0xFFFFFFFFu);
    EXPECT_EQ(g_fired, "BA");
}

TEST_F(Timers, ClockKeepsRunningAcrossRestartsAndStartsThePumpAtLoaderTime) {
    // Starting the module stamps the pump's last tick and last yield with the current loader time.
    EXPECT_EQ(g_tovDeviceGlobals.lastTick.load(), now());
    EXPECT_EQ(g_tovDeviceGlobals.lastYield.load(), now());
    uint64_t before = now();
    advanceMs(250);
    tovTimerTerminate();
    ASSERT_EQ(tovTimerInit(), 0);
    // A restart keeps the clock's origin: time advanced while the module was stopped still counts.
    EXPECT_EQ(now(), before + 250);
    EXPECT_EQ(tovTimerGetMs(), now());
    EXPECT_EQ(tovTimerGetUST(), now());
    EXPECT_EQ(tovTimerGetUSTNanoseconds(), g_fakeNs);
}

// Between the system's time read just before and just after, however long that took.
TEST_F(Timers, WallClockIsMillisecondsSince1970) {
    // The system's real time in milliseconds, read the same way so the result can be compared with
    // tovTimerGetUTC.
    auto systemMs = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    };
    const int64_t before = systemMs();
    const int64_t utc = tovTimerGetUTC();
    const int64_t after = systemMs();
    EXPECT_GE(utc, before);
    EXPECT_LE(utc, after);
}

// Saves TZ, and whether it was set at all, so TearDown can restore the environment exactly. tzset
// is called so the C library reads the new TZ.
class LocalTime : public Timers {
  protected:
    void SetUp() override {
        Timers::SetUp();
        const char *tz = std::getenv("TZ");
        savedTz = tz ? tz : "";
        hadTz = tz != nullptr;
    }
    void TearDown() override {
        if (hadTz)
            setenv("TZ", savedTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        Timers::TearDown();
    }
    static void zone(const char *tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    std::string savedTz;
    bool hadTz = false;
};

TEST_F(LocalTime, OffsetNowIsCachedForASecond) {
    zone("UTC0");
    // Force a fresh computation whatever an earlier test left cached.
    advanceMs(2000);
    EXPECT_EQ(tovTimerGetLocaltimeOffset(nullptr), 0);
    zone("EAT-3");
    advanceMs(1000);
    // Exactly 1000 ms after the last computation still reads the cache; 1001 ms does not.
    EXPECT_EQ(tovTimerGetLocaltimeOffset(nullptr), 0) << "still the cached value";
    advanceMs(1);
    EXPECT_EQ(tovTimerGetLocaltimeOffset(nullptr), 3 * 3600 * 1000);
}

TEST_F(LocalTime, OffsetAtAGivenTimeNeedsANewEnoughImage) {
    zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const int64_t winter = 1610668800000; // 2021-01-15 00:00 UTC
    const int64_t summer = 1626307200000; // 2021-07-15 00:00 UTC
    struct Case {
        uint8_t major, minor;
        int64_t when;
        int64_t offset;
    };
    advanceMs(2000);
    int64_t nowOffset = tovTimerGetLocaltimeOffset(nullptr);
    // Images at 4.33 or newer get the offset at the given time, 1 h in winter and 2 h in summer.
    // Older images ignore the time and get the current offset.
    const Case cases[] = {
        {4, 33, winter, 3600000},   {4, 33, summer, 7200000},   {5, 0, summer, 7200000},
        {4, 32, winter, nowOffset}, {4, 32, summer, nowOffset}, {3, 99, summer, nowOffset},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.major) << "." << int(c.minor) << " " << c.when);
        tov::device::setImageApiVersion(c.major, c.minor);
        EXPECT_EQ(tovTimerGetLocaltimeOffset(&c.when), c.offset);
    }
}

// Only 'A', on this thread, should fire. The other thread starts its own empty list, so its tick
// fires nothing, and calling tovTimerTermTLS twice is tolerated.
TEST_F(Timers, EachThreadFiresOnlyItsOwnTimers) {
    ASSERT_EQ(tovTimerSetTimer(0, record, tag('A')), 0);
    std::string otherFired;
    int32_t strangerResult = 0;
    std::thread other([&] {
        ASSERT_EQ(tovTimerInitTLS(), 0);
        EXPECT_EQ(tovTimerGetTimeToNextActivation(now()), 0x7FFFFFFF);
        tovTimerTick(now() + 1000);
        otherFired = g_fired;
        tovTimerTermTLS();
        tovTimerTermTLS();
    });
    other.join();
    // This thread never calls tovTimerInitTLS, so its set is refused.
    std::thread stranger([&] { strangerResult = tovTimerSetTimer(0, record, tag('B')); });
    stranger.join();
    EXPECT_EQ(otherFired, "");
    EXPECT_EQ(strangerResult, 1) << "a thread without a timer list can't set timers";
    tovTimerTick(now());
    EXPECT_EQ(g_fired, "A");
}

// The extension table holds one word, the address of the nanosecond clock, and has no init,
// terminate or globals. tovExtTerminate then clears the registration so it does not leak into
// other tests.
TEST(HighResTimerExtension, RegistersOneFastEntryForTheNanosecondClock) {
    tovHighResTimerRegisterExt();
    const tovExtInfo *r = tovExtLookup(tov::ext::nameHash("tovHighResTimer"));
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name, "tovHighResTimer");
    ASSERT_EQ(r->tableSize, sizeof(tovWord));
    EXPECT_EQ(r->functionTable[0], reinterpret_cast<tovWord>(&tovTimerGetUSTNanoseconds));
    ASSERT_NE(r->flagTable, nullptr);
    EXPECT_EQ(r->flagTable[0], 0x10u);
    EXPECT_EQ(r->init, nullptr);
    EXPECT_EQ(r->terminate, nullptr);
    EXPECT_EQ(r->globalsSize, 0u);
    tovExtTerminate();
}

} // namespace
