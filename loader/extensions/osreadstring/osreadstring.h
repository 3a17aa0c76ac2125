// The OSReadString extension: a line of text asked from the user, the caller yielding meanwhile.
#pragma once

#include "extensions/bridge/bridge.h"
#include "tov/tov_osreadstring.h"

extern "C" {
// The shell's text-entry dialog: shows it on the UI thread and yields 100 ms at a time until it
// closes; the entered text in a 512-byte buffer kept until the next request, or null when the
// user cancelled, another request's dialog is open, or the game is quitting (which closes it).
const char *tovOSReadStringUTF8_platform(const char *prompt, const char *defaultText,
                                         int32_t flags) noexcept;
}

namespace tov::osreadstring {
inline constexpr tov::bridge::Bridge kBridge{"tovOSReadString", 0};
inline constexpr size_t kTextBufferSize = 512;
} // namespace tov::osreadstring
