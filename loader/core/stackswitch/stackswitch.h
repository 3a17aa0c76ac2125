// Stack switching and the call boundary: game code runs on a fibre's stack (the game stack),
// loader functions called from it run on the thread's own stack (the loader stack) inside the
// global lock, and callbacks into the game run on the game stack with the lock released.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tov/tov_stackswitch.h"
#include "tov/tov_types.h"

// The per-thread switch record. The trampolines read it through the thread pointer, at the
// offsets pinned below.
struct tovStackSwitchRecord {
    uintptr_t gameStack;       // the game's stack pointer at its latest call into the loader
    uint8_t inLoader;          // 1 while the thread runs loader code called from the game
    uintptr_t loaderStack;     // where the next call from the game continues
    uintptr_t gameStackTop;    // highest address of the thread's game stack
    uintptr_t gameStackBottom; // lowest address of the thread's game stack
    // Where every loader stack published for the thread lies, modulo 4 KiB: 2 KiB away from
    // the thread's own flags (see tov::stackswitch::placeLoaderStack).
    uintptr_t frameAnchor;
    // The lowest loader stack a call from the game may switch to: the end of the thread's own
    // stack and a reserve above it (0: not known, no limit). Each nesting of a callback takes
    // up to a page of the thread's own stack (placeLoaderStack), so a deep enough nesting runs
    // out of it before the game stack.
    uintptr_t loaderStackLimit;
};

static_assert(offsetof(tovStackSwitchRecord, gameStack) == 0, "read by the trampolines");
static_assert(offsetof(tovStackSwitchRecord, inLoader) == 8, "read by the trampolines");
static_assert(offsetof(tovStackSwitchRecord, loaderStack) == 16, "read by the trampolines");
static_assert(offsetof(tovStackSwitchRecord, gameStackTop) == 24, "read by the trampolines");
static_assert(offsetof(tovStackSwitchRecord, gameStackBottom) == 32, "read by the trampolines");
static_assert(offsetof(tovStackSwitchRecord, frameAnchor) == 40, "read by the trampolines");
static_assert(offsetof(tovStackSwitchRecord, loaderStackLimit) == 48, "read by the trampolines");

// Process-wide switching state, set from the configuration. The trampolines read enabled.
struct tovStackSwitchState {
    uint8_t enabled;          // stack switching is on
    uint8_t fastPathDisabled; // the register-only fast path is off
    uint8_t fastLock;         // the global lock is the word lock
    uint8_t veneersDisabled;  // veneers are off and the global lock does nothing
};

extern "C" {

extern tovStackSwitchState g_tovStackSwitchState;
// The calling thread's switch record, and its disable value (null: switching not disabled).
extern thread_local tovStackSwitchRecord *tovStackSwitchTLSRecord
    __attribute__((tls_model("initial-exec")));
extern thread_local void *tovStackSwitchTLSDisable __attribute__((tls_model("initial-exec")));

int32_t tovStackSwitchInit() noexcept;
void tovStackSwitchTerminate() noexcept;
void tovStackSwitchReadConfig() noexcept;
int32_t tovStackSwitchIsEnabled() noexcept;
// 2 when the calling thread has disabled switching, else 1 when switching is off, else 0.
int32_t tovStackSwitchIsDisabled() noexcept;
void tovStackSwitchDisable(void *value) noexcept;
int32_t tovStackSwitchThunksEnabled() noexcept;

// The calling thread's switch record: created (0) or not (1, out of memory); freed.
int32_t tovStackSwitchInitTLS() noexcept;
void tovStackSwitchTermTLS() noexcept;

uintptr_t tovStackSwitchGetLoaderStack() noexcept;
// Publishes the loader stack where placeLoaderStack puts it below stackPointer.
void tovStackSwitchSetLoaderStack(uintptr_t stackPointer) noexcept;
uintptr_t tovStackSwitchGetGameStack() noexcept;
void tovStackSwitchSetGameStack(uintptr_t stackPointer) noexcept;
void tovStackSwitchEnterLoaderStack() noexcept;
void tovStackSwitchExitLoaderStack() noexcept;
void tovStackSwitchEnterGameStack() noexcept;
void tovStackSwitchExitGameStack() noexcept;

// A call from the game refused because the loader's frames for it would pass the end of the
// game stack, or the loader stack it would switch to lies below the record's limit: says
// "stack switch error". The full path calls it on the loader stack, with lock 1 for a locking
// call: a cancelled thread ends in it instead.
void tovStackSwitchCallRefused(int32_t lock) noexcept;

// Calls the game function(a1, ..., a7) on the game stack below the game's latest call into
// the loader, and returns its result.
tovWord tovStackSwitchCallCallback(void *function, tovWord a1, tovWord a2, tovWord a3, tovWord a4,
                                   tovWord a5, tovWord a6, tovWord a7) noexcept;
// Calls function with the twelve words as its first twelve word arguments; a function that
// takes fewer (or none) reads only its own. Returns its one-word result.
tovWord tovStackSwitchCallWords(void *function, const tovWord *words) noexcept;
// Runs function(userData) on a new fibre of stackSize bytes (on stack when given) and returns
// its result; a thread other than the main application thread is then finished.
int32_t tovStackSwitchThreadNew(void *function, void *userData, int32_t stackSize,
                                void *stack) noexcept;

void tovDeviceCallbackStart() noexcept;
void tovDeviceCallbackDone() noexcept;

// The bodies bound to the two exports of the same names: the veneer's own bookkeeping holds
// the global lock around them, so taking it again would deadlock; they run with lock 0.
void tovDeviceLoaderCallStart_export(int32_t lock, void *function) noexcept;
void tovDeviceLoaderCallDone_export(int32_t lock) noexcept;

// The trampolines, by result class, path and lock kind.
#define TOV_TRAMPOLINE_NAMES(X, lock)                                                              \
    X(tovStackSwitchCallTOVFuncR12_Void##lock)                                                     \
    X(tovStackSwitchCallTOVFuncR12_Int32Ret##lock)                                                 \
    X(tovStackSwitchCallTOVFuncR12_Int64Ret##lock)                                                 \
    X(tovStackSwitchCallTOVFuncR12_4Args_Fast_Void##lock)                                          \
    X(tovStackSwitchCallTOVFuncR12_4Args_Fast_Int32Ret##lock)                                      \
    X(tovStackSwitchCallTOVFuncR12_4Args_Fast_Int64Ret##lock)                                      \
    X(tovStackSwitchCallTOVFuncR12_4Args_Fast_Void_NoSS##lock)                                     \
    X(tovStackSwitchCallTOVFuncR12_4Args_Fast_Int32Ret_NoSS##lock)                                 \
    X(tovStackSwitchCallTOVFuncR12_4Args_Fast_Int64Ret_NoSS##lock)
#define TOV_DECLARE_TRAMPOLINE(name) void name() noexcept;
TOV_TRAMPOLINE_NAMES(TOV_DECLARE_TRAMPOLINE, )
TOV_TRAMPOLINE_NAMES(TOV_DECLARE_TRAMPOLINE, _Lock)
TOV_TRAMPOLINE_NAMES(TOV_DECLARE_TRAMPOLINE, _FastLock)
#undef TOV_DECLARE_TRAMPOLINE

} // extern "C"

namespace tov::stackswitch {

// The configuration that tovStackSwitchReadConfig reads (group TOV).
struct Settings {
    bool fastLockDisable = false;       // SysFastLockDisable
    uint8_t stackSwitchFastDisable = 0; // SysStackSwitchFastDisable, low byte
    bool disableThunks = false;         // DisableThunks
};
// Applies settings as tovStackSwitchReadConfig does; switching is always turned on.
void applySettings(const Settings &settings) noexcept;

// Where a loader stack published at stackPointer begins: less than 4 KiB below it, at the
// record's frame anchor modulo 4 KiB. A processor takes a load that follows a store to an
// address a multiple of 4 KiB away as depending on that store, and holds it until the store is
// done; a locking call pushes its loader frames (return addresses, saved registers) just before
// the bookkeeping reads the thread's flags (the disable value, the held flag). Placed so, the
// first 2 KiB of frames below a loader stack are never a multiple of 4 KiB away from the flags,
// wherever the thread's stack and its thread-local block happen to lie. The callback path
// places the loader stack it publishes the same way.
uintptr_t placeLoaderStack(const tovStackSwitchRecord &record, uintptr_t stackPointer) noexcept;

// What a thread's own stack keeps free below the lowest loader stack a call from the game
// switches to: the loader function of the deepest call, and the refusal of the next one, which
// shows its message there.
constexpr uintptr_t kLoaderStackReserve = 64 * 1024;

// tovStackSwitchThreadNew with the failure told apart from a result of 0: false when the fibre
// could not be made (the message is shown, function never runs, a game thread is finished).
bool runOnNewFibre(void *function, void *userData, int32_t stackSize, void *stack,
                   int32_t *result) noexcept;

// The call trace: each line goes to sink while one is installed (null: tracing off).
using TraceSink = void (*)(const char *line);
void setTraceSink(TraceSink sink) noexcept;

} // namespace tov::stackswitch
