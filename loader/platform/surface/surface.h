// The Surface module: the game surface the game draws into, the device surface that mirrors the
// screen, the copy from one to the other and its presentation through the host's surface layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tov/tov_surface.h"

// Module globals slot of the Surface globals.
constexpr int32_t kSurfaceGlobalsSlot = 9;

// Loader-thread state (under the global lock). The device surface's description and pixel block
// are also read by the UI thread when it displays a frame; their changes take the platform
// part's frame lock. The pending device size is written by the UI thread and lives behind its
// own mutex in the module source.
struct tovSurfaceGlobals {
    uint8_t currentOwned; // the game surface is a buffer the module allocated
    uint8_t doubleOwned;
    uint8_t separate;        // the game surface is not the device surface itself
    int32_t rotation;        // 0 to 3, what the copy-up turns by
    int32_t userOrientation; // nothing changes it
    int32_t blitDirection;   // 0 to 4, as the last setup asked
    tovSurfaceInfo game;
    tovSurfaceInfo device; // type RGB888_32, pixels owned by the platform part
    tovSurfaceInfo doubleBuffer;
    uint8_t locked; // the game has taken the pointer since the last show
    int32_t dirtyX0, dirtyY0, dirtyX1, dirtyY1; // x1, y1 exclusive; x0 = -1: empty
    int32_t orientationLock;                    // 0 to 4
    uint8_t doubleBuffering;
    uint8_t savedValid;
    tovSurfaceInfo saved;  // a separate buffer set aside for reuse
    size_t deviceCapacity; // bytes of the device pixel block
    uint8_t shownOnce;
};

extern tovSurfaceGlobals g_tovSurfaceGlobals;

extern "C" {

int32_t tovSurfaceInit() noexcept;
void tovSurfaceTerminate() noexcept;
int32_t tovSurfaceReadConfig() noexcept;

// Fills every row of the game surface with the byte value.
void tovSurfaceBlank(int32_t value) noexcept;
// The first of the usual screen sizes that is not below the value; the value above 4096.
int32_t tovSurfaceQuantise(int32_t value) noexcept;

// A new device surface size in pixels; 0 keeps the width or height, pitch 0 is worked out.
// immediate = 0 (the views' layout, any thread) defers it to the next show, swap or splash step.
void tovSurfaceSetSize(int32_t immediate, int32_t width, int32_t height, int32_t pitch) noexcept;
// 1 when a deferred size change was applied (the game surface set up again), else 0.
int32_t tovSurfaceApplyPendingChanges() noexcept;
// Copies the game surface (or its dirty rectangle; with w != 0 everything outside (x, y, w, h))
// into the device surface, whose description goes to destination when it is not null.
void tovSurfaceCopyToNative(tovSurfaceInfo *destination, int32_t x, int32_t y, int32_t w,
                            int32_t h) noexcept;
int32_t tovSurfaceCheckRotation() noexcept;
void tovSurfaceLock(int32_t value) noexcept;

// Operating-system half: the device surface's pixels and the presentation.
int32_t tovSurfaceInit_platform() noexcept; // 0, or 1 when the device pixels can't be had
void tovSurfaceTerminate_platform() noexcept;
int32_t tovSurfaceReadConfig_platform() noexcept;
void tovSurfaceShow_platform() noexcept;

} // extern "C"

namespace tov::surface {

// What other modules provide; an empty entry does nothing.
struct Hooks {
    void (*hideGLView)(); // hides the GL view without waiting, when it exists
};
Hooks &hooks() noexcept;

// UI thread: the surface view's layer (the shell runs it for the layer set-up) and the release
// of the frame shown last (at termination).
void setupLayer() noexcept;
void releaseLastImage() noexcept;

// Pixel blocks of the module (device pixels, separate and double buffers): zero-filled, or null
// when out of memory. A gate, when set, is asked first and refuses a block by returning false
// (tests use it for the out-of-memory paths).
void *allocateBuffer(size_t size) noexcept;
void freeBuffer(void *block) noexcept;
using AllocationGate = bool (*)(size_t size);
void setAllocationGate(AllocationGate gate) noexcept;

// Gives the device surface a pixel block of at least bytes (kept when it is big enough);
// false when out of memory, the old block staying.
bool reserveDevicePixels(size_t bytes) noexcept;
// The resume hook of the Device module: the whole game surface is copied at the next show.
void invalidateAll() noexcept;

// The bound on the wait for the layer to take a frame.
inline constexpr int32_t kShowWaitMs = 50;

// Locks the device surface's description against the UI thread's display of it.
void lockFrame() noexcept;
void unlockFrame() noexcept;

} // namespace tov::surface
