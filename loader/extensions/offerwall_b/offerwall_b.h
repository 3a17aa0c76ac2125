// The offer-wall and rewards extension: the service's notifications and video reports become
// callbacks 0 to 11.
#pragma once

#include "extensions/bridge/bridge.h"
#include "tov/tov_offerwall_b.h"

namespace tov::offerwall_b {
inline constexpr tov::bridge::Bridge kBridge{"tovTapjoy", TOV_TAPJOY_CALLBACK_COUNT};
} // namespace tov::offerwall_b
