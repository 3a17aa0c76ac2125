// The Clipboard extension: the host clipboard as text, read and written on the UI thread.
#pragma once

#include "extensions/bridge/bridge.h"
#include "tov/tov_clipboard.h"

extern "C" {
// The UI thread's bodies of entries 2 and 3.
tovResult tovClipboardSetText(const char *text) noexcept;
int32_t tovClipboardGetText(char *buffer, int32_t size) noexcept;
// Unavailable on systems older than major version 3.
int32_t tovClipboardInit() noexcept;
void tovClipboardTerminate() noexcept;
}

namespace tov::clipboard {
inline constexpr tov::bridge::Bridge kBridge{"tovClipboard", 0};
} // namespace tov::clipboard
