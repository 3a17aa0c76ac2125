// What the loader knows about the device it runs on: the texts and numbers that configuration
// conditions and version checks test. One provider answers them, so that a test can describe
// another device.
#pragma once

#include <cstdint>

namespace tov::device {

struct DeviceFacts {
    const char *osName;      // device string 0
    const char *deviceClass; // device string 1
    const char *model;       // device string 2: the model identifier
    uint32_t osVersion;      // device property 13: major << 16 | minor
    int32_t architecture;    // device property 8 when not overridden
};

// The facts in use: the defaults below until a test installs its own.
const DeviceFacts &deviceFacts() noexcept;
// Installs facts (kept by pointer, not copied); null restores the defaults.
void setDeviceFacts(const DeviceFacts *facts) noexcept;
const DeviceFacts &defaultDeviceFacts() noexcept;

// Device property 2: djb2 of the model identifier, case kept; 1 when the hash is 0.
uint32_t deviceIdHash() noexcept;

// The API version the game image was built for (0.0 until an image is read), kept in the
// device globals, and the check against it: 1 when it is at least major.minor.
void setImageApiVersion(uint8_t major, uint8_t minor) noexcept;
int32_t versionCheck(int32_t major, int32_t minor) noexcept;

} // namespace tov::device
