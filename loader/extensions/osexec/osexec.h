// The OSExec extension: a URL handed to the host to open, optionally ending the game after.
#pragma once

#include "extensions/bridge/bridge.h"
#include "tov/tov_osexec.h"

namespace tov::osexec {
inline constexpr tov::bridge::Bridge kBridge{"tovOSExec", 0};
// The second name the same table is registered under.
inline constexpr const char *kOtherName = "tovExtOSExec";

// How the game is ended after a URL: tovDeviceExit unless a test installs its own; null
// restores it.
using ExitFunction = void (*)(int32_t code);
void setExitForTest(ExitFunction exit) noexcept;
} // namespace tov::osexec
