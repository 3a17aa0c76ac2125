// Device module: the start mask over the module table the main sequence installs, the Device
// globals, the device callbacks and the seams through which the module reaches modules that
// come later.
#include "device/device.h"

#include <condition_variable>
#include <mutex>

#include "callbacks/callbacks.h"
#include "config/config.h"
#include "debug/debug_module.h"
#include "device/device_properties.h"
#include "memory/memory.h"
#include "qa/qa.h"
#include "thread/thread.h"
#include "timer/timer.h"

// Zero-initialised at load; tovDeviceInit passes it to tovInitGlobals under kDeviceGlobalsSlot
// before reading any of its fields.
tovDeviceGlobals g_tovDeviceGlobals;

namespace tov::device {
namespace {

auto &g = g_tovDeviceGlobals;

// Empty until setModuleTable: then tovDeviceInit starts only the platform part and the stop loop
// of tovDeviceTerminate has nothing to stop.
constinit ModuleTable g_table{};

// The reachability monitor of the device properties runs while callback 24 or 25 has a
// registration. The other entries are filled in by their modules.
void startNetworkMonitor() {
    networkMonitorStart();
}
// constexpr makes g_hooks constant-initialised with the two monitor entries; the remaining entries
// are filled in through hooks().
constexpr Hooks coreHooks() {
    Hooks hooks{};
    hooks.networkMonitorStart = startNetworkMonitor;
    hooks.networkMonitorStop = networkMonitorStop;
    return hooks;
}
constinit Hooks g_hooks = coreHooks();

TimerFunctions g_timers = {tovTimerGetMs_internal, tovTimerTick, tovTimerGetTimeToNextActivation,
                           tov::timer::startClock};

bool configuredInt(const char *group, const char *key, int32_t *value) {
    return tovConfigGetInt(group, key, value) == TOV_RESULT_SUCCESS;
}
// Atomic so the reader can be swapped while other threads read settings; setSettingReader turns
// null back into configuredInt.
std::atomic<SettingReader> g_settings{configuredInt};

void showDebugError(const char *text) {
    QaDebugErrorShow("%s", text);
}
std::atomic<ErrorShow> g_errorShow{showDebugError};

// Suspend, resume and suspend-others waits, in Timeouts order, each 5000 ms.
Timeouts g_timeouts = {5000, 5000, 5000};

bool vetoed(const char *name) {
    char key[64] = "Disable";
    // The key is "Disable" followed by the module name, cut short to fit 63 characters; "Sound"
    // gives "DisableSound".
    QaStrncat(key, name, sizeof key - QaStrlen(key) - 1);
    return settingBool(key, false);
}

// The reachability monitor runs while Device callback 24 or 25 has a registration.
void updateNetworkMonitor() {
    bool wanted = tovCallbacksIsRegistered(TOV_DEVICE_ID_DEVICE, TOV_DEVICE_EVENT_NETWORK_REACHABLE,
                                           nullptr, nullptr) ||
                  tovCallbacksIsRegistered(TOV_DEVICE_ID_DEVICE,
                                           TOV_DEVICE_EVENT_NETWORK_UNREACHABLE, nullptr, nullptr);
    // The monitor is started or stopped only when wanted changes, so further registrations for the
    // same events don't restart it.
    if (wanted == (g.networkMonitorRunning.load() != 0))
        return;
    g.networkMonitorRunning.store(wanted);
    void (*change)() = wanted ? g_hooks.networkMonitorStart : g_hooks.networkMonitorStop;
    if (change)
        change();
}

// The gate of the UI thread's lifecycle handlers. It lives as long as the process, not in the
// Device globals, which teardown clears.
struct LifecycleGate {
    std::mutex mutex;
    std::condition_variable left; // the last handler inside has left
    int32_t inside = 0;
    bool closed = false;
};
LifecycleGate g_lifecycle;

void openLifecycle() {
    std::lock_guard<std::mutex> lock(g_lifecycle.mutex);
    g_lifecycle.closed = false;
}

void postHandshake(std::atomic<tovThreadSemaphore *> &semaphore) {
    // A null semaphore, as after teardown has exchanged it away, is skipped.
    if (tovThreadSemaphore *s = semaphore.load())
        tovThreadSemPost_platform(s);
}

bool isNetworkEvent(int32_t id) {
    // -1 is treated like the two network events and also triggers the monitor check.
    return id == -1 || id == TOV_DEVICE_EVENT_NETWORK_REACHABLE ||
           id == TOV_DEVICE_EVENT_NETWORK_UNREACHABLE;
}

} // namespace

void setModuleTable(const ModuleTable &table) noexcept {
    g_table = table;
}

ModuleEntry *findModule(uint32_t bit) noexcept {
    // The first entry with the bit wins; the pointer is mutable so callers can replace an entry's
    // functions in place.
    for (ModuleEntry &entry : g_table.start)
        if (entry.bit == bit)
            return &entry;
    return nullptr;
}

Hooks &hooks() noexcept {
    return g_hooks;
}
FileHooks &fileHooks() noexcept {
    static constinit FileHooks files{};
    return files;
}
TimerFunctions &timerFunctions() noexcept {
    return g_timers;
}
uint64_t loaderTime() noexcept {
    // Calls now without a check, so that entry of g_timers must stay set.
    return g_timers.now();
}
Timeouts &timeouts() noexcept {
    return g_timeouts;
}

void setSettingReader(SettingReader reader) noexcept {
    g_settings.store(reader ? reader : configuredInt);
}

int32_t settingInt(const char *key, int32_t fallback) noexcept {
    int32_t value;
    // Every setting is read from group "TOV"; the fallback is returned when the reader finds
    // nothing.
    return g_settings.load()("TOV", key, &value) ? value : fallback;
}

// A boolean setting is the low byte of its integer.
bool settingBool(const char *key, bool fallback) noexcept {
    // A stored 256 has a low byte of 0 and reads as false.
    return (settingInt(key, fallback ? 1 : 0) & 0xFF) != 0;
}

void setErrorShow(ErrorShow show) noexcept {
    g_errorShow.store(show ? show : showDebugError);
}
void showError(const char *text) noexcept {
    g_errorShow.load()(text);
}

void setGameRunning(bool running) noexcept {
    g.gameRunning.store(running ? 1 : 0);
}

// Once the gate is closed no new handler gets in; each true answer must be matched by exactly one
// lifecycleLeave, as LifecycleHandler does.
bool lifecycleEnter() noexcept {
    std::lock_guard<std::mutex> lock(g_lifecycle.mutex);
    if (g_lifecycle.closed)
        return false;
    ++g_lifecycle.inside;
    return true;
}

void lifecycleLeave() noexcept {
    std::lock_guard<std::mutex> lock(g_lifecycle.mutex);
    // Waiters are woken only when the count reaches zero.
    if (--g_lifecycle.inside == 0)
        g_lifecycle.left.notify_all();
}

bool lifecycleClosed() noexcept {
    std::lock_guard<std::mutex> lock(g_lifecycle.mutex);
    return g_lifecycle.closed;
}

void closeLifecycle() noexcept {
    std::unique_lock<std::mutex> lock(g_lifecycle.mutex);
    // A second close returns at once, so teardown may call it more than once.
    if (g_lifecycle.closed)
        return;
    g_lifecycle.closed = true;
    // A handler inside waits for the loader's answer no longer: a handshake looks at the gate
    // after it has drained its semaphores and before it waits, so it either sees the gate closed
    // or finds these posts.
    if (g_lifecycle.inside > 0) {
        postHandshake(g.suspendedSemaphore);
        postHandshake(g.resumedSemaphore);
    }
    // Waiting releases the mutex so handlers can leave; a call from inside a handler would wait on
    // its own count and never return.
    g_lifecycle.left.wait(lock, [] { return g_lifecycle.inside == 0; });
}

} // namespace tov::device

using namespace tov::device;

extern "C" tovResult tovDeviceInit(uint32_t mask) noexcept {
    auto &g = g_tovDeviceGlobals;
    tovInitGlobals(kDeviceGlobalsSlot, &g, sizeof(g));
    // A zero mask means not even the platform part is running, so this block runs on the first
    // start and again after a full teardown.
    if (g.initialised.load() == 0) {
        g.architectureOverride = -1;
        g.fpuOverride = -1;
        g.state.store(TOV_DEVICE_STATE_RUNNING);
        if (!g.suspendedSemaphore.load())
            g.suspendedSemaphore.store(tovThreadSemCreate_platform(0));
        if (!g.resumedSemaphore.load())
            g.resumedSemaphore.store(tovThreadSemCreate_platform(0));
        // Both handshake semaphores are required; on failure nothing is marked as started.
        if (!g.suspendedSemaphore.load() || !g.resumedSemaphore.load())
            return TOV_RESULT_ERROR;
        if (tovDeviceInit_platform() != 0)
            return TOV_RESULT_ERROR;
        g.initialised.fetch_or(TOV_MODULE_PLATFORM);
        openLifecycle();
    }
    if (g_timers.startClock)
        g_timers.startClock();
    g.lastYield.store(loaderTime());

    // Bits already running are dropped, so no module is started twice.
    mask &= ~g.initialised.load();
    size_t position = 0;
    for (const ModuleEntry &module : g_table.start) {
        // position counts every entry, skipped ones included, so the first coreModules entries of
        // the table are core whatever the mask.
        bool core = position++ < g_table.coreModules;
        if (!(mask & module.bit) || vetoed(module.name))
            continue;
        // A module without init counts as started; a failing non-core module stays clear and the
        // start goes on: with two core modules, a failure at entry three still returns success.
        if (!module.init || module.init() == 0)
            g.initialised.fetch_or(module.bit);
        else if (core)
            return TOV_RESULT_ERROR;
    }
    return TOV_RESULT_SUCCESS;
}

extern "C" void tovDeviceTerminate(uint32_t mask) noexcept {
    auto &g = g_tovDeviceGlobals;
    // Nothing is stopped under a lifecycle handler of the UI thread.
    if ((mask & TOV_MODULE_PLATFORM) && (g.initialised.load() & TOV_MODULE_PLATFORM))
        closeLifecycle();
    // Only bits that were both asked for and running are stopped, in the table's stop order.
    for (uint32_t bit : g_table.stop) {
        if (!(mask & bit) || !(g.initialised.load() & bit))
            continue;
        // The platform bit stays set here, so the platform teardown further down still runs.
        if (bit == TOV_MODULE_PLATFORM) {
            tovDeviceTerminate_platform();
            continue;
        }
        // Every non-platform bit in the stop list needs an entry in the start table, as the result
        // is used without a check.
        const ModuleEntry *module = findModule(bit);
        if (module->terminate)
            module->terminate();
        g.initialised.fetch_and(~bit);
    }
    // The platform part goes last: monitor, semaphores, its bit, then the globals; the overrides
    // go back to -1, the value they have while the module is not started.
    if ((mask & TOV_MODULE_PLATFORM) && (g.initialised.load() & TOV_MODULE_PLATFORM)) {
        if (g.networkMonitorRunning.exchange(0) && g_hooks.networkMonitorStop)
            g_hooks.networkMonitorStop();
        tovThreadSemDestroy_platform(g.suspendedSemaphore.exchange(nullptr));
        tovThreadSemDestroy_platform(g.resumedSemaphore.exchange(nullptr));
        g.initialised.fetch_and(~static_cast<uint32_t>(TOV_MODULE_PLATFORM));
        tovFreeGlobals(kDeviceGlobalsSlot, &g, sizeof(g));
        g.architectureOverride = -1;
        g.fpuOverride = -1;
    }
}

extern "C" int32_t tovDeviceIsInitialised(uint32_t mask) noexcept {
    // 1 when any bit of mask is running, not all of them.
    return (g_tovDeviceGlobals.initialised.load() & mask) != 0 ? 1 : 0;
}

extern "C" uint8_t tovDeviceAppIsRunning() noexcept {
    return g_tovDeviceGlobals.gameRunning.load();
}

extern "C" uint8_t tovDeviceCheckQuitRequest() noexcept {
    // Before the platform start there is never a quit request.
    if (!tovDeviceIsInitialised(TOV_MODULE_PLATFORM))
        return 0;
    return g_tovDeviceGlobals.quit.load();
}

extern "C" uint8_t tovDeviceCheckPauseRequest() noexcept {
    // exchange clears the request, so each pause request is reported only once.
    return g_tovDeviceGlobals.pauseRequest.exchange(0);
}

extern "C" tovResult tovDeviceRegister(tovDeviceEventId id, tovCallback function,
                                       void *userData) noexcept {
    tovResult result = tovCallbacksRegister(TOV_DEVICE_ID_DEVICE, TOV_CALLBACK_COUNT_DEVICE, id,
                                            reinterpret_cast<void *>(function), userData, 0);
    // The monitor is checked only after a successful registration or removal of a network event.
    if (result == TOV_RESULT_SUCCESS && isNetworkEvent(id))
        updateNetworkMonitor();
    return result;
}

extern "C" tovResult tovDeviceUnRegister(tovDeviceEventId id, tovCallback function) noexcept {
    tovResult result = tovCallbacksUnRegister(TOV_DEVICE_ID_DEVICE, TOV_CALLBACK_COUNT_DEVICE, id,
                                              reinterpret_cast<void *>(function), nullptr);
    if (result == TOV_RESULT_SUCCESS && isNetworkEvent(id))
        updateNetworkMonitor();
    return result;
}
