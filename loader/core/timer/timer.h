// Timer: the loader clock, wall-clock time, the local-time offset and each thread's list of
// one-shot timers, which fire inside that thread's yield.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "tov/tov_timer.h"

// One pending timer.
struct tovTimerEntry {
    uint64_t due; // loader milliseconds
    tovCallbackFn callback;
    void *userData;
};

// A thread's timers: entries 0 to count - 1, earliest first; equal due times keep the order in
// which they were set.
struct tovTimerList {
    tovTimerEntry entries[TOV_TIMER_MAX];
    uint8_t count;
};

struct tovTimerGlobals {
    int64_t localOffsetMs;    // cached offset of local time from UTC
    uint64_t localOffsetTime; // loader time when it was computed; 0 = never
    pthread_key_t listKey;    // the calling thread's tovTimerList
    uint8_t listKeyCreated;
    uint8_t running;
};

extern "C" {
// Module start and stop, and the per-thread list of every thread the loader knows.
int32_t tovTimerInit() noexcept;
void tovTimerTerminate() noexcept;
int32_t tovTimerInitTLS() noexcept;
void tovTimerTermTLS() noexcept;

uint64_t tovTimerGetMs_internal() noexcept;
uint64_t tovTimerGetUSTNanoseconds() noexcept;
// Milliseconds until the calling thread's earliest timer is due, measured from now (a loader
// time): 0 when due, 0x7FFFFFFF when there is none, -1 (error 5) when the module is stopped.
int32_t tovTimerGetTimeToNextActivation(uint64_t now) noexcept;
// Fires the calling thread's timers that are due at now, earliest first.
void tovTimerTick(uint64_t now) noexcept;

// Registers the HighResTimer extension with the extension registry.
void tovHighResTimerRegisterExt() noexcept;
}

namespace tov::timer {

inline constexpr int32_t kGlobalsSlot = 20;

// The raw monotonic clock in nanoseconds. Null restores the system's clock; tests install a
// fake one.
using RawClock = uint64_t (*)();
void setRawClock(RawClock clock) noexcept;

// Fixes the origin of the loader clock at the first call in the process; later calls (a module
// restarted) keep it, so the loader clock never goes back.
void startClock() noexcept;

} // namespace tov::timer
