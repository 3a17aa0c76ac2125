// The offer-wall and rewarded-engagement extension: engagements and the offer wall report on
// callback 0, coins earned on callback 1.
#pragma once

#include "extensions/bridge/bridge.h"
#include "tov/tov_offerwall_a.h"

namespace tov::offerwall_a {
inline constexpr tov::bridge::Bridge kBridge{"tovSponsorPay", TOV_SPONSORPAY_CALLBACK_COUNT};

// The engagement listener's state: whether offers were last available (0 at init) and the last
// status, 0 to 3 (3 at init).
struct ListenerState {
    uint8_t offersAvailable;
    int32_t currentStatus;
};
ListenerState listenerState() noexcept;
} // namespace tov::offerwall_a
