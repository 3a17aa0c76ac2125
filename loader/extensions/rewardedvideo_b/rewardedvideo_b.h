// The rewarded-video extension with modal and incentivised ads and the network's options.
#pragma once

#include "extensions/bridge/bridge.h"
#include "tov/tov_rewardedvideo_b.h"

namespace tov::rewardedvideo_b {
inline constexpr tov::bridge::Bridge kBridge{"tovVungle", TOV_VUNGLE_CALLBACK_COUNT};
} // namespace tov::rewardedvideo_b
