// Device properties: the Device module's numbered integer and string facts, the language of
// the user, the version checks, the exit code, and the network-reachability monitor.
#pragma once

#include <cstdint>

#include "tov/tov_device_properties.h"

extern "C" {

// 1 when the game image's API version is at least major.minor.
int32_t tovDeviceVersionCheck(int32_t major, int32_t minor) noexcept;
// "Quincefig v7.4.2p3 [414375]".
const char *tovDeviceGetFullVersionString() noexcept;
// The surface's orientation as the user sees it (0 to 3).
int32_t tovDeviceGetUserOrientation() noexcept;
// Language id of a language or locale text ("en" 1, "zh-Hant" 25...); 0 when unknown.
int32_t tovDeviceLocaleToLang(const char *text) noexcept;
// From the screen's idiom: a phone (or no idiom at all), a pad.
int32_t tovDeviceIsAnIPhone() noexcept;
int32_t tovDeviceIsAnIPad() noexcept;

} // extern "C"

namespace tov::device {

// The reachability monitor: started by the first registration of Device callback 24 or 25,
// stopped by the last unregistration or by the device's stop. Both run on the UI thread. Each
// change queues Device callback 24 (reachable) or 25 (unreachable) without data.
bool networkMonitorStart() noexcept;
void networkMonitorStop() noexcept;
bool networkMonitorRunning() noexcept;

// Where the monitor's changes go (tests watch them); null restores the callback queue.
using NetworkEventSink = void (*)(int32_t callbackId);
void setNetworkEventSinkForTest(NetworkEventSink sink) noexcept;

} // namespace tov::device
