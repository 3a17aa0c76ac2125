// The EMail extension: a mail composed by the user in the host's composer, the caller waiting.
#pragma once

#include "extensions/bridge/bridge.h"
#include "tov/tov_email.h"

namespace tov::email {
inline constexpr tov::bridge::Bridge kBridge{"tovEMail", 0};

// The mail status: 0 idle, 1 composing, 2 saved or sent, 3 cancelled or failed.
enum : int32_t { kIdle = 0, kComposing = 1, kSavedOrSent = 2, kCancelledOrFailed = 3 };
int32_t status() noexcept;
} // namespace tov::email
