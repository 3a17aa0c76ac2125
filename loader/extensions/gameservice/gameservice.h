// The game service extension: sign-in, the local player, friends and players, leaderboards and
// scores, achievements and the service's screens, and multiplayer (matchmaking, the current
// match, invitations, voice chat), over the host's game service.
#pragma once

#include "extensions/bridge/bridge.h"
#include "host/gameservice/gameservice.h"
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

// Shared by the extension's two halves.

// Records code in the extension's error slot (priority 1); recordAnswerError does so from an
// answer arriving on the UI thread outside any request.
void recordError(int32_t code) noexcept;
void recordAnswerError(int32_t code) noexcept;
// The service's error as the extension reports it (0 for none); recorded when asked.
int32_t mappedError(int32_t serviceError, bool record) noexcept;
// The local player must be signed in; otherwise friends count as not loaded and 1001 is
// recorded.
bool requireSignedIn() noexcept;
// A request of callbackId is pending while a game callback is registered for it.
bool isPending(int32_t callbackId) noexcept;
// One pending request per callback id. Start: the callback is registered and the request may
// begin; Done: *result is the entry's result (a refusal, or a cancelled request).
enum class Request { Start, Done };
Request claimRequest(int32_t callbackId, void *callback, void *userData,
                     tovResult *result) noexcept;
// Copies text into a 256-byte field (at most 255 characters).
void copyIdText(char *field, const char *text) noexcept;
// The screen flag: claimed by one screen at a time, cleared when the screen is gone.
bool claimScreen() noexcept;
void screenClosed() noexcept;
void setScreenResult(int32_t result) noexcept;
int32_t screenResult() noexcept;
// Waits in 10 ms steps until the screen flag is clear (or the loader is ending).
void waitForScreen() noexcept;
// How a screen shown now turns: with the surface's orientation lock, through the views' rules.
host::gameservice::ScreenOrientation screenOrientation() noexcept;

// The multiplayer half's start and end, run by the extension's init and terminate.
void multiplayerInit() noexcept;
void multiplayerTerminate() noexcept;
// Registers the multiplayer entries into the extension's table.
void fillMultiplayerEntries(tovWord *table) noexcept;

} // namespace tov::gameservice
