// The loader's main sequence, the top layer above every module: it starts the modules in three
// waves, reads the configuration, binds the game image, runs the image's entry on a fibre of its
// own and tears everything down when the entry returns.
#pragma once

#include <cstdint>

#include "exec/exec.h"

extern "C" {

// The loader thread's entry: the whole run. 1 when start-up failed, otherwise the exit code of
// the last executable (low 8 bits, sign-extended).
int32_t tovLoaderMain() noexcept;
int32_t tovLoaderEntry() noexcept;

int32_t tovExecInit() noexcept;
int32_t tovExecInit_internal(const char *rootDirectory) noexcept;
int32_t tovExecTerminate() noexcept;
int32_t tovExecGetExecutable(char *buffer) noexcept;
tovResult tovExecPushNext(const char *name, const char *baseDirectory, const char *appendText,
                          const char *prependText) noexcept;
int32_t tovExecDoExecuteLoop() noexcept;
int32_t tovExecExecute(QaTOV *image) noexcept;
int32_t tovExecReadConfigFiles() noexcept;
int32_t tovExecReadConfigFromTOVFiles() noexcept;
int32_t tovExecSetupPaths() noexcept;
const char *tovExecLookupSymbol(void *address) noexcept;
void tovGetSymbolsInfo(tovSymbolsInfo *record) noexcept;

} // extern "C"

namespace tov::exec {

inline constexpr uint32_t kCoreModules = 0x0A216148;
inline constexpr uint32_t kAllButMemory = 0xFFFDFFFF;
inline constexpr uint32_t kGameHeaps = 0x20000;
inline constexpr int32_t kDefaultMemRequired = 65536;

// The game fibre's stack size: SysStackSize raised to a multiple of 4096.
int32_t gameStackSize() noexcept;

// True when free memory (kilobytes, -1 unknown) is below the requirement (bytes).
bool memoryTooSmall(int32_t requiredBytes, int32_t freeKb, bool skipCheck) noexcept;

// The exit status of a run: the low 8 bits of the exit code, sign-extended.
int32_t exitStatus(int32_t code) noexcept;

} // namespace tov::exec
