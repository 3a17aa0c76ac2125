// The install and event attribution extension: the event tracker's start, installs, updates and
// actions with their items, and the settings it sends with each event. No callbacks.
#pragma once

#include <cstddef>
#include <string>

#include "extensions/bridge/bridge.h"
#include "tov/tov_attribution_b.h"

namespace tov::attribution_b {
inline constexpr tov::bridge::Bridge kBridge{"tovMATSDK", 0};

// A decimal text as the tracker's 32-bit number: the leading number of the text, whatever the
// process locale; 0 for null or a text that does not start with a number.
float floatFromText(const char *text) noexcept;
// True when text is a UUID in its standard 8-4-4-4-12 hexadecimal form.
bool isUuidText(const char *text) noexcept;
// The failure report's one-line JSON object.
std::string failureJson(bool hasError, int32_t code, const std::string &description,
                        const std::string &failedUrl);
} // namespace tov::attribution_b
