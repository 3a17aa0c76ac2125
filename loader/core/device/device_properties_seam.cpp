// What the device properties take from the Device globals, the thread layer, run-on-UI requests
// and the callbacks, and stand-ins for the modules that are not in the tree yet.
#include "device/device_properties_seam.h"

#include <atomic>
#include <cstdlib>

#include "callbacks/callbacks.h"
#include "config/config.h"
#include "device/device.h"
#include "thread/run_on_os.h"
#include "thread/thread.h"

namespace tov::device::seam {

int32_t deviceState() noexcept {
    return g_tovDeviceGlobals.state.load();
}
void setExitCode(uint8_t code) noexcept {
    __atomic_store_n(&g_tovDeviceGlobals.exitCode, code, __ATOMIC_RELAXED);
}
uint8_t exitCode() noexcept {
    return __atomic_load_n(&g_tovDeviceGlobals.exitCode, __ATOMIC_RELAXED);
}
uint8_t previousExitCode() noexcept {
    return __atomic_load_n(&g_tovDeviceGlobals.previousExitCode, __ATOMIC_RELAXED);
}
int32_t architectureOverride() noexcept {
    return tovConfigGet("SysOverrideArch", -1);
}
int32_t fpuOverride() noexcept {
    return tovConfigGet("SysOverrideVfp", -1);
}
int32_t softKey(int32_t property) noexcept {
    return property == 17 ? 0 : 1;
}
int32_t userOrientation() noexcept {
    return 0;
}
bool key210MappedTo73() noexcept {
    return false;
}
int32_t proximity() noexcept {
    return -1;
}
const char *uniqueId() noexcept {
    return "";
}

const char *architectureName(int32_t id) noexcept {
    static const char *const kNames[] = {"ARM4T", "ARM4",  "ARM5T",  "ARM5TE", "ARM5TEJ",
                                         "ARM6",  "ARM6K", "ARM6T2", "ARM6Z",  "X86",
                                         "PPC",   "AMD64", "ARM7A",  "MIPS"};
    return id >= 0 && id < 14 ? kNames[id] : "";
}

void endGame(int32_t code) noexcept {
    tovThreadExit_internal(1, code); // cancels the other threads and leaves the game's entry
    std::exit(code);
}

int32_t runOnUiThread(int32_t (*function)(void *), void *argument) noexcept {
    const tovWord words[1] = {reinterpret_cast<tovWord>(argument)};
    return static_cast<int32_t>(
        tovThreadRunOnOSVA(reinterpret_cast<void *>(function), 0, 1, words));
}

void queueDeviceEvent(int32_t callbackId) noexcept {
    tovEvent event(TOV_DEVICE_ID_DEVICE, callbackId);
    tovCallbacksEnqueueEvent(&event);
}

} // namespace tov::device::seam
