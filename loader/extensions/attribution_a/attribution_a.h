// The install-attribution extension: the attribution service's session, launches, events and
// options, its device identifier, and the install's conversion data posted as callback 0.
#pragma once

#include "extensions/bridge/bridge.h"
#include "tov/tov_attribution_a.h"

extern "C" {
// Starts the session with the arguments or the configured values (group APPSFLYER); with
// autoStart set only when the configuration says so. 0 started (or nothing to do at an
// automatic start), 1 no app id or no dev key.
tovResult tovAppsFlyerStartSession_internal(const char *appId, const char *devKey,
                                            const char *currencyCode, uint8_t https,
                                            const char *customerUserId, uint8_t autoStart) noexcept;
}

namespace tov::attribution_a {
inline constexpr tov::bridge::Bridge kBridge{"tovAppsFlyer", TOV_APPSFLYER_CALLBACK_COUNT};
inline constexpr char kConfigGroup[] = "APPSFLYER";
// Conversion records still allocated (current, or kept until their event is done with).
int32_t recordsHeld() noexcept;
} // namespace tov::attribution_a
