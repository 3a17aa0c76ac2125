// What the thread layer, the device module and the callbacks need from the call boundary (stack
// switching and fibres) and from the start-up module.
#pragma once

#include <cstdint>

#include "tov/tov_types.h"

extern "C" {
// Calls a game function with seven word arguments on the game's stack.
tovWord tovStackSwitchCallCallback(void *function, tovWord a1, tovWord a2, tovWord a3, tovWord a4,
                                   tovWord a5, tovWord a6, tovWord a7) noexcept;
// Around every game callback: Start releases the global lock, Done takes it again.
void tovDeviceCallbackStart() noexcept;
void tovDeviceCallbackDone() noexcept;
// Runs function(userData) on a new fibre; off the main application thread the thread is then
// finished (tovAppThreadFinished). Returns the function's result.
int32_t tovStackSwitchThreadNew(void *function, void *userData, int32_t stackSize,
                                void *stack) noexcept;
// The veneer through which a loader function run on a game fibre reaches the loader stack.
void *tovStackSwitchGetDynamicCallbackAddr(void *function, int32_t resultSize, int32_t fast,
                                           int32_t lockFree) noexcept;
// Ends the current fibre with value; control returns to whoever joins it.
void tovFibreExit(void *target, int32_t value) noexcept;
// Per-thread state of the fibres and of the stack switch.
void *tovFibreInitTLS() noexcept;
void tovFibreTermTLS() noexcept;
int32_t tovStackSwitchInitTLS() noexcept;
void tovStackSwitchTermTLS() noexcept;
// The game's entry ends as if its main function had returned (start-up module).
void tovExecExit() noexcept;
}
