// The Accelerometer module: the shell hands it every reading of the device's accelerometer on
// the UI thread; it keeps the acceleration turned with the screen, scaled, mirrored and smoothed
// for the game, which reads it once a frame.
#pragma once

#include <atomic>
#include <cstdint>

#include "tov/tov_accelerometer.h"

namespace tov::accelerometer {

inline constexpr int32_t kGlobalsSlot = 27;
inline constexpr int32_t kDefaultDamping = 20;
inline constexpr int32_t kMaxDamping = 99;

} // namespace tov::accelerometer

// The UI thread writes the readings (and the rotation, at interface rotations) while the loader
// thread reads them without a lock, so every field is an atomic; each value is whole, but the
// game may read x of one reading and y of the next.
struct tovAccelerometerGlobals {
    std::atomic<int32_t> x, y, z; // smoothed, thousandths of g
    std::atomic<uint8_t> flipX, flipY, flipZ;
    std::atomic<int32_t> damping;  // weight of the old value in percent, 0 to 99
    std::atomic<int32_t> scale;    // percent applied to new readings; 0: unscaled
    std::atomic<int32_t> rotation; // quarter turns added to the user orientation
    std::atomic<uint8_t> started;  // updates started by the game
};

extern tovAccelerometerGlobals g_tovAccelerometerGlobals;

extern "C" {

int32_t tovAccelerometerInit() noexcept;
void tovAccelerometerTerminate() noexcept;

// One reading in thousandths of g, from the shell on the UI thread. Smoothed into the state
// whether or not the game has started updates.
void tovAccelerometerSetValues(int32_t x, int32_t y, int32_t z) noexcept;

} // extern "C"

namespace tov::accelerometer {

// The interface's rotation from the shell: the same quarter turns that the AccelRot setting
// gives at start; the latest of the two is used.
void setRotation(int32_t rotation) noexcept;
// The rotation the Compass turns its readings by: the module's while it runs, else 0.
int32_t compassRotation() noexcept;
// (orientation + rotation) modulo 4, for any pair of values.
inline uint32_t quarterTurns(int32_t orientation, int32_t rotation) noexcept {
    return (static_cast<uint32_t>(orientation) + static_cast<uint32_t>(rotation)) & 3u;
}
// True while the module runs.
bool running() noexcept;

// Puts the module's entries into the shell's hook table.
void installHooks() noexcept;

} // namespace tov::accelerometer
