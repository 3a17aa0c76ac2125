// The Vibra module: the device's vibration for the game, refused below a level threshold or
// while the game has disabled it.
#pragma once

#include <atomic>
#include <cstdint>

#include "tov/tov_vibra.h"

namespace tov::vibra {

inline constexpr int32_t kGlobalsSlot = 11;

} // namespace tov::vibra

// Set and read by game threads without a lock; atomics keep each value whole.
struct tovVibraGlobals {
    std::atomic<uint8_t> enabled;    // property 1
    std::atomic<uint32_t> threshold; // property 2
};

extern tovVibraGlobals g_tovVibraGlobals;

extern "C" {

int32_t tovVibraInit() noexcept;
void tovVibraTerminate() noexcept;

} // extern "C"
