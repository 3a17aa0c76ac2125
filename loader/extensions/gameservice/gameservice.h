// The game service extension: sign-in, the local player, friends and players, leaderboards and
// scores, achievements and the service's screens, over the host's game service.
#pragma once

#include "extensions/bridge/bridge.h"
#include "tov/tov_gameservice.h"

extern "C" {
int32_t tovIOSGameCenterInit() noexcept;
void tovIOSGameCenterTerminate() noexcept;
}

namespace tov::gameservice {

inline constexpr tov::bridge::Bridge kBridge{"tovIOSGameCenter", TOV_GAMECENTER_CALLBACK_COUNT};
inline constexpr int32_t kEntryCount = 48;

// The extension's code for a service error code.
int32_t mapServiceError(int32_t serviceCode) noexcept;
// True while one of the service's screens is up.
bool screenShowing() noexcept;

} // namespace tov::gameservice
