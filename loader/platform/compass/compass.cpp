// The Compass extension: one state shared by both of its names, written by the location
// manager's delegate on the UI thread and read by the game without a lock.
#include "compass/compass.h"

#include <atomic>

#include "accelerometer/accelerometer.h"
#include "device/device_properties.h"
#include "error/error.h"
#include "location/location.h"
#include "tov/tov_edk.h"
#include "tov/tov_ext.h"

namespace {

using W = tovWord;

constexpr int32_t kNoHeading = -1;
constexpr auto kRelaxed = std::memory_order_relaxed;

// Each value is whole; a reader may see the x of one reading and the y of the next.
struct CompassState {
    std::atomic<int32_t> x, y, z;
    std::atomic<int32_t> heading; // degrees 0 to 359; -1 before the first reading after a start
    std::atomic<uint8_t> started;
};
CompassState g_compass{{0}, {0}, {0}, {kNoHeading}, {0}};

// The location manager lives on the UI thread: these run there, the caller waiting.
W headingAvailableReal(W, W, W, W, W, W, W, W, W, W, W, W) {
    return tov::location::headingAvailable() ? 1 : 0;
}
W startHeadingReal(W, W, W, W, W, W, W, W, W, W, W, W) {
    tov::location::startHeading();
    return 0;
}
W stopHeadingReal(W, W, W, W, W, W, W, W, W, W, W, W) {
    tov::location::stopHeading();
    return 0;
}
W runOnUi(W (*function)(W, W, W, W, W, W, W, W, W, W, W, W)) {
    return tovEdkThreadRunOnOS(reinterpret_cast<void *>(function), 0);
}

bool haveReading() {
    return g_compass.started.load(std::memory_order_acquire) &&
           g_compass.heading.load(kRelaxed) != kNoHeading;
}

} // namespace

extern "C" void tovCompassRegisterExt() noexcept {
    const tovWord table[TOV_COMPASS_ENTRY_COUNT] = {
        reinterpret_cast<tovWord>(tovCompassStart),
        reinterpret_cast<tovWord>(tovCompassStop),
        reinterpret_cast<tovWord>(tovCompassGet),
        reinterpret_cast<tovWord>(tovCompassGetHeading),
    };
    const uint32_t flags[TOV_COMPASS_ENTRY_COUNT] = {};
    const auto size = static_cast<int32_t>(sizeof table);
    tovExtRegister("tovCompass", table, size, flags, tovCompassInit, tovCompassTerminate, 0);
    tovExtRegister("Compass", table, size, flags, tovCompassInit, tovCompassTerminate, 0);
}

extern "C" int32_t tovCompassInit() noexcept {
    // Starting the Location extension is the loader's own doing: its errors are not the game's.
    tovInternalCallBegin();
    const tovResult located = tovExtGetHash(tov::location::kExtensionId, nullptr, 0);
    tovInternalCallEnd();
    if (located != TOV_RESULT_SUCCESS || runOnUi(headingAvailableReal) == 0)
        return 1;
    return 0;
}

extern "C" void tovCompassTerminate() noexcept {}

extern "C" tovResult tovCompassStart() noexcept {
    // No reading yet: set before the updates start, so that the first one is kept.
    g_compass.heading.store(kNoHeading, kRelaxed);
    runOnUi(startHeadingReal);
    g_compass.started.store(1, std::memory_order_release);
    return TOV_RESULT_SUCCESS;
}

extern "C" void tovCompassStop() noexcept {
    runOnUi(stopHeadingReal);
    g_compass.started.store(0, std::memory_order_release);
}

extern "C" int32_t tovCompassGet() noexcept {
    return haveReading() ? g_compass.heading.load(kRelaxed) : kNoHeading;
}

extern "C" tovResult tovCompassGetHeading(tovCompassHeading *heading) noexcept {
    if (!heading || !haveReading())
        return TOV_RESULT_ERROR;
    heading->x = g_compass.x.load(kRelaxed);
    heading->y = g_compass.y.load(kRelaxed);
    heading->z = g_compass.z.load(kRelaxed);
    heading->heading = g_compass.heading.load(kRelaxed);
    return TOV_RESULT_SUCCESS;
}

extern "C" void tovCompassSetValues(int32_t x, int32_t y, int32_t z, int32_t heading) noexcept {
    const uint32_t turns = tov::accelerometer::quarterTurns(tovDeviceGetUserOrientation(),
                                                            tov::accelerometer::compassRotation());
    // In 64 bits: a turned axis or the heading plus its quarter turns may pass the 32-bit range.
    int64_t tx = x, ty = y, degrees = heading;
    switch (turns) {
    case 0:
        break;
    case 1:
        tx = -int64_t{y}, ty = x, degrees += 90;
        break;
    case 2:
        tx = -int64_t{x}, ty = -int64_t{y}, degrees += 180;
        break;
    default:
        tx = y, ty = -int64_t{x}, degrees += 270;
        break;
    }
    g_compass.x.store(static_cast<int32_t>(tx), kRelaxed);
    g_compass.y.store(static_cast<int32_t>(ty), kRelaxed);
    g_compass.z.store(z, kRelaxed);
    g_compass.heading.store(static_cast<int32_t>((degrees % 360 + 360) % 360), kRelaxed);
}
