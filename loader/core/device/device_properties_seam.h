// What the device properties need from modules that are not in the tree yet; each function
// says what it stands for. device_properties_seam.cpp holds the stand-ins.
#pragma once

#include <cstdint>

namespace tov::device::seam {

// Device globals: the device state, this run's exit code, the previous run's, the overrides of
// SysOverrideArch and SysOverrideVfp (-1: none) and the soft-key values of properties 17, 18.
int32_t deviceState() noexcept;
void setExitCode(uint8_t code) noexcept;
uint8_t exitCode() noexcept;
uint8_t previousExitCode() noexcept;
int32_t architectureOverride() noexcept;
int32_t fpuOverride() noexcept;
int32_t softKey(int32_t property) noexcept;
// Surface: the blit direction, the fixed user orientation and the current orientation.
int32_t userOrientation() noexcept;
// Keyboard: abstract game key 210 is mapped to key 73.
bool key210MappedTo73() noexcept;
// Shell: -1 while proximity monitoring is off, else 1 while the sensor is covered.
int32_t proximity() noexcept;
// Device identifier: the device's unique identifier text.
const char *uniqueId() noexcept;
// Start-up module: the name of an architecture id ("" above 13).
const char *architectureName(int32_t id) noexcept;
// Thread layer: ends the game's main thread with code (the game's entry returns). No return.
[[noreturn]] void endGame(int32_t code) noexcept;
// Run-on-UI-thread requests: runs function(argument) on the UI thread and waits.
int32_t runOnUiThread(int32_t (*function)(void *), void *argument) noexcept;
// Callbacks: queues Device callback callbackId without data.
void queueDeviceEvent(int32_t callbackId) noexcept;

} // namespace tov::device::seam
