// The Vibra module against the headless host: the threshold and enabled properties deciding
// whether the device vibrates, availability, bad properties and a module that is not running.
#include <gtest/gtest.h>

#include "host/screen/screen.h"
#include "host/sensors/sensors.h"
#include "tov/tov_error.h"
#include "unit/core/thread/runtime_fixture.h"
#include "vibra/vibra.h"

namespace {

namespace sensors = tov::host::sensors;

// Fixture that starts Vibra on a reset headless sensor host. TearDown terminates it and clears any
// screen provider a test installed.
class Vibra : public tovtest::CoreRuntime {
  protected:
    void SetUp() override {
        CoreRuntime::SetUp();
        sensors::headless::reset();
        // tovVibraInit returns 0 on success. The tests rely on defaults of enabled 1 and threshold
        // 0.
        ASSERT_EQ(tovVibraInit(), 0);
    }
    void TearDown() override {
        tovVibraTerminate();
        tov::host::setScreenProvider(nullptr);
        sensors::headless::reset();
        CoreRuntime::TearDown();
    }
};

TEST_F(Vibra, ThresholdAndEnabledDecideWhetherTheDeviceVibrates) {
    enum Op { Set, Vibrate };
    const struct {
        Op op;
        int32_t a, b; // Set: property, value; Vibrate: level, duration
        tovResult result;
        int32_t error;
        // A running total from the headless host, never reset between steps.
        int32_t vibrations; // so far
    } steps[] = {
        {Vibrate, 0, 100, TOV_RESULT_SUCCESS, 0, 1}, // defaults: enabled, threshold 0
        {Set, TOV_VIBRA_THRESHOLD, 5, TOV_RESULT_SUCCESS, 0, 1},
        {Vibrate, 4, 100, TOV_RESULT_ERROR, 1000, 1},
        {Vibrate, 5, 100, TOV_RESULT_SUCCESS, 0, 2},
        {Vibrate, 255, 0, TOV_RESULT_SUCCESS, 0, 3},
        // The threshold is unsigned: -1 is above every level.
        {Set, TOV_VIBRA_THRESHOLD, -1, TOV_RESULT_SUCCESS, 0, 3},
        {Vibrate, 255, 100, TOV_RESULT_ERROR, 1000, 3},
        {Set, TOV_VIBRA_THRESHOLD, 0, TOV_RESULT_SUCCESS, 0, 3},
        {Set, TOV_VIBRA_ENABLED, 0, TOV_RESULT_SUCCESS, 0, 3},
        {Vibrate, 255, 100, TOV_RESULT_ERROR, 1000, 3},
        {Vibrate, 0, 100, TOV_RESULT_ERROR, 1000, 3},
        {Set, TOV_VIBRA_ENABLED, 1, TOV_RESULT_SUCCESS, 0, 3},
        {Vibrate, 0, 100, TOV_RESULT_SUCCESS, 0, 4},
        // Availability is the device's; properties beyond the last don't exist.
        {Set, TOV_VIBRA_AVAILABLE, 0, TOV_RESULT_ERROR, 1, 4},
        {Set, 3, 1, TOV_RESULT_ERROR, 1, 4},
        {Set, -1, 1, TOV_RESULT_ERROR, 1, 4},
    };
    int line = 0;
    for (const auto &s : steps) {
        ++line;
        // For Set, a and b are the property and its value. For Vibrate, the level is narrowed to
        // uint8_t and the duration to uint32_t.
        tovResult result =
            s.op == Set ? tovVibraSetInt(s.a, s.b)
                        : tovVibraVibrate(static_cast<uint8_t>(s.a), static_cast<uint32_t>(s.b));
        EXPECT_EQ(result, s.result) << "step " << line;
        // The error is checked after every step: 0 after a success, 1000 when the threshold or the
        // enabled setting refuses, and 1 for a bad property.
        EXPECT_EQ(tovVibraGetError(), s.error) << "step " << line;
        EXPECT_EQ(sensors::headless::vibrations(), s.vibrations) << "step " << line;
    }
    // The last step left error 1, and Stop on a running module resets the error to 0.
    tovVibraStop();
    EXPECT_EQ(tovVibraGetError(), 0);
}

TEST_F(Vibra, PropertiesReadBackAndAvailabilityFollowsTheDevice) {
    EXPECT_EQ(tovVibraGetInt(TOV_VIBRA_AVAILABLE), 1); // the headless device is a phone
    EXPECT_EQ(tovVibraGetInt(TOV_VIBRA_ENABLED), 1);
    EXPECT_EQ(tovVibraGetInt(TOV_VIBRA_THRESHOLD), 0);
    ASSERT_EQ(tovVibraSetInt(TOV_VIBRA_THRESHOLD, 7), TOV_RESULT_SUCCESS);
    ASSERT_EQ(tovVibraSetInt(TOV_VIBRA_ENABLED, 0), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovVibraGetInt(TOV_VIBRA_THRESHOLD), 7);
    EXPECT_EQ(tovVibraGetInt(TOV_VIBRA_ENABLED), 0);
    // An unknown property reads as -1 and sets error 1.
    for (tovVibraProperty bad : {3, -1}) {
        EXPECT_EQ(tovVibraGetInt(bad), -1);
        EXPECT_EQ(tovVibraGetError(), 1);
    }

    struct Pad final : tov::host::ScreenProvider {
        tov::host::ScreenInfo mainScreen() const noexcept override {
            return {2.0, true, 2.0, tov::host::Idiom::Pad, 768.0, 1024.0};
        }
    } pad;
    tov::host::setScreenProvider(&pad);
    // A Pad-idiom screen makes vibration unavailable. The headless default phone reports it as
    // available.
    EXPECT_EQ(tovVibraGetInt(TOV_VIBRA_AVAILABLE), 0);
    tov::host::setScreenProvider(nullptr);

    // A new start forgets the game's settings.
    tovVibraTerminate();
    // A new Init restores enabled 1 and threshold 0.
    ASSERT_EQ(tovVibraInit(), 0);
    EXPECT_EQ(tovVibraGetInt(TOV_VIBRA_ENABLED), 1);
    EXPECT_EQ(tovVibraGetInt(TOV_VIBRA_THRESHOLD), 0);
}

TEST_F(Vibra, AModuleThatIsNotRunningRefusesWithError5) {
    tovVibraTerminate();
    EXPECT_EQ(tovVibraVibrate(255, 100), TOV_RESULT_ERROR);
    // With the module not running, Vibrate fails with error 5 and Stop leaves that error in place.
    EXPECT_EQ(tovVibraGetError(), 5);
    tovVibraStop();
    EXPECT_EQ(tovVibraGetError(), 5);
    for (tovVibraProperty property : {0, 1, 2}) {
        EXPECT_EQ(tovVibraSetInt(property, 1), TOV_RESULT_ERROR);
        EXPECT_EQ(tovVibraGetError(), 5) << property;
    }
    // Property 3 gives error 1, not 5, so the property check comes before the running check.
    EXPECT_EQ(tovVibraSetInt(3, 1), TOV_RESULT_ERROR);
    EXPECT_EQ(tovVibraGetError(), 1);
    EXPECT_EQ(tovVibraGetInt(TOV_VIBRA_AVAILABLE), 0);
    EXPECT_EQ(sensors::headless::vibrations(), 0);
}

} // namespace
