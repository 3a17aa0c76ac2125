// The Vibra module: properties, the threshold check and the host's system vibration.
#include "vibra/vibra.h"

#include "device/device_properties.h"
#include "error/error.h"
#include "host/sensors/sensors.h"
#include "memory/memory.h"

tovVibraGlobals g_tovVibraGlobals;

namespace {

using tov::vibra::kGlobalsSlot;

enum : int32_t {
    kErrorBadArgument = 1,
    kErrorNotStarted = 5,
    kErrorRefused = TOV_VIBRA_ERROR_REFUSED,
};

constexpr auto kRelaxed = std::memory_order_relaxed;

auto &g = g_tovVibraGlobals;

// Kept apart from the globals block, which the start and stop clear.
std::atomic<uint8_t> g_running{0};

void setError(int32_t code) {
    tovErrorSet_internal(TOV_DEVICE_ID_VIBRA, code, 1);
}

bool running() {
    return g_running.load(std::memory_order_acquire) != 0;
}

bool runningOrError() {
    if (running())
        return true;
    setError(kErrorNotStarted);
    return false;
}

} // namespace

// The two properties are stored before running is published with release ordering, so a thread
// that sees running through the acquire load in running() also sees enabled 1 and threshold 0.
extern "C" int32_t tovVibraInit() noexcept {
    tovInitGlobals(kGlobalsSlot, &g, sizeof g);
    g.enabled.store(1, kRelaxed);
    g.threshold.store(0, kRelaxed);
    g_running.store(1, std::memory_order_release);
    return 0;
}

// Running is cleared before the block goes to tovFreeGlobals, so later setter and vibrate calls
// report not-started.
extern "C" void tovVibraTerminate() noexcept {
    g_running.store(0, std::memory_order_release);
    tovFreeGlobals(kGlobalsSlot, &g, sizeof g);
}

extern "C" int32_t tovVibraGetInt(tovVibraProperty property) noexcept {
    switch (property) {
    case TOV_VIBRA_AVAILABLE:
        // Availability reads 0 with no error while not running. The other two properties are read
        // with no running check.
        return running() ? tovDeviceIsAnIPhone() : 0;
    case TOV_VIBRA_ENABLED:
        return g.enabled.load(kRelaxed);
    case TOV_VIBRA_THRESHOLD:
        return static_cast<int32_t>(g.threshold.load(kRelaxed));
    default:
        setError(kErrorBadArgument);
        return -1;
    }
}

extern "C" tovResult tovVibraSetInt(tovVibraProperty property, int32_t value) noexcept {
    // The range check comes before the running check, so an out-of-range property reports
    // bad-argument even when the module is not running.
    if (property < 0 || property > TOV_VIBRA_THRESHOLD) {
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
    if (!runningOrError())
        return TOV_RESULT_ERROR;
    switch (property) {
    case TOV_VIBRA_ENABLED:
        // Only the low byte is kept, so a value of 256 stores 0 and disables vibration.
        g.enabled.store(static_cast<uint8_t>(value), kRelaxed);
        return TOV_RESULT_SUCCESS;
    case TOV_VIBRA_THRESHOLD:
        // A negative value wraps: -1 stores 4294967295, which refuses every level, and GetInt
        // casts it back to -1.
        g.threshold.store(static_cast<uint32_t>(value), kRelaxed);
        return TOV_RESULT_SUCCESS;
    default: // availability is the device's
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
}

extern "C" tovResult tovVibraVibrate(uint8_t level, uint32_t) noexcept {
    if (!runningOrError())
        return TOV_RESULT_ERROR;
    // With threshold 3, levels 0 to 2 are refused and 3 vibrates. Threshold 0 refuses no level, so
    // only a disabled flag refuses.
    if (level < g.threshold.load(kRelaxed) || !g.enabled.load(kRelaxed)) {
        setError(kErrorRefused);
        return TOV_RESULT_ERROR;
    }
    tov::host::sensors::vibrate();
    return TOV_RESULT_SUCCESS;
}

// Only the not-started error can result. A running module returns with nothing done.
extern "C" void tovVibraStop() noexcept {
    // The system vibration can't be cut short.
    (void)runningOrError();
}
