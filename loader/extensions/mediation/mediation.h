// The ad-mediation extension: one banner, one interstitial and a virtual-currency account.
#pragma once

#include "extensions/bridge/bridge.h"
#include "tov/tov_mediation.h"

namespace tov::mediation {
inline constexpr tov::bridge::Bridge kBridge{"tovSkyRocket", TOV_SR_CALLBACK_COUNT};
} // namespace tov::mediation
