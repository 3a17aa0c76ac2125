// The Location extension: one controller, the location manager's delegate for the whole run,
// keeps the latest fix and its course for the game and raises callback 0 for every new fix.
#include "location/location.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <new>

#include "callbacks/callbacks.h"
#include "device/device.h"
#include "host/location/location.h"
#include "tov/tov_edk.h"

// The Compass extension's reading, fed with every heading update; absent from builds without
// the Compass extension.
extern "C" void tovCompassSetValues(int32_t x, int32_t y, int32_t z, int32_t heading) noexcept
    __attribute__((weak));

namespace {

using W = tovWord;
using tov::location::kExtensionId;

enum : int32_t {
    kErrorBadArgument = 1,
    kErrorNotSupported = 7,
};
constexpr int32_t kKindValue = 5;
constexpr double kUnreported = -1.0;

void setError(int32_t code) {
    tovEdkErrorSet(kExtensionId, code, 1);
}

// Runs function(argument) on the UI thread, the caller waiting.
template <W (*Function)(W)> W onUi(W a1, W, W, W, W, W, W, W, W, W, W, W) {
    return Function(a1);
}
template <W (*Function)(W)> W runOnUi(W argument = 0) {
    return tovEdkThreadRunOnOS(reinterpret_cast<void *>(&onUi<Function>), 1, argument);
}

// Saturating truncation: a value that does not fit an int32 must not be undefined.
int32_t truncated(double value) {
    if (!(value > -2147483648.0))
        return value < 0 ? INT32_MIN : 0; // also NaN
    if (value >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(value);
}

uint64_t milliseconds(double seconds) {
    double ms = seconds * 1000.0;
    if (!(ms > 0))
        return 0;
    if (ms >= 18446744073709551615.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(ms);
}

class Controller final : public tov::host::LocationDelegate {
  public:
    explicit Controller(tov::host::LocationManager &manager) : manager(manager) {}
    void locationUpdated(const tov::host::LocationFix *fix) noexcept override;
    void headingUpdated(const tov::host::LocationHeading &heading) noexcept override;
    void locationFailed(int32_t code) noexcept override;

    tov::host::LocationManager &manager;
};

// The extension's state. It is one block for both registered names, and it is static so that
// queued fix events, which point at the latest fix, never outlive it.
struct LocationState {
    tovLocationData location; // the latest fix, written by the UI thread
    std::atomic<uint8_t> valid;
    tovLocationCourseData course;
    std::atomic<uint8_t> started;
    Controller *controller; // UI thread only
};
LocationState g_state;
// Guards location and course while they are written or copied.
std::mutex g_recordMutex;

// The live record that callback 0 hands to the game: each game thread has its own, which takes
// the latest fix at the start of every delivery on that thread. The game's callbacks read it
// without a lock, so no other thread ever writes it, and each reads the newest fix that had
// arrived before it ran, however many fixes its event had waited behind.
thread_local tovLocationData t_live;

void *liveRecord(void *) {
    std::lock_guard<std::mutex> lock(g_recordMutex);
    t_live = g_state.location;
    return &t_live;
}

void Controller::locationUpdated(const tov::host::LocationFix *fix) noexcept {
    {
        std::lock_guard<std::mutex> lock(g_recordMutex);
        tovLocationData &l = g_state.location;
        l.timeStamp = fix ? milliseconds(fix->timestamp) : 0;
        l.horizontalAccuracy = fix ? fix->horizontalAccuracy : 0;
        l.verticalAccuracy = fix ? fix->verticalAccuracy : 0;
        l.latitude = fix ? fix->latitude : 0;
        l.longitude = fix ? fix->longitude : 0;
        l.altitude = fix ? fix->altitude : 0;
        g_state.course.speed = fix ? fix->speed : 0;
        g_state.course.course = fix ? fix->course : 0;
        g_state.valid.store(1, std::memory_order_release);
    }
    // Each delivery hands on the delivering thread's live record (liveRecord).
    tovEdkCallbacksEnqueue(kExtensionId, TOV_LOCATION_CALLBACK_FIX, &g_state.location, 0, nullptr,
                           0, nullptr, nullptr);
}

void Controller::headingUpdated(const tov::host::LocationHeading &heading) noexcept {
    if (tovCompassSetValues)
        tovCompassSetValues(truncated(heading.x), truncated(heading.y), truncated(heading.z),
                            truncated(heading.magneticHeading));
}

void Controller::locationFailed(int32_t) noexcept {
    g_state.valid.store(0, std::memory_order_release);
}

W initReal(W highAccuracy) {
    if (g_state.controller)
        return 0; // the table's other name was initialised first
    tov::host::LocationManager &manager = tov::host::locationManager();
    auto *controller = new (std::nothrow) Controller(manager);
    if (!controller)
        return 1;
    manager.setDelegate(controller);
    manager.setDistanceFilter(0);
    manager.setDesiredAccuracy(highAccuracy ? tov::host::LocationAccuracy::BestForNavigation
                                            : tov::host::LocationAccuracy::Best);
    (void)manager.servicesEnabled();
    {
        std::lock_guard<std::mutex> lock(g_recordMutex);
        g_state.location = tovLocationData{};
        g_state.course =
            tovLocationCourseData{0, kUnreported, kUnreported, kUnreported, 0, kUnreported};
        g_state.valid.store(0);
        g_state.started.store(0);
    }
    g_state.controller = controller;
    return 0;
}

W terminateReal(W) {
    Controller *controller = g_state.controller;
    if (!controller)
        return 0;
    if (g_state.started.load())
        controller->manager.stopUpdatingLocation();
    controller->manager.setDelegate(nullptr);
    delete controller;
    g_state.controller = nullptr;
    g_state.started.store(0);
    g_state.valid.store(0);
    return 0;
}

W startReal(W) {
    Controller *controller = g_state.controller;
    if (!controller)
        return TOV_RESULT_ERROR;
    if (g_state.started.load())
        return TOV_RESULT_SUCCESS;
    g_state.started.store(1);
    controller->manager.startUpdatingLocation();
    return TOV_RESULT_SUCCESS;
}

W stopReal(W) {
    Controller *controller = g_state.controller;
    if (!controller || !g_state.started.load())
        return TOV_RESULT_ERROR;
    controller->manager.stopUpdatingLocation();
    g_state.started.store(0);
    return TOV_RESULT_SUCCESS;
}

// Copies part of the last fix to the game's record; fails while there is no fix. The caller
// holds g_recordMutex.
template <typename T> tovResult copyOfFix(T *record, const T &part) {
    if (!g_state.valid.load())
        return TOV_RESULT_ERROR;
    *record = part;
    return TOV_RESULT_SUCCESS;
}

} // namespace

extern "C" int32_t tovLocationInit() noexcept {
    bool high = tov::device::settingBool("LocUseHighPositionAccuracy", false);
    if (!tov::callbacks::setSystemDataSource(kExtensionId, liveRecord))
        return 1;
    return static_cast<int32_t>(runOnUi<initReal>(high ? 1 : 0));
}

extern "C" void tovLocationTerminate() noexcept {
    runOnUi<terminateReal>();
    tov::callbacks::setSystemDataSource(kExtensionId, nullptr);
}

extern "C" tovResult tovLocationRegister(int32_t callbackId, void *function,
                                         void *userData) noexcept {
    return tovEdkCallbacksRegister(kExtensionId, TOV_LOCATION_CALLBACK_COUNT, callbackId, function,
                                   userData, 0);
}

extern "C" tovResult tovLocationUnRegister(int32_t callbackId, void *function) noexcept {
    return tovEdkCallbacksUnRegister(kExtensionId, TOV_LOCATION_CALLBACK_COUNT, callbackId,
                                     function, nullptr);
}

extern "C" const char *tovLocationGetErrorString() noexcept {
    return nullptr;
}

extern "C" int32_t tovLocationGetError() noexcept {
    return tovEdkErrorGet(kExtensionId);
}

extern "C" tovResult tovLocationStart() noexcept {
    return static_cast<tovResult>(runOnUi<startReal>());
}

extern "C" tovResult tovLocationStop() noexcept {
    return static_cast<tovResult>(runOnUi<stopReal>());
}

extern "C" tovResult tovLocationGet(tovLocationData *record) noexcept {
    if (!g_state.started.load())
        return TOV_RESULT_ERROR;
    if (!record) {
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
    *record = tovLocationData{};
    std::lock_guard<std::mutex> lock(g_recordMutex);
    return copyOfFix(record, g_state.location);
}

extern "C" int32_t tovLocationGetInt(int32_t property) noexcept {
    switch (property) {
    case TOV_LOCATION_PROP_KIND:
        return kKindValue;
    case TOV_LOCATION_PROP_STARTED:
        return g_state.started.load() ? 1 : 0;
    case TOV_LOCATION_PROP_VALID:
        return g_state.valid.load() ? 1 : 0;
    default:
        setError(kErrorBadArgument);
        return -1;
    }
}

extern "C" tovResult tovLocationGetGPSData(void *record) noexcept {
    setError(record ? kErrorNotSupported : kErrorBadArgument);
    return TOV_RESULT_ERROR;
}

extern "C" tovResult tovLocationGetCourse(tovLocationCourseData *record) noexcept {
    if (!record) {
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
    std::lock_guard<std::mutex> lock(g_recordMutex);
    return copyOfFix(record, g_state.course);
}

extern "C" void tovLocationRegisterExt() noexcept {
    const tovWord table[TOV_LOCATION_ENTRY_COUNT] = {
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
    const uint32_t flags[TOV_LOCATION_ENTRY_COUNT] = {};
    const auto size = static_cast<int32_t>(sizeof table);
    tovExtRegister("tovLocation", table, size, flags, tovLocationInit, tovLocationTerminate, 0);
    tovExtRegister("Location", table, size, flags, tovLocationInit, tovLocationTerminate, 0);
}

namespace tov::location {

bool headingAvailable() noexcept {
    return tov::host::locationManager().headingAvailable();
}

void startHeading() noexcept {
    if (Controller *controller = g_state.controller)
        controller->manager.startUpdatingHeading();
}

void stopHeading() noexcept {
    if (Controller *controller = g_state.controller)
        controller->manager.stopUpdatingHeading();
}

} // namespace tov::location
