// Device module: the start mask with its fixed start and stop orders, the Device globals, the
// device callbacks and the seams through which the module reaches modules that come later.
#include "device/device.h"

#include "accelerometer/accelerometer.h"
#include "callbacks/callbacks.h"
#include "compression/compression.h"
#include "config/config.h"
#include "crypto/crypto.h"
#include "debug/debug_module.h"
#include "device/device_properties.h"
#include "error/error.h"
#include "ext/ext.h"
#include "fibre/fibre.h"
#include "file/file.h"
#include "gl/gl.h"
#include "keyboard/keyboard.h"
#include "memory/memory.h"
#include "pointer/pointer.h"
#include "qa/qa.h"
#include "securestorage/securestorage.h"
#include "socket/socket.h"
#include "surface/surface.h"
#include "sound/sound.h"
#include "audio/audio.h"
#include "video/video.h"
#include "thread/thread.h"
#include "timer/timer.h"
#include "vibra/vibra.h"

tovDeviceGlobals g_tovDeviceGlobals;

namespace tov::device {
namespace {

auto &g = g_tovDeviceGlobals;

// Start order. The first kCoreModules are core modules: a failure stops the start at once;
// the others simply stay stopped when they fail.
ModuleEntry g_modules[] = {
    {TOV_MODULE_CALLBACKS, "Callbacks", tovCallbacksInit, tovCallbacksTerminate},
    {TOV_MODULE_FILE, "File", tovFileInit, tovFileTerminate},
    {TOV_MODULE_DEBUG, "Debug", tovDebugInit, tovDebugTerminate},
    {TOV_MODULE_FIBRE, "Fibre", tovFibreInit, tovFibreTerminate},
    {TOV_MODULE_THREADCORE, "ThreadCore", tovThreadCoreInit, tovThreadCoreTerminate},
    {TOV_MODULE_SURFACE, "Surface", tovSurfaceInit, tovSurfaceTerminate},
    {TOV_MODULE_EXT, "Ext", tovExtInit, tovExtTerminate},
    {TOV_MODULE_CONFIG, "Config", tovConfigInit, tovConfigTerminate},
    {TOV_MODULE_CRYPTO, "Crypto", tovCryptoInit, tovCryptoTerminate},
    {TOV_MODULE_ERROR, "Error", tovErrorInit, tovErrorTerminate},
    {TOV_MODULE_MEMORY, "Memory", tovMemoryInit, tovMemoryTerminate},
    {TOV_MODULE_TIMER, "Timer", tovTimerInit, tovTimerTerminate},
    {TOV_MODULE_SOCKET, "Socket", tovSocketInit, tovSocketTerminate},
    {TOV_MODULE_SECURESTORAGE, "SecureStorage", tovSecureStorageInit, tovSecureStorageTerminate},
    {TOV_MODULE_VIBRA, "Vibra", tovVibraInit, tovVibraTerminate},
    {TOV_MODULE_KEYBOARD, "Keyboard", tovKeyboardInit, tovKeyboardTerminate},
    {TOV_MODULE_POINTER, "Pointer", tovPointerInit, tovPointerTerminate},
    {TOV_MODULE_ACCELEROMETER, "Accelerometer", tovAccelerometerInit, tovAccelerometerTerminate},
    {TOV_MODULE_SOUND, "Sound", tovSoundInit, tovSoundTerminate},
    {TOV_MODULE_AUDIO, "Audio", tovAudioInit, tovAudioTerminate},
    {TOV_MODULE_VIDEO, "Video", tovVideoInit, tovVideoTerminate},
    {TOV_MODULE_GL, "GL", tovGLInit, tovGLTerminate},
    {TOV_MODULE_COMPRESSION, "Compression", tovCompressionInit, tovCompressionTerminate},
};
constexpr size_t kCoreModules = 12;

// Stop order; the platform stop sits between Memory and Crypto.
constexpr uint32_t kStopOrder[] = {
    TOV_MODULE_VIDEO,         TOV_MODULE_AUDIO,     TOV_MODULE_SOUND,      TOV_MODULE_POINTER,
    TOV_MODULE_ACCELEROMETER, TOV_MODULE_GL,        TOV_MODULE_VIBRA,      TOV_MODULE_TIMER,
    TOV_MODULE_SECURESTORAGE, TOV_MODULE_SOCKET,    TOV_MODULE_CONFIG,     TOV_MODULE_ERROR,
    TOV_MODULE_MEMORY,        TOV_MODULE_PLATFORM,  TOV_MODULE_CRYPTO,     TOV_MODULE_EXT,
    TOV_MODULE_SURFACE,       TOV_MODULE_KEYBOARD,  TOV_MODULE_DEBUG,      TOV_MODULE_FILE,
    TOV_MODULE_COMPRESSION,   TOV_MODULE_CALLBACKS, TOV_MODULE_THREADCORE, TOV_MODULE_FIBRE,
};

// The reachability monitor of the device properties runs while callback 24 or 25 has a
// registration.
void startNetworkMonitor() {
    networkMonitorStart();
}
bool glSuspendsWithApplication() {
    return g_tovGLGlobals.suspendWithApp.load() != 0;
}
Hooks defaultHooks() {
    Hooks hooks{};
    hooks.networkMonitorStart = startNetworkMonitor;
    hooks.networkMonitorStop = networkMonitorStop;
    hooks.glSuspendWithApplication = glSuspendsWithApplication;
    hooks.socketTick = tov::socket::deviceTick;
    hooks.surfaceInvalidate = tov::surface::invalidateAll;
    hooks.soundTick = tovSoundTick;
    hooks.soundSuspend = tovSoundSuspend;
    hooks.soundResume = tovSoundResume;
    hooks.audioSuspend = tovAudioSuspend;
    hooks.audioDoResume = tovAudioDoResume;
    hooks.videoTick = tovVideoTick;
    hooks.videoSuspend = tovVideoSuspend;
    hooks.videoDoResume = tovVideoDoResume;
    hooks.keyboardClear = tovKeyboardClear;
    return hooks;
}
const Hooks kDefaultHooks = defaultHooks();
Hooks g_hooks = kDefaultHooks;

TimerFunctions g_timers = {tovTimerGetMs_internal, tovTimerTick, tovTimerGetTimeToNextActivation,
                           tov::timer::startClock};

bool configuredInt(const char *group, const char *key, int32_t *value) {
    return tovConfigGetInt(group, key, value) == TOV_RESULT_SUCCESS;
}
std::atomic<SettingReader> g_settings{configuredInt};

void showDebugError(const char *text) {
    QaDebugErrorShow("%s", text);
}
std::atomic<ErrorShow> g_errorShow{showDebugError};

Timeouts g_timeouts = {5000, 5000, 5000};

bool vetoed(const char *name) {
    char key[64] = "Disable";
    QaStrncat(key, name, sizeof key - QaStrlen(key) - 1);
    return settingBool(key, false);
}

// The reachability monitor runs while Device callback 24 or 25 has a registration.
void updateNetworkMonitor() {
    bool wanted = tovCallbacksIsRegistered(TOV_DEVICE_ID_DEVICE, TOV_DEVICE_EVENT_NETWORK_REACHABLE,
                                           nullptr, nullptr) ||
                  tovCallbacksIsRegistered(TOV_DEVICE_ID_DEVICE,
                                           TOV_DEVICE_EVENT_NETWORK_UNREACHABLE, nullptr, nullptr);
    if (wanted == (g.networkMonitorRunning.load() != 0))
        return;
    g.networkMonitorRunning.store(wanted);
    void (*change)() = wanted ? g_hooks.networkMonitorStart : g_hooks.networkMonitorStop;
    if (change)
        change();
}

bool isNetworkEvent(int32_t id) {
    return id == -1 || id == TOV_DEVICE_EVENT_NETWORK_REACHABLE ||
           id == TOV_DEVICE_EVENT_NETWORK_UNREACHABLE;
}

} // namespace

ModuleEntry *findModule(uint32_t bit) noexcept {
    for (ModuleEntry &entry : g_modules)
        if (entry.bit == bit)
            return &entry;
    return nullptr;
}

Hooks &hooks() noexcept {
    return g_hooks;
}
TimerFunctions &timerFunctions() noexcept {
    return g_timers;
}
uint64_t loaderTime() noexcept {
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
    return g_settings.load()("TOV", key, &value) ? value : fallback;
}

// A boolean setting is the low byte of its integer.
bool settingBool(const char *key, bool fallback) noexcept {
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

} // namespace tov::device

using namespace tov::device;

extern "C" tovResult tovDeviceInit(uint32_t mask) noexcept {
    auto &g = g_tovDeviceGlobals;
    tovInitGlobals(kDeviceGlobalsSlot, &g, sizeof(g));
    if (g.initialised.load() == 0) {
        g.architectureOverride = -1;
        g.fpuOverride = -1;
        g.state.store(TOV_DEVICE_STATE_RUNNING);
        if (!g.suspendedSemaphore.load())
            g.suspendedSemaphore.store(tovThreadSemCreate_platform(0));
        if (!g.resumedSemaphore.load())
            g.resumedSemaphore.store(tovThreadSemCreate_platform(0));
        if (!g.suspendedSemaphore.load() || !g.resumedSemaphore.load())
            return TOV_RESULT_ERROR;
        if (tovDeviceInit_platform() != 0)
            return TOV_RESULT_ERROR;
        g.initialised.fetch_or(TOV_MODULE_PLATFORM);
    }
    if (g_timers.startClock)
        g_timers.startClock();
    g.lastYield.store(loaderTime());

    mask &= ~g.initialised.load();
    size_t position = 0;
    for (const ModuleEntry &module : g_modules) {
        bool core = position++ < kCoreModules;
        if (!(mask & module.bit) || vetoed(module.name))
            continue;
        if (!module.init || module.init() == 0)
            g.initialised.fetch_or(module.bit);
        else if (core)
            return TOV_RESULT_ERROR;
    }
    return TOV_RESULT_SUCCESS;
}

extern "C" void tovDeviceTerminate(uint32_t mask) noexcept {
    auto &g = g_tovDeviceGlobals;
    for (uint32_t bit : kStopOrder) {
        if (!(mask & bit) || !(g.initialised.load() & bit))
            continue;
        if (bit == TOV_MODULE_PLATFORM) {
            tovDeviceTerminate_platform();
            continue;
        }
        const ModuleEntry *module = findModule(bit);
        if (module->terminate)
            module->terminate();
        g.initialised.fetch_and(~bit);
    }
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
    return (g_tovDeviceGlobals.initialised.load() & mask) != 0 ? 1 : 0;
}

extern "C" uint8_t tovDeviceAppIsRunning() noexcept {
    return g_tovDeviceGlobals.gameRunning.load();
}

extern "C" uint8_t tovDeviceCheckQuitRequest() noexcept {
    if (!tovDeviceIsInitialised(TOV_MODULE_PLATFORM))
        return 0;
    return g_tovDeviceGlobals.quit.load();
}

extern "C" uint8_t tovDeviceCheckPauseRequest() noexcept {
    return g_tovDeviceGlobals.pauseRequest.exchange(0);
}

extern "C" tovResult tovDeviceRegister(tovDeviceEventId id, tovCallback function,
                                       void *userData) noexcept {
    tovResult result = tovCallbacksRegister(TOV_DEVICE_ID_DEVICE, TOV_CALLBACK_COUNT_DEVICE, id,
                                            reinterpret_cast<void *>(function), userData, 0);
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
