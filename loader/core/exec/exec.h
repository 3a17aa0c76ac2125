// The exec layer's core: the pending executables and the run's globals, the game entry's fibre,
// the checks of an image against this loader and device, and the device's platform hooks. The
// main sequence that uses them stands above every module (start/start.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "exports/exports.h"
#include "tov/tov_types.h"

struct QaTOV;
struct tovFibre;

// One pending executable.
struct CTOVExecStackEntry {
    char name[128];          // at most 127 characters and a terminator
    char baseDirectory[128]; // likewise
    char *appendText;        // configuration text read after the files (tovMallocOS), or null
    char *prependText;       // configuration text read before them, or null
};

// Pending executables, last in first out; entry 0 runs next. Lives in a zero-filled globals
// block, so it has no constructor.
struct CTOVExecStack {
    int32_t count;
    CTOVExecStackEntry entries[3];

    // 1 on success, 0 when the name has 128 or more characters or the stack is full. A text
    // whose copy can't be allocated stays null; the push still succeeds.
    int32_t Push(const char *name, const char *baseDirectory, const char *appendText,
                 const char *prependText) noexcept;
    int32_t Count() const noexcept { return count; }
    // Entry 0, or null when nothing is pending.
    CTOVExecStackEntry *Top() noexcept { return count > 0 ? &entries[0] : nullptr; }
    // Frees entry 0's texts and moves every later entry one place forward.
    void Pop() noexcept;
    // Pops every entry.
    void Clear() noexcept;
};

struct tovExecGlobals {
    QaTOV *currentImage;      // the image that is running; null outside a run
    tovSymbolsInfo symbols;   // the export table
    CTOVExecStack pending;    // executables still to run
    uint8_t started;          // the device start-up hook has run, its shut-down is owed
    uint32_t applicationSize; // the image's end, tail included; 0 before it is read
    tovFibre *savedFibre;     // the fibre that started the game entry
};

extern tovExecGlobals g_tovExecGlobals;

extern "C" {

// 1 when the game's fibre can't be made (SysStackSize too small, no memory): nothing ran.
int32_t tovExecStart(void *entry, int32_t stackSize) noexcept;
[[noreturn]] void tovExecExit() noexcept;
tovResult tovExecCheckCompat(int32_t revision) noexcept;
void tovExecInsufficientMemory() noexcept;

// Name of an architecture id; an empty text above 13.
const char *tovDeviceArchitectureToString(int32_t id) noexcept;
extern const uint8_t tovArchCompatibility[14][14];

// The device's platform hooks of this layer.
int32_t tovDeviceStartup() noexcept;
void tovDeviceShutdown() noexcept;
int32_t tovDeviceInit_platform() noexcept;
void tovDeviceTerminate_platform() noexcept;
void tovDeviceEnterSuspend_platform() noexcept;
void tovDeviceLeaveSuspend_platform() noexcept;
[[noreturn]] void tovDeviceExitLoader(int32_t status) noexcept;
void DummyBreakPoint() noexcept;

} // extern "C"

namespace tov::exec {

inline constexpr int32_t kGlobalsSlot = 1;

// True when text may be used as a format for the given number of int arguments: it has at most
// that many integer conversions and no other conversion.
bool formatTakesInts(const char *text, int32_t count) noexcept;

// What the compatibility check compares.
struct CompatFacts {
    int32_t major, minor, revision; // the image's API version
    int32_t architecture;           // the image's architecture id
    bool fpuNeeded;
    int32_t deviceArchitecture; // device property 8
    int32_t deviceFpu;          // device property 16
    bool versionCheckSkipped;   // SysAppVersionPermitNewer or the marker file
};
tovResult checkCompat(const CompatFacts &facts) noexcept;

// Every message of the layer goes through here (the Debug module's error display). A test may
// add a hook that sees each text as shown.
void show(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));
using MessageHook = void (*)(const char *text);
void setMessageHook(MessageHook hook) noexcept;

} // namespace tov::exec
