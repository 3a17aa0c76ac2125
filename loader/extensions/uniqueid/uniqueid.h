// The keychain device-identifier bridge ("tovDeviceUniqueID"): a random UUID made once per
// device and kept in the keychain, so that it outlives the application's removal.
#pragma once

#include <cstdint>

extern "C" {

void tovDeviceUniqueIDRegisterExt() noexcept;
int32_t tovDeviceUniqueIDInit() noexcept;
void tovDeviceUniqueIDTerminate() noexcept;
// The identifier text (upper-case UUID), valid for the rest of the run.
const char *tovDeviceUniqueID_getID() noexcept;

} // extern "C"

namespace tov::uniqueid {

// The keychain item's service and account.
inline constexpr char kService[] = "org.tov.loader.deviceuniqueid";
inline constexpr char kAccount[] = "UNIQUE_ID";

} // namespace tov::uniqueid
