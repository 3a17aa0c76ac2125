// What the exec layer needs of modules that are not in the tree yet, in one place: each
// function stands for its module's call and does nothing until that module is built.
#pragma once

#include <cstdint>

namespace tov::exec::pending {

// Surface module: its settings, the default pixel type, a blank screen before the game.
void surfaceReadConfig() noexcept;
void surfaceSetup(int32_t pixelType) noexcept;
void surfaceBlank(int32_t colour) noexcept;
// Splash screens: shown at start-up, completed once the image is read.
void initiateSplashScreens() noexcept;
void loadingFinished() noexcept;
// Sound module and the sound recording extension: stopped after the game.
void soundStop() noexcept;
void soundRecordStop() noexcept;

} // namespace tov::exec::pending
