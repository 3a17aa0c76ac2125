// The Debug module: log lines, debug errors (offered to the game's Debug callbacks, then
// ignored, turned into an exit or shown as a dialog), text on the software surface and the
// configured quit-after time.
// Named debug_module.h rather than debug.h: the C++ library includes its own <debug/debug.h>,
// which a header of that name on the loader's include path would hide.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tov/tov_debug.h"

extern "C" {

// Module start and stop (the process entry starts it before anything else).
int32_t tovDebugInit() noexcept;
void tovDebugTerminate() noexcept;
// Reads SysErrorDontStop, SysQuitAfterTime and AutoStop (group TOV) after the configuration.
void tovDebugReadConfig() noexcept;

// Formats into 255 bytes and writes the result with tovDebugOutputString.
void tovDebugOutputPrintf(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));
// Formats a message ("Error" for a null or empty format) and shows it as tovDebugErrorShow(0,
// message) does; being the loader's own, the message is also said in the log when it is shown
// or ends the process (see logLoaderError). Returns the action chosen, 0 when nothing was shown.
// Any thread may call it; out-of-memory and start-up failures use it.
int32_t QaDebugErrorShow(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));
// The error dialog's title: "Assertion Failure (...)" for a non-zero flag, else "Error (...)".
const char *tovDebugGetErrorTitle(int32_t assertion) noexcept;

// The operating-system half: writes a finished line (ending in '\n') to the system log, and
// shows the error dialog on the UI thread, returning the button (0 Continue, 1 Stop, 2 Ignore).
void tovDebugOutputString_platform(const char *text) noexcept;
int32_t tovDebugDisplayError_platform(int32_t type, const char *text, int32_t titleKind) noexcept;

// Entry points that do nothing on this system.
int32_t tovDebugBacktrace(void **frames, int32_t count) noexcept;
char **tovDebugBacktraceSymbols(void *const *frames, int32_t count) noexcept;
void tovDebugBacktraceSymbolsFree(char **symbols) noexcept;
int32_t tovDebugSignalAction(int32_t signal, void *action) noexcept;
int32_t tovDebugSignalStack(void *stack, int32_t size) noexcept;
int32_t tovExtTestSetBacktraceCallback(void *callback) noexcept;
void *QaDebugClearConfigCache(void *cache) noexcept;
int32_t QaDebugTraceChannelSwitch(int32_t channel) noexcept;

} // extern "C"

// The 6 x 7 font: 128 glyphs of 7 rows from the top, bit 0 the leftmost of 6 columns.
extern const std::array<uint8_t, 128 * 7> g_FontBasicData;

namespace tov::debug {

// The product word and version text of this runtime, as titles and version strings show them.
inline constexpr const char kProductWord[] = "Quincefig";
inline constexpr const char kVersionText[] = "7.4.2p3 [414375]";

enum class ErrorReaction : uint8_t { Show = 0, Ignore = 1, Exit = 2 };
ErrorReaction errorReaction() noexcept;

// The configured quit-after time in milliseconds, -1 for none. The execute loop turns it into
// a deadline at the game's start and then clears it, so that it is armed once.
int32_t quitAfterMs() noexcept;
void clearQuitAfter() noexcept;

// The surface tovDebugPrint draws into: pixels of 2 bytes, or 4 when bit 6 of the pixel type
// is set. The Surface module hands it over whenever its surface changes; null: no surface.
struct SurfaceTarget {
    void *pixels;
    uint32_t width;
    uint32_t height;
    int32_t pitch; // bytes from one row to the next
    uint32_t pixelType;
};
void setSurface(const SurfaceTarget *surface) noexcept; // copied
// Red, green and blue (0 to 255) as one pixel of a surface pixel type. The pixel code stands
// above the core and sets it before main; without it every colour is 0.
using RgbConverter = uint32_t (*)(uint32_t type, uint32_t r, uint32_t g, uint32_t b);
void setRgbConverter(RgbConverter convert) noexcept;

// Where finished log lines go: one entry per call, length bytes without a newline (not
// terminated). Null: stderr.
using LogSink = void (*)(const char *entry, size_t length);
void setLogSink(LogSink sink) noexcept;

// Says an error of the loader's own as one log entry, "<title>: <text>" with its control
// characters written as escapes, so that it reaches standard error whatever shows it: unless
// the dialog about to show it (dialogFollows) writes it there itself, which no dialog does while
// the application terminates. True when it was said. Needs no memory that may be refused.
bool logLoaderError(const char *text, bool dialogFollows) noexcept;
// tovDebugDisplayError_platform, for a text that is on standard error already (textOnStderr):
// a dialog that writes its boxes there leaves the text out.
int32_t displayError(int32_t type, const char *text, int32_t titleKind, bool textOnStderr) noexcept;

} // namespace tov::debug
