// What the exec layer needs of modules that are not in the tree yet, in one place. Functions
// with the modules' own names are declared as those modules declare them; pending_modules.cpp
// gives weak stand-ins that the real definitions replace at link time. The functions in
// tov::exec::pending reach module state that has no function of its own yet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exports/exports.h"
#include "tov/tov_types.h"

extern "C" {

// Device module.
tovResult tovDeviceInit(uint32_t mask) noexcept;
void tovDeviceTerminate(uint32_t mask) noexcept;
void tovDeviceReadConfig() noexcept;
uint64_t tovDeviceYield(int32_t ms) noexcept;

// Thread layer and callbacks.
void tovThreadMainAppThreadDone() noexcept;
void tovThreadReadConfig() noexcept;
void tovCallbacksUnRegisterAll() noexcept;

} // extern "C"

namespace tov::exec::pending {

// Device globals.
void setDeviceState(int32_t state) noexcept;
uint8_t exitCode() noexcept;
void setPreviousExitCode(uint8_t code) noexcept;
void setGameRunning(bool running) noexcept;
// Turns the Debug module's quit-after time into the yield's deadline (now + that time).
void armQuitAfter() noexcept;
// The image's API version, architecture and FPU flag as the image reader stored them.
void setImageVersion(uint8_t major, uint8_t minor) noexcept;
void setImageArchitecture(int32_t architecture, uint8_t fpuNeeded) noexcept;
void imageFacts(int32_t *major, int32_t *minor, int32_t *architecture, bool *fpuNeeded) noexcept;

// Modules that later work builds; they do nothing yet.
void surfaceReadConfig() noexcept;
void initiateSplashScreens() noexcept;
void loadingFinished() noexcept;
void surfaceSetupDefault() noexcept; // the default pixel type, 1058
void surfaceBlank() noexcept;
void soundStop() noexcept;
void soundRecordStop() noexcept;
void fileRemoveAllCallbacks() noexcept;

// Host layer: the UI thread's run loop and the back-end choice.
void runLoop() noexcept;
void quitLoop() noexcept;
void chooseBackEnd() noexcept;

} // namespace tov::exec::pending
