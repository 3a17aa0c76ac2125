// The Accelerometer module: readings turned by the user orientation and the rotation, scaled,
// mirrored, then smoothed into the state; the game's start, stop and getters.
#include "accelerometer/accelerometer.h"

#include <limits>

#include "config/config.h"
#include "device/device_properties.h"
#include "error/error.h"
#include "memory/memory.h"
#include "shell/shell.h"

tovAccelerometerGlobals g_tovAccelerometerGlobals;

namespace tov::accelerometer {
namespace {

enum : int32_t {
    kErrorBadArgument = 1,
    kErrorNotStarted = 5,
};

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr int32_t kRestingZ = -1000; // one g pointing down the screen's z axis

auto &g = g_tovAccelerometerGlobals;

// The module runs between its start and its stop; kept apart from the globals block, which the
// start and stop clear.
std::atomic<uint8_t> g_running{0};

void setError(int32_t code) {
    tovErrorSet_internal(TOV_DEVICE_ID_ACCELEROMETER, code, 1);
}

bool runningOrError() {
    if (running())
        return true;
    setError(kErrorNotStarted);
    return false;
}

int32_t clampToInt32(int64_t value) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    // The negative limit is one less than it could be, so that a mirrored axis stays in range.
    return static_cast<int32_t>(value > kMax ? kMax : value < -kMax ? -kMax : value);
}

void smooth(std::atomic<int32_t> &stored, int32_t value, int32_t damping) {
    const int64_t old = stored.load(kRelaxed);
    stored.store(static_cast<int32_t>((old * damping + int64_t{value} * (100 - damping)) / 100),
                 kRelaxed);
}

int32_t axis(const std::atomic<int32_t> &value) {
    if (!runningOrError())
        return 0;
    return g.started.load(std::memory_order_acquire) ? value.load(kRelaxed) : 0;
}

void shellSetRotation(int32_t rotation) {
    setRotation(rotation);
}

// The shell's hooks are in place before any thread runs.
[[maybe_unused]] const bool kHooksInstalled = (installHooks(), true);

} // namespace

bool running() noexcept {
    return g_running.load(std::memory_order_acquire) != 0;
}

void setRotation(int32_t rotation) noexcept {
    if (running())
        g.rotation.store(rotation, kRelaxed);
}

int32_t compassRotation() noexcept {
    return running() ? g.rotation.load(kRelaxed) : 0;
}

void installHooks() noexcept {
    shell::Hooks &hooks = shell::hooks();
    hooks.accelerometerSetValues = tovAccelerometerSetValues;
    hooks.accelerometerSetRotation = shellSetRotation;
}

} // namespace tov::accelerometer

using namespace tov::accelerometer;

extern "C" int32_t tovAccelerometerInit() noexcept {
    tovInitGlobals(kGlobalsSlot, &g, sizeof g);
    g.flipX.store(tovConfigGetBool("AccelFlipX", 0), kRelaxed);
    g.flipY.store(tovConfigGetBool("AccelFlipY", 0), kRelaxed);
    g.flipZ.store(tovConfigGetBool("AccelFlipZ", 0), kRelaxed);
    int32_t damping = tovConfigGet("AccelDampingFactor", kDefaultDamping);
    g.damping.store(damping > kMaxDamping ? kMaxDamping : damping < 0 ? 0 : damping, kRelaxed);
    g.scale.store(tovConfigGet("AccelScaleFactor", 0), kRelaxed);
    g.rotation.store(tovConfigGet("AccelRot", 0), kRelaxed);
    g_running.store(1, std::memory_order_release);
    return 0;
}

extern "C" void tovAccelerometerTerminate() noexcept {
    g_running.store(0, std::memory_order_release);
    g.started.store(0, kRelaxed);
    tovFreeGlobals(kGlobalsSlot, &g, sizeof g);
}

extern "C" void tovAccelerometerSetValues(int32_t x, int32_t y, int32_t z) noexcept {
    // Before the start the settings are not read yet, and the start resets the values anyway.
    if (!running())
        return;
    const uint32_t orientation =
        quarterTurns(tovDeviceGetUserOrientation(), g.rotation.load(kRelaxed));
    int64_t v[3];
    switch (orientation) {
    case 0:
        v[0] = x, v[1] = y;
        break;
    case 1:
        v[0] = -int64_t{y}, v[1] = x;
        break;
    case 2:
        v[0] = -int64_t{x}, v[1] = -int64_t{y};
        break;
    default:
        v[0] = y, v[1] = -int64_t{x};
        break;
    }
    v[2] = z;
    const int64_t scale = g.scale.load(kRelaxed);
    const bool flip[3] = {g.flipX.load(kRelaxed) != 0, g.flipY.load(kRelaxed) != 0,
                          g.flipZ.load(kRelaxed) != 0};
    int32_t value[3];
    for (int i = 0; i < 3; ++i) {
        if (scale != 0)
            v[i] = v[i] * scale / 100;
        value[i] = clampToInt32(v[i]);
        if (flip[i])
            value[i] = -value[i];
    }
    const int32_t damping = g.damping.load(kRelaxed);
    smooth(g.x, value[0], damping);
    smooth(g.y, value[1], damping);
    smooth(g.z, value[2], damping);
}

extern "C" int32_t tovAccelerometerGetInt(int32_t property) noexcept {
    if (property != TOV_ACCELEROMETER_MODULE_STARTED) {
        setError(kErrorBadArgument);
        return -1;
    }
    return running() ? 1 : 0;
}

extern "C" tovResult tovAccelerometerStart() noexcept {
    if (!runningOrError())
        return TOV_RESULT_ERROR;
    if (g.started.load(kRelaxed))
        return TOV_RESULT_SUCCESS;
    g.x.store(0, kRelaxed);
    g.y.store(0, kRelaxed);
    g.z.store(kRestingZ, kRelaxed);
    g.started.store(1, std::memory_order_release);
    return TOV_RESULT_SUCCESS;
}

extern "C" void tovAccelerometerStop() noexcept {
    if (runningOrError())
        g.started.store(0, std::memory_order_release);
}

extern "C" int32_t tovAccelerometerGetX() noexcept {
    return axis(g.x);
}

extern "C" int32_t tovAccelerometerGetY() noexcept {
    return axis(g.y);
}

extern "C" int32_t tovAccelerometerGetZ() noexcept {
    return axis(g.z);
}
