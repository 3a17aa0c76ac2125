// What the extension registry and the development interface need from modules that are not in
// the tree yet; each function says what it stands for. ext_seam.cpp holds the stand-ins.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "tov/tov_edk.h"

namespace tov::ext::seam {

// Built-in registrations of other modules, each run only when that module is in the tree.
void registerDebugHeap() noexcept;
void registerHighResTimer() noexcept;
void registerThread() noexcept;
// Frees the DebugHeap block (memory module).
void releaseDebugHeap() noexcept;

// The device module's game-running flag.
bool gameRunning() noexcept;
void setGameRunningStandIn(bool running) noexcept; // until the device module is in the tree

// Callbacks module. owner: the thread record that a UI-thread registration belongs to.
bool onLoaderThread() noexcept;
tovResult callbacksRegister(uint32_t id, int32_t count, int32_t callbackId, void *function,
                            void *userData, int32_t exclusive, void *instance,
                            bool specific) noexcept;
tovResult callbacksRegisterInternal(uint32_t id, int32_t count, int32_t callbackId, void *function,
                                    void *userData, int32_t exclusive) noexcept;
tovResult callbacksUnRegister(uint32_t id, int32_t count, int32_t callbackId, void *function,
                              void *instance) noexcept;
int32_t callbacksIsRegistered(uint32_t id, int32_t callbackId, void *instance) noexcept;
tovResult callbacksEnqueue(uint32_t id, int32_t callbackId, void *systemData, uint32_t size,
                           void *instance, int32_t oneShot, tovEdkCompletionFn completion,
                           void *completionUserData) noexcept;

// Run-on-UI-thread requests: runs function with count word arguments on the UI thread, waits.
tovWord runOnUiThread(void *function, int32_t count, va_list arguments) noexcept;

// The application shell and the other modules behind the development interface.
void *mainViewController() noexcept;
void *mainView() noexcept;
int32_t osOrientation() noexcept;
// The OS version the host reports (major << 16 | minor).
uint32_t osVersion() noexcept;
int32_t setAudioInputEnabled() noexcept;
// The file module's drives: the name of drive 4 ("tmp://") or null while inactive, its root or
// null, and setting its root.
const char *temporaryDriveName() noexcept;
const char *temporaryDriveRoot() noexcept;
void setTemporaryDriveRoot(const char *root) noexcept;
// The loader's temporary directory (a private directory of this user), or null.
const char *temporaryDirectory() noexcept;
// The 256-byte temporary-path buffer of the device globals.
char *temporaryPathBuffer() noexcept;
// The file module's case fix: an existing path spelt with other letter case is rewritten in
// place (path holds size bytes); false when none was found.
bool fixPathCase(char *path, uint32_t size) noexcept;

} // namespace tov::ext::seam
