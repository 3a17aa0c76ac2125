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

// The shell and the Sound module stand above the core and set their entries before main; an
// empty entry answers null or 0.
struct Hooks {
    void *(*mainViewController)();
    void *(*mainView)();
    int32_t (*setAudioInputEnabled)();
};
Hooks &hooks() noexcept;

} // namespace tov::ext::seam
