// What the extension development interface needs from the application shell and the Sound
// module, which are not in the tree yet; each function says what it stands for. ext_seam.cpp
// holds the stand-ins.
#pragma once

#include <cstdint>

namespace tov::ext::seam {

// The application delegate's main view controller and main view.
void *mainViewController() noexcept;
void *mainView() noexcept;
// Sets the Sound module's audio-input-wanted flag and restarts the audio session.
int32_t setAudioInputEnabled() noexcept;

} // namespace tov::ext::seam
