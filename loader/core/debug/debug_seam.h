// What the Debug module needs from modules that are not in the tree yet; each function says
// what it stands for. debug_seam.cpp holds the stand-ins.
#pragma once

#include <cstdint>

namespace tov::debug::seam {

// The integer of setting TOV/key, or fallback when it is missing.
int32_t settingInt(const char *key, int32_t fallback) noexcept;
// Offers the error text to the Debug callbacks registered for callback 1 (callbacks module):
// true when a callback ran, with the last one's result.
bool offerToCallbacks(const char *text, int32_t *lastResult) noexcept;
// Ends the process with status (the device module's platform half).
[[noreturn]] void exitLoader(int32_t status) noexcept;
// True once the application is terminating (the shell's mark in the device globals).
bool applicationTerminating() noexcept;
// Runs function(argument) on the UI thread and waits for its result (run-on-UI requests).
int32_t runOnUiThread(int32_t (*function)(void *), void *argument) noexcept;
// Pixel value of a colour in a surface pixel type (surface pixel conversion).
uint32_t convertRgb(uint32_t pixelType, uint32_t r, uint32_t g, uint32_t b) noexcept;

} // namespace tov::debug::seam
