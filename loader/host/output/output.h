// What draws into the interactive window: the presenter of the device surface and the GL view's
// display are attached to the window when it opens and take turns on it, and the launch image
// is painted until the first frame. The headless window has nothing to draw into;
// there the presenter and the GL display stay the headless ones.
#pragma once

#include <cstdint>

#include "host/window/window.h"

namespace tov::host::output {

// Attaches the drawers to every window that opens from now on (the window's output listener).
void attachToWindows() noexcept;
// The listener itself: a window that opened (its handles) or is about to close (null). UI thread.
void onWindowOutput(const window::NativeHandles *handles) noexcept;
// Whether GL draws into the window (a window GL display is installed).
bool windowGL() noexcept;

// A decoded picture: rows packed, 4 bytes a pixel (blue, green, red, unused), as the device
// surface.
struct Picture {
    uint32_t width;
    uint32_t height;
    uint8_t *pixels;
};
// Pictures above this many pixels a side are refused.
inline constexpr uint32_t kMaxPictureSide = 8192;
// Reads a PNG file; transparent parts are composed over black. False, and an empty picture, when
// it can't be read, is no PNG or is too large.
bool readPng(const char *path, Picture *out) noexcept;
void freePicture(Picture *picture) noexcept;

// Paints the PNG file as the launch image over the whole window; null or an unreadable file
// leaves the window empty. False when the file gave no picture. UI thread.
bool showLaunchImage(const char *path) noexcept;

} // namespace tov::host::output
