// The VFS extension: native directories mounted as extra drives of the File module.
#pragma once

#include <cstdint>

#include "tov/tov_vfs.h"

extern "C" {

// Registers "tovVFS" with the extension registry (a built-in extension).
void tovVFSRegisterExt() noexcept;
int32_t tovVFSInit() noexcept;
void tovVFSTerminate() noexcept;
}
