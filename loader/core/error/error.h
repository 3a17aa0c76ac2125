// Error slots: a failing loader call records a (code, priority) pair for its module, and the
// caller reads it back with the module's GetError.
#pragma once

#include <cstdint>

#include "device/device_tls.h"
#include "tov/tov_error.h"

extern "C" {
int32_t tovErrorSet_internal(int32_t id, int32_t code, int32_t priority) noexcept;
int32_t tovErrorGet(int32_t id) noexcept;
int32_t tovErrorPeek(int32_t id, char *text) noexcept;
const char *tovErrorGetString(int32_t id) noexcept;
void tovErrorEnable() noexcept;
void tovErrorDisable() noexcept;
void tovInternalCallBegin() noexcept;
void tovInternalCallEnd() noexcept;
int32_t tovErrorInit() noexcept;
void tovErrorTerminate() noexcept;
}

namespace tov::error {

// The error slot of a registered extension, or null when no extension has that id. The
// extension registry installs it; until then extension ids record nothing.
using ExtensionSlotLookup = tovErrorSlot *(*)(uint32_t id);
void setExtensionSlotLookup(ExtensionSlotLookup lookup) noexcept;

// The global triple, written for threads without a device record (the UI thread).
struct GlobalError {
    int32_t id;
    int32_t code;
    int32_t priority;
};
GlobalError peekGlobal() noexcept;
// Hands the global triple back to the calling thread: re-records it when its id is not 0
// (Device, which doubles as "empty"), then empties it.
void handBackGlobal() noexcept;
// Empties the global triple (before a run-on-UI request, so a stale error is not handed on).
void clearGlobal() noexcept;

} // namespace tov::error
