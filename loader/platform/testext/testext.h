// The Test extension: the runtime's internals (callbacks, configuration, memory protection, the
// call boundary, run-on-UI-thread requests, a simulated suspend and resume, screenshots) for a
// test program running as the game.
#pragma once

#include <cstdint>

#include "qa/qa.h"
#include "tov/tov_test.h"

extern "C" {

void tovTestRegisterExt() noexcept;
int32_t tovTestInit() noexcept;
void tovTestTerminate() noexcept;

tovResult tovTestRegister(int32_t callbackId, void *function, void *userData) noexcept;
tovResult tovTestUnRegister(int32_t callbackId, void *function) noexcept;
const char *tovTestGetErrorString() noexcept;
int32_t tovTestGetError() noexcept;
int32_t tovExtTestStackSwitch(void *function, tovWord base, tovWord second, tovWord third,
                              tovWord fourth, tovWord fifth, tovWord sixth,
                              tovWord seventh) noexcept;
tovResult tovExtTestDoCallback() noexcept;
int32_t tovExtTestSimulateSuspendResume() noexcept;
int32_t tovExtTestSimulateMultipleSuspendResume() noexcept;
int32_t tovExtTestQueryMultipleSuspendResumeFinished() noexcept;
tovWord tovExtTestRunOnOSThread(void *function, int32_t async, tovWord a, tovWord b) noexcept;
int32_t tovExtTestDoOSWait(int32_t semaphore, int32_t ms) noexcept;
void tovExtTestPostRotate() noexcept;
int32_t tovTestOSThreadCallback() noexcept;
tovTestScreenShot *tovExtTestTakeScreenShot_wrap() noexcept;
void tovExtTestReleaseScreenShot_wrap(tovTestScreenShot *shot) noexcept;
void tovTestLock() noexcept;
void tovTestNoLock() noexcept;

// UI thread.
tovTestScreenShot *tovExtTestTakeScreenShot() noexcept;
void tovExtTestReleaseScreenShot(tovTestScreenShot *shot) noexcept;

} // extern "C"

namespace tov::testext {

inline constexpr uint32_t kExtensionId = tov::qa::djb2Lower("tovTest");
inline constexpr int32_t kCallbackCount = 1;
inline constexpr uint32_t kNoLockFlag = 64;

// The delegate's test hooks, run on the UI thread: resign-active then become-active with their
// full handshakes; the run-on-UI wait on the stored semaphore and timeout.
void suspendResumeTestFunctor() noexcept;
void waitTestFunctor() noexcept;

} // namespace tov::testext
