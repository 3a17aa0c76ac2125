// The Accelerometer module: readings through the headless host and the shell, the turn, scale,
// mirror and smoothing settings, updates started and stopped, and a module that is not running.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "accelerometer/accelerometer.h"
#include "config/config.h"
#include "host/sensors/sensors.h"
#include "shell/shell.h"
#include "tov/tov_error.h"
#include "unit/core/thread/runtime_fixture.h"

namespace {

namespace sensors = tov::host::sensors;

struct Values {
    int32_t x, y, z;
    bool operator==(const Values &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Values &v) {
    return out << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}

class Accelerometer : public tovtest::CoreRuntime {
  protected:
    void SetUp() override {
        CoreRuntime::SetUp();
        tov::accelerometer::installHooks();
        sensors::headless::reset();
        ui_ = std::make_unique<tovtest::UiThread>();
        start("");
    }
    void TearDown() override {
        stop();
        ui_->run([] { sensors::stopAccelerometer(); });
        ui_->stop();
        sensors::headless::reset();
        CoreRuntime::TearDown();
    }
    // Starts the Config module with the settings (group TOV), then the Accelerometer module.
    void start(const std::string &settings) {
        ASSERT_EQ(tovConfigInit(), 0);
        std::string text = "[TOV]\n" + settings;
        tov::config::MemorySource source(text.data(), text.size());
        ASSERT_EQ(tovConfigReadFile(&source, "IPHONE", "iPhone", 0, "test"), 0);
        ASSERT_EQ(tovAccelerometerInit(), 0);
    }
    void stop() {
        tovAccelerometerTerminate();
        tovConfigTerminate();
    }
    void restart(const std::string &settings) {
        stop();
        start(settings);
    }
    // One reading in thousandths of g, as the shell hands it over on the UI thread.
    void feed(Values v) {
        ui_->run([v] { tov::shell::hooks().accelerometerSetValues(v.x, v.y, v.z); });
    }
    static Values read() {
        return {tovAccelerometerGetX(), tovAccelerometerGetY(), tovAccelerometerGetZ()};
    }
    std::unique_ptr<tovtest::UiThread> ui_;
};

TEST_F(Accelerometer, StartRestsTheDeviceFlatAndDefaultDampingMovesEightyPercentPerReading) {
    EXPECT_EQ(read(), (Values{0, 0, 0})); // updates not started
    EXPECT_EQ(tovAccelerometerGetError(), 0);
    ASSERT_EQ(tovAccelerometerStart(), TOV_RESULT_SUCCESS);
    EXPECT_EQ(read(), (Values{0, 0, -1000}));

    feed({1000, -500, 0});
    EXPECT_EQ(read(), (Values{800, -400, -200}));
    feed({1000, -500, 0});
    EXPECT_EQ(read(), (Values{960, -480, -40}));

    // A second start leaves the values alone; stopped updates read 0 until the next start,
    // which rests the device again.
    ASSERT_EQ(tovAccelerometerStart(), TOV_RESULT_SUCCESS);
    EXPECT_EQ(read(), (Values{960, -480, -40}));
    tovAccelerometerStop();
    EXPECT_EQ(read(), (Values{0, 0, 0}));
    EXPECT_EQ(tovAccelerometerGetInt(TOV_ACCELEROMETER_MODULE_STARTED), 1);
    feed({1000, -500, 0});
    ASSERT_EQ(tovAccelerometerStart(), TOV_RESULT_SUCCESS);
    EXPECT_EQ(read(), (Values{0, 0, -1000}));
    EXPECT_EQ(tovAccelerometerGetError(), 0);
}

TEST_F(Accelerometer, SettingsTurnScaleMirrorAndSmoothEachReading) {
    const struct {
        const char *settings;
        Values reading;
        Values stored; // one reading after the start's (0, 0, -1000)
    } cases[] = {
        // Quarter turns of the x/y pair; z never turns.
        {"AccelDampingFactor=0\n", {100, 200, 300}, {100, 200, 300}},
        {"AccelDampingFactor=0\nAccelRot=1\n", {100, 200, 300}, {-200, 100, 300}},
        {"AccelDampingFactor=0\nAccelRot=2\n", {100, 200, 300}, {-100, -200, 300}},
        {"AccelDampingFactor=0\nAccelRot=3\n", {100, 200, 300}, {200, -100, 300}},
        {"AccelDampingFactor=0\nAccelRot=5\n", {100, 200, 300}, {-200, 100, 300}},
        {"AccelDampingFactor=0\nAccelRot=-1\n", {100, 200, 300}, {200, -100, 300}},
        // Scale in percent, truncating toward zero; then the mirrors, after the turn.
        {"AccelDampingFactor=0\nAccelScaleFactor=150\n", {100, -201, 7}, {150, -301, 10}},
        {"AccelDampingFactor=0\nAccelFlipX=1\nAccelFlipZ=1\n", {100, 200, 300}, {-100, 200, -300}},
        {"AccelDampingFactor=0\nAccelRot=1\nAccelFlipX=1\n", {100, 200, 300}, {200, 100, 300}},
        {"AccelDampingFactor=0\nAccelScaleFactor=50\nAccelFlipY=1\n", {100, -3, 0}, {50, 1, 0}},
        // Damping: clamped to 0..99, the mean truncating toward zero.
        {"AccelDampingFactor=150\n", {1000, 0, 0}, {10, 0, -990}},
        {"AccelDampingFactor=-5\n", {1000, 0, 0}, {1000, 0, 0}},
        {"AccelDampingFactor=50\n", {3, -3, -1001}, {1, -1, -1000}},
        // Readings far out of range stay in range instead of overflowing.
        {"AccelDampingFactor=0\nAccelScaleFactor=1000000\nAccelFlipY=1\n",
         {INT32_MAX, INT32_MIN, 5},
         {INT32_MAX, INT32_MAX, 50000}},
        {"AccelDampingFactor=0\nAccelRot=2\n", {INT32_MIN, 0, 0}, {INT32_MAX, 0, 0}},
    };
    for (const auto &c : cases) {
        restart(c.settings);
        ASSERT_EQ(tovAccelerometerStart(), TOV_RESULT_SUCCESS);
        feed(c.reading);
        EXPECT_EQ(read(), c.stored) << c.settings;
    }
}

TEST_F(Accelerometer, TheInterfaceRotationReplacesTheConfiguredOne) {
    restart("AccelDampingFactor=0\nAccelRot=3\n");
    ASSERT_EQ(tovAccelerometerStart(), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tov::accelerometer::compassRotation(), 3);
    ui_->run([] { tov::shell::applyAccelerometerOrientation(3); }); // landscape right: 1
    feed({100, 200, 300});
    EXPECT_EQ(read(), (Values{-200, 100, 300}));
    EXPECT_EQ(tov::accelerometer::compassRotation(), 1);

    // A stopped module turns nothing for the Compass and ignores the shell.
    stop();
    ui_->run([] { tov::shell::applyAccelerometerOrientation(2); });
    EXPECT_EQ(tov::accelerometer::compassRotation(), 0);
}

TEST_F(Accelerometer, ReadingsTravelFromTheHostThroughTheShell) {
    restart("AccelDampingFactor=0\n");
    ASSERT_EQ(tovAccelerometerStart(), TOV_RESULT_SUCCESS);
    ui_->run([] { sensors::startAccelerometer(50, tov::shell::accelerometerDidAccelerate); });
    EXPECT_EQ(sensors::headless::accelerometerIntervalMs(), 50u);
    sensors::headless::postReading(0.5, -0.25, -1.125);
    ui_->run([] {}); // the reading is ahead of this in the run loop
    EXPECT_EQ(read(), (Values{500, -250, -1125}));

    ui_->run([] { sensors::stopAccelerometer(); });
    EXPECT_EQ(sensors::headless::accelerometerIntervalMs(), 0u);
    sensors::headless::postReading(1.0, 1.0, 1.0);
    ui_->run([] {});
    EXPECT_EQ(read(), (Values{500, -250, -1125}));
}

TEST_F(Accelerometer, AModuleThatIsNotRunningRefusesWithError5) {
    stop();
    EXPECT_EQ(tovAccelerometerStart(), TOV_RESULT_ERROR);
    EXPECT_EQ(tovAccelerometerGetError(), 5);
    tovAccelerometerStop();
    EXPECT_EQ(tovAccelerometerGetError(), 5);
    for (auto get : {tovAccelerometerGetX, tovAccelerometerGetY, tovAccelerometerGetZ}) {
        EXPECT_EQ(get(), 0);
        EXPECT_EQ(tovAccelerometerGetError(), 5);
    }
    feed({100, 200, 300}); // dropped, not an error
    EXPECT_EQ(tovAccelerometerGetInt(TOV_ACCELEROMETER_MODULE_STARTED), 0);
    EXPECT_EQ(tovAccelerometerGetError(), 0);
    EXPECT_EQ(tovAccelerometerGetInt(1), -1);
    EXPECT_EQ(tovAccelerometerGetError(), 1);
    start("");
    EXPECT_EQ(tovAccelerometerGetInt(-1), -1);
    EXPECT_EQ(tovAccelerometerGetError(), 1);
}

} // namespace
