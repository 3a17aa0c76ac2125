// What the extension development interface needs from the application shell (its main view
// controller and top view) and from the Sound module (the audio-input switch).
#pragma once

#include <cstdint>

namespace tov::ext::seam {

// The application delegate's main view controller and main view.
void *mainViewController() noexcept;
void *mainView() noexcept;
// Sets the Sound module's audio-input-wanted flag and restarts the audio session.
int32_t setAudioInputEnabled() noexcept;

} // namespace tov::ext::seam
