// Stand-ins for the modules the device properties call, until they are in the tree.
#include "device/device_properties_seam.h"

#include <atomic>
#include <cstdlib>

#include "config/config.h"

extern "C" __attribute__((weak)) void tovExecExit() noexcept;

namespace tov::device::seam {

namespace {
std::atomic<uint8_t> g_exitCode{0};
}

int32_t deviceState() noexcept {
    return 0;
}
void setExitCode(uint8_t code) noexcept {
    g_exitCode.store(code);
}
uint8_t exitCode() noexcept {
    return g_exitCode.load();
}
uint8_t previousExitCode() noexcept {
    return 0;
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
    if (tovExecExit)
        tovExecExit();
    std::exit(code);
}

int32_t runOnUiThread(int32_t (*function)(void *), void *argument) noexcept {
    return function(argument);
}

void queueDeviceEvent(int32_t) noexcept {}

} // namespace tov::device::seam
