// Device facts: fixed defaults for this host, replaceable as a whole.
#include "device/device_facts.h"

#include <atomic>

#include "device/device.h"
#include "qa/qa.h"

namespace tov::device {

namespace {

// The OS name and class keep the texts that configuration conditions test; the model is never
// one of the models without a floating-point unit.
constexpr DeviceFacts kDefaults = {
    "IPHONE",      // OS name
    "iPhone",      // device class
    "LinuxPC1,1",  // model identifier
    9u << 16 | 0u, // OS version 9.0
    11,            // AMD64
};

std::atomic<const DeviceFacts *> g_facts{nullptr};

} // namespace

const DeviceFacts &defaultDeviceFacts() noexcept {
    return kDefaults;
}

const DeviceFacts &deviceFacts() noexcept {
    const DeviceFacts *facts = g_facts.load(std::memory_order_acquire);
    return facts ? *facts : kDefaults;
}

void setDeviceFacts(const DeviceFacts *facts) noexcept {
    g_facts.store(facts, std::memory_order_release);
}

uint32_t deviceIdHash() noexcept {
    const char *model = deviceFacts().model;
    uint32_t hash = tov::qa::djb2(model ? model : "");
    return hash ? hash : 1u;
}

// Written once while the image is read, before any game thread exists; read by any thread.
void setImageApiVersion(uint8_t major, uint8_t minor) noexcept {
    __atomic_store_n(&g_tovDeviceGlobals.apiVersionMajor, major, __ATOMIC_RELAXED);
    __atomic_store_n(&g_tovDeviceGlobals.apiVersionMinor, minor, __ATOMIC_RELAXED);
}

int32_t versionCheck(int32_t major, int32_t minor) noexcept {
    int32_t imageMajor = __atomic_load_n(&g_tovDeviceGlobals.apiVersionMajor, __ATOMIC_RELAXED);
    int32_t imageMinor = __atomic_load_n(&g_tovDeviceGlobals.apiVersionMinor, __ATOMIC_RELAXED);
    return imageMajor > major || (imageMajor == major && imageMinor >= minor) ? 1 : 0;
}

} // namespace tov::device
