// The Dialog extension: native alerts whose pressed button is posted to the game.
#pragma once

#include "extensions/bridge/bridge.h"
#include "tov/tov_dialog.h"

extern "C" {
// The UI thread's body of entry 4: shows the alert and returns 0 without waiting for an answer.
tovResult tovDialogAlertBox(const tovDialogAlertInfo *info) noexcept;
int32_t tovDialogInit() noexcept;
void tovDialogTerminate() noexcept;
}

namespace tov::dialog {
inline constexpr tov::bridge::Bridge kBridge{"tovDialog", TOV_DIALOG_CALLBACK_COUNT};
} // namespace tov::dialog
