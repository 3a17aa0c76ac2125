// The DeviceIdentifier extension: the device's identifier text, the same across runs and
// applications, as the host's identity facility gives it.
#pragma once

#include <cstdint>

#include "qa/qa.h"

extern "C" {

void tovDeviceIdentifierRegisterExt() noexcept;
int32_t tovDeviceIdentifierInit() noexcept;
void tovDeviceIdentifierTerminate() noexcept;
// The identifier's UTF-8 text, owned by the extension and valid until the next call.
const char *tovDeviceIdentifierGetValue() noexcept;

} // extern "C"

namespace tov::deviceid {

inline constexpr uint32_t kExtensionId = tov::qa::djb2Lower("tovDeviceIdentifier");

} // namespace tov::deviceid
