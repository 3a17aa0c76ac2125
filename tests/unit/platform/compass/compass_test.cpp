// The Compass extension over the Location extension's headless location manager on a real UI
// thread: both names, the init that needs headings, readings turned with the accelerometer's
// rotation, start and stop.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "accelerometer/accelerometer.h"
#include "compass/compass.h"
#include "config/config.h"
#include "ext/ext.h"
#include "host/location/location.h"
#include "location/location.h"
#include "unit/core/thread/runtime_fixture.h"

// Beside the record, where the assertions find them.
static bool operator==(const tovCompassHeading &a, const tovCompassHeading &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
static std::ostream &operator<<(std::ostream &out, const tovCompassHeading &h) {
    return out << "(" << h.x << ", " << h.y << ", " << h.z << ", " << h.heading << ")";
}

namespace {

namespace hl = tov::host::headless_location;

class Compass : public tovtest::CoreRuntime {
  protected:
    void SetUp() override {
        CoreRuntime::SetUp();
        hl::reset();
        hl::setHeadingAvailable(true); // the test is the heading source
        tov::ext::setVeneerMakerForTest(
            [](void *function, int32_t, int32_t, int32_t) { return function; });
        ui_ = std::make_unique<tovtest::UiThread>();
        ASSERT_EQ(tovExtInit(), 0);
    }
    void TearDown() override {
        tovExtTerminate();
        tovAccelerometerTerminate();
        tovConfigTerminate();
        ui_->stop();
        tov::ext::setVeneerMakerForTest(nullptr);
        CoreRuntime::TearDown();
    }
    // The Accelerometer module started with the settings (group TOV).
    void startAccelerometer(const std::string &settings) {
        tovAccelerometerTerminate();
        tovConfigTerminate();
        ASSERT_EQ(tovConfigInit(), 0);
        std::string text = "[TOV]\n" + settings;
        tov::config::MemorySource source(text.data(), text.size());
        ASSERT_EQ(tovConfigReadFile(&source, "IPHONE", "iPhone", 0, "test"), 0);
        ASSERT_EQ(tovAccelerometerInit(), 0);
    }
    // The table as the game gets it under name.
    static bool table(const char *name, tovWord (&entries)[TOV_COMPASS_ENTRY_COUNT]) {
        return tovExtGet(name, entries, sizeof entries) == TOV_RESULT_SUCCESS;
    }
    // A heading update of the location manager; false when the manager delivered nothing.
    bool deliver(const tov::host::LocationHeading &heading) {
        bool delivered = false;
        ui_->run([&] { delivered = hl::deliverHeading(heading); });
        return delivered;
    }
    static tovCompassHeading reading() {
        tovCompassHeading h;
        std::memset(&h, 0xAB, sizeof h);
        EXPECT_EQ(tovCompassGetHeading(&h), TOV_RESULT_SUCCESS);
        return h;
    }
    std::unique_ptr<tovtest::UiThread> ui_;
};

TEST_F(Compass, BothNamesHandOutTheTableAndStartTheLocationExtension) {
    const tovWord expected[TOV_COMPASS_ENTRY_COUNT] = {
        reinterpret_cast<tovWord>(tovCompassStart),
        reinterpret_cast<tovWord>(tovCompassStop),
        reinterpret_cast<tovWord>(tovCompassGet),
        reinterpret_cast<tovWord>(tovCompassGetHeading),
    };
    for (const char *name : {"tovCompass", "Compass"}) {
        tovWord entries[TOV_COMPASS_ENTRY_COUNT] = {};
        ASSERT_TRUE(table(name, entries)) << name;
        EXPECT_EQ(0, std::memcmp(entries, expected, sizeof entries)) << name;
    }
    // The lookup started the Location extension as well.
    EXPECT_EQ(tovExtIsInitialised(tov::location::kExtensionId), 1);
    EXPECT_TRUE(hl::status().hasDelegate);
}

TEST_F(Compass, WithoutAHeadingSourceTheExtensionStaysUnavailableForTheRun) {
    hl::reset(); // as the loader starts: nothing delivers headings
    tovWord entries[TOV_COMPASS_ENTRY_COUNT];
    EXPECT_FALSE(table("Compass", entries));
    hl::setHeadingAvailable(true);
    EXPECT_FALSE(table("Compass", entries));
    EXPECT_EQ(tovExtGetError(), 0); // the failed start is not a bad lookup
}

TEST_F(Compass, ReadingsArriveOnlyBetweenStartAndStop) {
    tovWord entries[TOV_COMPASS_ENTRY_COUNT];
    ASSERT_TRUE(table("tovCompass", entries));
    tovCompassHeading untouched;
    std::memset(&untouched, 0xAB, sizeof untouched);
    tovCompassHeading h = untouched;
    EXPECT_EQ(tovCompassGet(), -1);
    EXPECT_EQ(tovCompassGetHeading(&h), TOV_RESULT_ERROR);
    EXPECT_TRUE(h == untouched);
    EXPECT_EQ(tovCompassGetHeading(nullptr), TOV_RESULT_ERROR);

    ASSERT_EQ(tovCompassStart(), TOV_RESULT_SUCCESS);
    EXPECT_TRUE(hl::status().updatingHeading);
    EXPECT_EQ(tovCompassGet(), -1); // no reading yet
    EXPECT_EQ(tovCompassGetHeading(&h), TOV_RESULT_ERROR);
    EXPECT_TRUE(h == untouched);

    // Raw values and heading are truncated toward zero.
    ASSERT_TRUE(deliver({1.9, -2.7, 3.2, 350.6}));
    EXPECT_EQ(tovCompassGet(), 350);
    EXPECT_EQ(reading(), (tovCompassHeading{1, -2, 3, 350}));

    tovCompassStop();
    EXPECT_FALSE(hl::status().updatingHeading);
    EXPECT_EQ(tovCompassGet(), -1);
    EXPECT_EQ(tovCompassGetHeading(&h), TOV_RESULT_ERROR);
    EXPECT_FALSE(deliver({0, 0, 0, 10}));

    // A new start waits for a new reading.
    ASSERT_EQ(tovCompassStart(), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovCompassGet(), -1);
    ASSERT_TRUE(deliver({4, 5, 6, 0}));
    EXPECT_EQ(reading(), (tovCompassHeading{4, 5, 6, 0}));
}

TEST_F(Compass, ReadingsTurnWithTheAccelerometerRotation) {
    const struct {
        const char *settings; // null: the Accelerometer module is not running
        tovCompassHeading stored;
    } cases[] = {
        {nullptr, {10, 20, 30, 350}},         {"AccelRot=0\n", {10, 20, 30, 350}},
        {"AccelRot=1\n", {-20, 10, 30, 80}},  {"AccelRot=2\n", {-10, -20, 30, 170}},
        {"AccelRot=3\n", {20, -10, 30, 260}}, {"AccelRot=7\n", {20, -10, 30, 260}},
    };
    tovWord entries[TOV_COMPASS_ENTRY_COUNT];
    ASSERT_TRUE(table("Compass", entries));
    ASSERT_EQ(tovCompassStart(), TOV_RESULT_SUCCESS);
    for (const auto &c : cases) {
        if (c.settings)
            startAccelerometer(c.settings);
        else
            tovAccelerometerTerminate();
        ASSERT_TRUE(deliver({10, 20, 30, 350}));
        EXPECT_EQ(reading(), c.stored) << (c.settings ? c.settings : "not running");
        EXPECT_EQ(tovCompassGet(), c.stored.heading);
    }
}

} // namespace
