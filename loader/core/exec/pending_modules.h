// What the exec layer needs of modules that are not in the tree yet, in one place: each
// function stands for its module's call and does nothing until that module is built.
#pragma once

#include <cstdint>

namespace tov::exec::pending {

// Splash screens: shown at start-up, completed once the image is read.
void initiateSplashScreens() noexcept;
void loadingFinished() noexcept;
// Sound module and the sound recording extension: stopped after the game.
void soundStop() noexcept;
void soundRecordStop() noexcept;

} // namespace tov::exec::pending
