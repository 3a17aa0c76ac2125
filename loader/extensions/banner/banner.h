// The banner and interstitial extension: keyed banner views and interstitials by ad-unit id.
#pragma once

#include "extensions/bridge/bridge.h"
#include "tov/tov_banner.h"

namespace tov::banner {
inline constexpr tov::bridge::Bridge kBridge{"tovMopub", TOV_MOPUB_CALLBACK_COUNT};
// The ad-unit id every banner view is made with; the game's key only names the view.
inline constexpr char kAdUnitId[] = "5be2c7f0a61d9e38b4f5c02a7d6e9b13";
} // namespace tov::banner
