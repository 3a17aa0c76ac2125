// The Location extension driven through the headless location manager on a real UI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "ext/ext.h"
#include "host/location/location.h"
#include "location/location.h"
#include "unit/core/thread/runtime_fixture.h"

namespace {

namespace hl = tov::host::headless_location;

// Installed as the veneer maker in SetUp, it hands each function back unchanged, so the tables
// that tovExtGet fills hold the plain function addresses that the table test compares against.
void *sameFunction(void *function, int32_t, int32_t, int32_t) {
    return function;
}

// The answer readSetting gives for the accuracy key; -1 makes the reader report the setting as
// absent.
int32_t g_highAccuracySetting;
// The group is ignored. For any other key, or while the setting is negative, the reader returns
// false and leaves *value untouched.
bool readSetting(const char *group, const char *key, int32_t *value) {
    if (std::strcmp(key, "LocUseHighPositionAccuracy") != 0 || g_highAccuracySetting < 0)
        return false;
    *value = g_highAccuracySetting;
    return true;
}

// Each test gets a fresh headless manager and a running UI thread. The setting reader and veneer
// maker are installed before tovExtInit, and TearDown terminates the extension before it stops the
// UI thread.
class Location : public tovtest::CoreRuntime {
  protected:
    void SetUp() override {
        CoreRuntime::SetUp();
        // Clears what the previous test left in the headless manager, such as a refused
        // authorisation or a stopped update.
        hl::reset();
        g_highAccuracySetting = -1;
        tov::device::setSettingReader(readSetting);
        tov::ext::setVeneerMakerForTest(sameFunction);
        ui_ = std::make_unique<tovtest::UiThread>();
        ASSERT_EQ(tovExtInit(), 0);
    }
    void TearDown() override {
        tovExtTerminate();
        ui_->stop();
        tov::ext::setVeneerMakerForTest(nullptr);
        CoreRuntime::TearDown();
    }
    // Loads the extension under its long name without copying a table (null buffer, size 0), then
    // starts updates.
    void start() {
        ASSERT_EQ(tovExtGet("tovLocation", nullptr, 0), TOV_RESULT_SUCCESS);
        ASSERT_EQ(tovLocationStart(), TOV_RESULT_SUCCESS);
    }
    // Runs the delivery on the UI thread. The lambda captures fix by reference, so this relies on
    // run finishing the lambda before it returns. deliverFix reports false when the manager sends
    // nothing, as it does after a stop.
    void deliver(const tov::host::LocationFix &fix) {
        ui_->run([&] { EXPECT_TRUE(hl::deliverFix(&fix)); });
    }
    void fail() {
        ui_->run([] { EXPECT_TRUE(hl::deliverFailure(tov::host::kLocationErrorUnknown)); });
    }
    std::unique_ptr<tovtest::UiThread> ui_;
};

// Time in seconds, then latitude, longitude, altitude, horizontal and vertical accuracy. The last
// two values come back as the first and fifth doubles of the course record (1.5 and 270.0). The
// time .25 s becomes 1400000000250 in milliseconds.
const tov::host::LocationFix kFix = {1400000000.25, 48.85, 2.35, 35.0, 5.0, 8.0, 1.5, 270.0};

// Both names must yield the same ten entries in the same order. A start and a fix then show as
// valid through the shared state, with a delegate set, updates running and a zero distance filter.
TEST_F(Location, BothNamesHandOutTheTableInOrderAndShareOneController) {
    const tovWord expected[TOV_LOCATION_ENTRY_COUNT] = {
        reinterpret_cast<tovWord>(tovLocationRegister),
        reinterpret_cast<tovWord>(tovLocationUnRegister),
        reinterpret_cast<tovWord>(tovLocationGetErrorString),
        reinterpret_cast<tovWord>(tovLocationGetError),
        reinterpret_cast<tovWord>(tovLocationStart),
        reinterpret_cast<tovWord>(tovLocationStop),
        reinterpret_cast<tovWord>(tovLocationGet),
        reinterpret_cast<tovWord>(tovLocationGetInt),
        reinterpret_cast<tovWord>(tovLocationGetGPSData),
        reinterpret_cast<tovWord>(tovLocationGetCourse),
    };
    for (const char *name : {"Location", "tovLocation"}) {
        // A fresh zeroed table for each name, so entries left over from the first name cannot make
        // the second one pass.
        tovWord table[TOV_LOCATION_ENTRY_COUNT] = {};
        ASSERT_EQ(tovExtGet(name, table, sizeof table), TOV_RESULT_SUCCESS) << name;
        EXPECT_EQ(0, std::memcmp(table, expected, sizeof table)) << name;
    }
    // A fix started through one name is seen through the other: one state, one delegate.
    ASSERT_EQ(tovLocationStart(), TOV_RESULT_SUCCESS);
    deliver(kFix);
    EXPECT_EQ(tovLocationGetInt(TOV_LOCATION_PROP_VALID), 1);
    hl::Status status = hl::status();
    EXPECT_TRUE(status.hasDelegate);
    EXPECT_TRUE(status.updatingLocation);
    EXPECT_EQ(status.distanceFilter, 0.0);
}

// The setting is read at load time, so each case terminates, resets the manager and re-initialises
// before the lookup. A setting of -1 (reader returns false) and a setting of 0 both give Best;
// only 1 gives BestForNavigation. No start is needed to see the accuracy.
TEST_F(Location, AccuracyFollowsTheSetting) {
    const struct {
        int32_t setting; // -1: not set
        tov::host::LocationAccuracy accuracy;
    } cases[] = {
        {-1, tov::host::LocationAccuracy::Best},
        {0, tov::host::LocationAccuracy::Best},
        {1, tov::host::LocationAccuracy::BestForNavigation},
    };
    for (const auto &c : cases) {
        // SetUp already initialised once, so each round first undoes the previous init.
        tovExtTerminate();
        hl::reset();
        g_highAccuracySetting = c.setting;
        ASSERT_EQ(tovExtInit(), 0);
        ASSERT_EQ(tovExtGet("Location", nullptr, 0), TOV_RESULT_SUCCESS);
        EXPECT_EQ(hl::status().accuracy, c.accuracy) << c.setting;
    }
}

TEST_F(Location, ReadingBeforeStartAndBeforeTheFirstFix) {
    ASSERT_EQ(tovExtGet("tovLocation", nullptr, 0), TOV_RESULT_SUCCESS);
    tovLocationData record;
    // The 0xAB fill shows whether a failing call wrote into the record.
    std::memset(&record, 0xAB, sizeof record);
    const tovLocationData untouched = record;
    // Before start the call fails without touching the record. Passing null also fails here
    // without setting an error code, unlike the null cases after start in
    // PropertiesAndBadArguments.
    EXPECT_EQ(tovLocationGet(&record), TOV_RESULT_ERROR);
    EXPECT_EQ(0, std::memcmp(&record, &untouched, sizeof record));
    EXPECT_EQ(tovLocationGet(nullptr), TOV_RESULT_ERROR); // not started: no error code either
    EXPECT_EQ(tovLocationGetError(), 0);
    EXPECT_EQ(tovLocationGetInt(TOV_LOCATION_PROP_STARTED), 0);

    ASSERT_EQ(tovLocationStart(), TOV_RESULT_SUCCESS);
    // A second start is accepted, not refused.
    ASSERT_EQ(tovLocationStart(), TOV_RESULT_SUCCESS); // already started
    // Once started but still without a fix, the read still fails, yet now it zeroes the record.
    // The course read further down fails and leaves its buffer as it was.
    EXPECT_EQ(tovLocationGet(&record), TOV_RESULT_ERROR);
    const tovLocationData zero{};
    EXPECT_EQ(0, std::memcmp(&record, &zero, sizeof record));
    tovLocationCourseData course;
    std::memset(&course, 0xAB, sizeof course);
    const tovLocationCourseData courseUntouched = course;
    EXPECT_EQ(tovLocationGetCourse(&course), TOV_RESULT_ERROR);
    EXPECT_EQ(0, std::memcmp(&course, &courseUntouched, sizeof course));
    EXPECT_EQ(tovLocationGetInt(TOV_LOCATION_PROP_STARTED), 1);
    EXPECT_EQ(tovLocationGetInt(TOV_LOCATION_PROP_VALID), 0);
    EXPECT_EQ(tovLocationGetError(), 0);
}

int32_t g_callbacks;
const tovLocationData *g_seen;
void *g_userData;
// Records the count, the data pointer and the user data of each call, so the test can check them
// after a dispatch.
int32_t onFix(void *systemData, void *userData) {
    ++g_callbacks;
    g_seen = static_cast<const tovLocationData *>(systemData);
    g_userData = userData;
    return 0;
}

TEST_F(Location, AFixReachesTheCallbackAndTheReaders) {
    start();
    g_callbacks = 0;
    g_seen = nullptr;
    int marker;
    ASSERT_EQ(
        tovLocationRegister(TOV_LOCATION_CALLBACK_FIX, reinterpret_cast<void *>(onFix), &marker),
        TOV_RESULT_SUCCESS);
    deliver(kFix);
    // Callbacks are queued by the fix and run only here, on the dispatching thread.
    tovCallbacksDispatch();
    ASSERT_EQ(g_callbacks, 1);
    EXPECT_EQ(g_userData, &marker);

    tovLocationData record{};
    ASSERT_EQ(tovLocationGet(&record), TOV_RESULT_SUCCESS);
    // 1400000000.25 s × 1000 = 1400000000250 ms.
    EXPECT_EQ(record.timeStamp, 1400000000250u);
    EXPECT_EQ(record.latitude, 48.85);
    EXPECT_EQ(record.longitude, 2.35);
    EXPECT_EQ(record.altitude, 35.0);
    EXPECT_EQ(record.horizontalAccuracy, 5.0);
    EXPECT_EQ(record.verticalAccuracy, 8.0);
    // The callback's data is the live record, which shows the latest fix when the callback runs.
    tov::host::LocationFix next = kFix;
    next.latitude = -33.9;
    deliver(next);
    tovCallbacksDispatch();
    EXPECT_EQ(g_callbacks, 2);
    // g_seen was set by the second callback; its latitude shows the second fix.
    EXPECT_EQ(g_seen->latitude, -33.9);

    tovLocationCourseData course{};
    ASSERT_EQ(tovLocationGetCourse(&course), TOV_RESULT_SUCCESS);
    // The course record is compared as six doubles: -1.0 fills every slot the fix does not supply.
    const double expected[6] = {1.5, -1.0, -1.0, -1.0, 270.0, -1.0};
    EXPECT_EQ(0, std::memcmp(&course, expected, sizeof expected));

    ASSERT_EQ(tovLocationUnRegister(TOV_LOCATION_CALLBACK_FIX, reinterpret_cast<void *>(onFix)),
              TOV_RESULT_SUCCESS);
    deliver(kFix);
    tovCallbacksDispatch();
    // With the callback unregistered, a further fix and dispatch leave the count at 2.
    EXPECT_EQ(g_callbacks, 2);
}

// The latitudes the callbacks read, each twice: when the callback starts and after a fix that
// arrives while it runs (g_fixDuring, when set).
struct Reading {
    double atStart, atEnd;
    // The defaulted comparison lets EXPECT_EQ compare whole vectors of readings.
    bool operator==(const Reading &) const = default;
};
std::vector<Reading> g_readings;
std::function<void()> g_fixDuring;
int32_t onFixRead(void *systemData, void *) {
    const auto *record = static_cast<const tovLocationData *>(systemData);
    const double atStart = record->latitude;
    if (g_fixDuring)
        std::exchange(g_fixDuring, nullptr)();
    g_readings.push_back({atStart, record->latitude});
    return 0;
}

TEST_F(Location, EveryCallbackReadsTheNewestFixThatArrivedBeforeItRan) {
    start();
    g_readings.clear();
    ASSERT_EQ(tovLocationRegister(TOV_LOCATION_CALLBACK_FIX, reinterpret_cast<void *>(onFixRead),
                                  nullptr),
              TOV_RESULT_SUCCESS);
    auto fixAt = [](double latitude) {
        tov::host::LocationFix fix = kFix;
        fix.latitude = latitude;
        return fix;
    };
    // Two fixes before one dispatch: both callbacks read the second.
    deliver(fixAt(1));
    deliver(fixAt(2));
    tovCallbacksDispatch();
    // Each fix queues its own callback, so there are two readings, yet both read the newer fix.
    EXPECT_EQ(g_readings, (std::vector<Reading>{{2, 2}, {2, 2}}));
    // A fix that arrives while a callback reads leaves that callback's record as it was; the
    // callback of the new fix reads it.
    g_readings.clear();
    deliver(fixAt(3));
    g_fixDuring = [&] { deliver(fixAt(4)); };
    tovCallbacksDispatch();
    // Fix 4 arrives during the first callback, which still ends on 3. The callback queued by fix 4
    // runs in the same dispatch and reads 4.
    EXPECT_EQ(g_readings, (std::vector<Reading>{{3, 3}, {4, 4}}));
    tovLocationData record{};
    ASSERT_EQ(tovLocationGet(&record), TOV_RESULT_SUCCESS);
    EXPECT_EQ(record.latitude, 4);
}

// Fixes whose fields all hold the same number, so that a record read while it is being
// written shows as fields that differ.
std::atomic<int32_t> g_torn;
int32_t onFixCheckWhole(void *systemData, void *) {
    const auto *record = static_cast<const tovLocationData *>(systemData);
    const double n = record->latitude;
    // Every field of a fix holds the same value n, so any mismatch means the record was read half
    // written.
    if (record->longitude != n || record->altitude != n || record->horizontalAccuracy != n ||
        record->verticalAccuracy != n)
        ++g_torn;
    ++g_callbacks;
    return 0;
}

TEST_F(Location, FixesArrivingWhileTheGameReadsTheLiveRecordDoNotTearIt) {
    start();
    g_torn = 0;
    g_callbacks = 0;
    ASSERT_EQ(tovLocationRegister(TOV_LOCATION_CALLBACK_FIX,
                                  reinterpret_cast<void *>(onFixCheckWhole), nullptr),
              TOV_RESULT_SUCCESS);
    constexpr int32_t kFixes = 300;
    std::atomic<bool> done{false};
    // Fixes come from a separate thread through the UI thread while this thread dispatches without
    // pause, so reads and writes of the record overlap.
    std::thread ui([&] {
        for (int32_t i = 1; i <= kFixes; ++i) {
            const double n = i;
            // Time, then n in the five fields that onFixCheckWhole compares.
            const tov::host::LocationFix fix = {1400000000.0 + i, n, n, n, n, n, 1.0, 90.0};
            ui_->run([&] { EXPECT_TRUE(hl::deliverFix(&fix)); });
        }
        done = true;
    });
    while (!done.load())
        tovCallbacksDispatch();
    ui.join();
    // One last dispatch after the join runs callbacks queued after the loop last saw done as
    // false.
    tovCallbacksDispatch();
    EXPECT_EQ(g_callbacks, kFixes) << "every fix raises the callback";
    EXPECT_EQ(g_torn.load(), 0);
    // The last fix is the one read.
    tovLocationData record{};
    ASSERT_EQ(tovLocationGet(&record), TOV_RESULT_SUCCESS);
    EXPECT_EQ(record.latitude, kFixes);
    EXPECT_EQ(record.altitude, kFixes);
}

TEST_F(Location, AnUpdateWithoutLocationGivesZeroesButCountsAsAFix) {
    start();
    deliver(kFix);
    // A null fix stands for an update without a location: the read succeeds and gives an all-zero
    // record.
    ui_->run([] { EXPECT_TRUE(hl::deliverFix(nullptr)); });
    tovLocationData record;
    ASSERT_EQ(tovLocationGet(&record), TOV_RESULT_SUCCESS);
    const tovLocationData zero{};
    EXPECT_EQ(0, std::memcmp(&record, &zero, sizeof record));
}

TEST_F(Location, AFailureInvalidatesTheFixUntilTheNextOne) {
    start();
    deliver(kFix);
    // After a failure both reads fail and the fix shows as invalid, until the next delivered fix
    // makes the read succeed again.
    fail();
    tovLocationData record;
    tovLocationCourseData course;
    EXPECT_EQ(tovLocationGet(&record), TOV_RESULT_ERROR);
    EXPECT_EQ(tovLocationGetCourse(&course), TOV_RESULT_ERROR);
    EXPECT_EQ(tovLocationGetInt(TOV_LOCATION_PROP_VALID), 0);
    deliver(kFix);
    EXPECT_EQ(tovLocationGet(&record), TOV_RESULT_SUCCESS);
}

TEST_F(Location, ARefusalOfTheUsersPermissionReachesTheControllerAsAFailure) {
    // Set before start: the start still succeeds and shows as started, but the refusal leaves no
    // valid fix.
    hl::setAuthorised(false);
    start();
    EXPECT_EQ(tovLocationGetInt(TOV_LOCATION_PROP_VALID), 0);
    EXPECT_EQ(tovLocationGetInt(TOV_LOCATION_PROP_STARTED), 1);
}

TEST_F(Location, AfterStopTheCourseStaysReadableButTheFixDoesNot) {
    start();
    deliver(kFix);
    ASSERT_EQ(tovLocationStop(), TOV_RESULT_SUCCESS);
    EXPECT_FALSE(hl::status().updatingLocation);
    // Stopping twice fails the second time.
    EXPECT_EQ(tovLocationStop(), TOV_RESULT_ERROR);
    tovLocationData record;
    tovLocationCourseData course;
    EXPECT_EQ(tovLocationGet(&record), TOV_RESULT_ERROR);
    // The course from the last fix stays readable after stop (270.0), while the fix read fails and
    // the error code stays 0.
    EXPECT_EQ(tovLocationGetCourse(&course), TOV_RESULT_SUCCESS);
    EXPECT_EQ(course.course, 270.0);
    EXPECT_EQ(tovLocationGetError(), 0);
    // Once stopped, the manager sends nothing more.
    ui_->run([] { EXPECT_FALSE(hl::deliverFix(&kFix)); });

    // Termination removes the delegate. The re-init gives TearDown's terminate something to undo.
    tovExtTerminate();
    EXPECT_FALSE(hl::status().hasDelegate);
    ASSERT_EQ(tovExtInit(), 0);
}

TEST_F(Location, PropertiesAndBadArguments) {
    start();
    tovLocationData gps;
    const struct {
        const char *what;
        // Every call takes a void *, so one table can hold calls with different pointer types; the
        // captureless lambdas convert to plain function pointers.
        int32_t (*call)(void *);
        void *argument;
        int32_t result;
        int32_t error;
    } cases[] = {
        {"kind", [](void *) { return tovLocationGetInt(TOV_LOCATION_PROP_KIND); }, nullptr, 5, 0},
        {"unknown property", [](void *) { return tovLocationGetInt(3); }, nullptr, -1, 1},
        {"negative property", [](void *) { return tovLocationGetInt(-1); }, nullptr, -1, 1},
        {"GPS data", [](void *r) { return tovLocationGetGPSData(r); }, &gps, 1, 7},
        {"GPS data, null", [](void *r) { return tovLocationGetGPSData(r); }, nullptr, 1, 1},
        {"get, null", [](void *r) { return tovLocationGet(static_cast<tovLocationData *>(r)); },
         nullptr, 1, 1},
        {"course, null",
         [](void *r) { return tovLocationGetCourse(static_cast<tovLocationCourseData *>(r)); },
         nullptr, 1, 1},
    };
    for (const auto &c : cases) {
        // Each case checks both the result and the error code it leaves: 1 for an unknown or
        // negative property and for a null buffer, 7 for the GPS data call.
        EXPECT_EQ(c.call(c.argument), c.result) << c.what;
        EXPECT_EQ(tovLocationGetError(), c.error) << c.what;
    }
    EXPECT_EQ(tovLocationGetErrorString(), nullptr);
}

} // namespace
