// The rewarded-video extension with zones: plays video and reward ads of a video-ad network.
#pragma once

#include "extensions/bridge/bridge.h"
#include "tov/tov_rewardedvideo_a.h"

namespace tov::rewardedvideo_a {
inline constexpr tov::bridge::Bridge kBridge{"tovAdColony", TOV_ADCOLONY_CALLBACK_COUNT};
// The largest zone status passed on as it is; larger ones are reported as this.
inline constexpr int32_t kMaxZoneStatus = 4;
} // namespace tov::rewardedvideo_a
