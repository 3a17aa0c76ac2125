// The Pointer module: touches from the surface view (UI thread) become a polled state latched
// once a frame and queued button, motion, touch and touch-motion events; until the game uses the
// pointer, taps and drags of the primary touch also drive the Keyboard module's keys.
#pragma once

#include <atomic>
#include <cstdint>

#include "tov/tov_pointer.h"

namespace tov::pointer {

inline constexpr int32_t kGlobalsSlot = 26;
inline constexpr int32_t kButtons = 5;
inline constexpr int32_t kSlots = 10;
inline constexpr uint32_t kNoTouch = 0xFFFFFFFFu;

} // namespace tov::pointer

// The UI thread writes the pending fields while the loader thread latches them, so every field
// either side writes is an atomic; state bytes change with read-modify-write operations so that
// neither side loses the other's bits.
struct tovPointerGlobals {
    std::atomic<uint8_t> currentButtons[tov::pointer::kButtons];
    std::atomic<uint8_t> pendingButtons[tov::pointer::kButtons];
    std::atomic<int32_t> currentX, currentY;
    std::atomic<uint32_t> osTouchIds[tov::pointer::kSlots];
    std::atomic<uint8_t> currentTouches[tov::pointer::kSlots];
    std::atomic<uint8_t> pendingTouches[tov::pointer::kSlots];
    std::atomic<int32_t> currentTouchX[tov::pointer::kSlots], currentTouchY[tov::pointer::kSlots];
    std::atomic<int32_t> pendingTouchX[tov::pointer::kSlots], pendingTouchY[tov::pointer::kSlots];
    std::atomic<int16_t> pendingX, pendingY;
    uint8_t capTouchArea;
    uint8_t nonZeroTouchIds;
    std::atomic<uint8_t> latched;
    std::atomic<uint8_t> keyEmulation;
    uint8_t dragged;          // UI thread only
    uint8_t directionHeld[4]; // keys 9 to 12; UI thread only
    int16_t pressX, pressY;   // UI thread only
    std::atomic<uint8_t> mapOn;
    std::atomic<int32_t> mapOriginX, mapOriginY;
    std::atomic<int32_t> mapWidth, mapHeight;
    std::atomic<int32_t> mapRotation;
    std::atomic<int32_t> mapScaleX, mapScaleY;
    std::atomic<uint8_t> started;
};

extern tovPointerGlobals g_tovPointerGlobals;

// A point handed between the module's routines.
struct _tovPoint16 {
    int32_t x, y;
    // Turns the point with the screen's orientation and, when on, maps it into the target area.
    void RotateWithScreen() noexcept;
};

extern "C" {

int32_t tovPointerInit() noexcept;
void tovPointerTerminate() noexcept;

// Shell entries, UI thread. pressed: non-zero for a touch that began (the tap count), 0 for one
// that ended or was cancelled.
void tovPointerSetTouchState(uint32_t osTouchId, int32_t pressed, int32_t x, int32_t y) noexcept;
void tovPointerSetPos(int32_t x, int32_t y, uint32_t osTouchId) noexcept;
void tovPointerSetReleasedAll() noexcept;

// The slot of an OS touch id (taken when new), or -1 for the id kNoTouch.
int32_t tovPointerMapOSTouchID(uint32_t osTouchId) noexcept;
// A button change without an OS touch; x and y both other than -1 move the pointer first.
void tovPointerSetButtonState(int32_t button, int32_t pressed, int32_t x, int32_t y) noexcept;

} // extern "C"

namespace tov::pointer {

// What the module reads of the screen: the device surface's size in pixels and the user
// orientation the Surface module last applied (for the turn), and the game surface's size (for
// the soft-key corners of the key emulation).
struct Geometry {
    int32_t deviceWidth, deviceHeight;
    int32_t appliedOrientation;
    int32_t surfaceWidth, surfaceHeight;
};
using GeometrySource = Geometry (*)();
// null: the main screen in pixels, orientation 0, and the Surface module's size when it runs.
void setGeometrySource(GeometrySource source) noexcept;

// The platform's touch identity as the module's 32-bit OS touch id (never kNoTouch).
uint32_t osTouchId(uintptr_t touch) noexcept;

// Puts the module's entries into the shell's hook table.
void installShellHooks() noexcept;

} // namespace tov::pointer
