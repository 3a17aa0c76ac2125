// What the exec layer needs of modules that are not in the tree yet, in one place. Functions
// with the modules' own names are declared as those modules declare them; pending_modules.cpp
// gives weak stand-ins that the real definitions replace at link time. The functions in
// tov::exec::pending reach module state that has no function of its own yet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exports/exports.h"
#include "tov/tov_types.h"

struct QaTOV;
typedef int32_t (*QaTOVReadFunction)(void *userData, void *buffer, uint32_t size);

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

// Image reader.
QaTOV *QaTOVRead(const char *name, QaTOVReadFunction readFunction, void *userData,
                 uint8_t bind) noexcept;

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
void imageFacts(int32_t *major, int32_t *minor, int32_t *architecture, bool *fpuNeeded) noexcept;

// Image record and parts.
// The first 32-bit word of the code part; false when the part is shorter.
bool imageCodeWord(const QaTOV *image, uint32_t *word) noexcept;
// The entry's address, or 0 when the entry offset lies outside the code part.
uintptr_t imageEntry(const QaTOV *image) noexcept;
// The metadata block of the image the process holds (null, 0 when none).
void imageMetadata(const uint8_t **meta, uint32_t *size) noexcept;
// Hands the export table to the image reader's binding (null: none).
void useExportTable(const tovSymbolsInfo *symbols) noexcept;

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
