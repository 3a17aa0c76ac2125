// Surface pixels: one pixel between a surface pixel type and 8-bit red, green and blue, and the
// copy-up that brings one surface into another of any type, turned and scaled.
#pragma once

#include <cstdint>

#include "tov/tov_surface.h"

// The copy functions return 0 when the copy is done (or there was nothing to copy) and
// kCopyupRefused when a surface description, the direction or the rectangle would take the copy
// outside a buffer; nothing is written then. A surface's buffer is taken to hold height rows of
// pitch bytes (the last row at least width pixels); its pitch must not be negative nor shorter
// than a row.
extern "C" {

// Pixel value of 8-bit components in a type (components above 8 bits are cut to their low 8);
// 0 for a type without an order bit or with an unknown layout.
uint32_t tovCopyupConvertRGB(uint32_t type, uint32_t r, uint32_t g, uint32_t b) noexcept;

// 8-bit components of a pixel value, the low bits of a narrow field 0. A type without an order
// bit or with an unknown layout leaves the outputs untouched.
void tovCopyupGetRGB(uint32_t type, uint32_t pixel, uint8_t *r, uint8_t *g, uint8_t *b) noexcept;

// The whole source into the whole destination: a fast path when one serves, else the generic
// copy.
int32_t tovDoCopyup(const tovSurfaceInfo *src, const tovSurfaceInfo *dst,
                    int32_t direction) noexcept;

// The source rectangle (x, y, w, h) into the matching rectangle of the destination, which has
// the turned size of the source (not scaled). x = -1: the whole surface. The rectangle is cut
// to the source first.
int32_t tovDoCopyupSubRect(const tovSurfaceInfo *src, const tovSurfaceInfo *dst, int32_t direction,
                           int32_t x, int32_t y, int32_t w, int32_t h) noexcept;

// Everything except the source rectangle (x, y, w, h), which is cut to the source first.
int32_t tovDoCopyupSubRectInvert(const tovSurfaceInfo *src, const tovSurfaceInfo *dst,
                                 int32_t direction, int32_t x, int32_t y, int32_t w,
                                 int32_t h) noexcept;

// 0 when a fast path did the copy, non-zero when none serves these surfaces.
int32_t tovDoCopyup_platform(const tovSurfaceInfo *src, const tovSurfaceInfo *dst,
                             int32_t direction) noexcept;

// The general copy: a plain memory copy for the same type, size and no turn; otherwise pixel by
// pixel with nearest-neighbour scaling.
int32_t tovDoCopyupGeneric(const tovSurfaceInfo *src, const tovSurfaceInfo *dst,
                           int32_t direction) noexcept;
}

namespace tov::pixel {

inline constexpr int32_t kCopyupRefused = 1;

// Bytes per pixel of a type (0, 5, 6 or 7 for a malformed one).
constexpr uint32_t bytesPerPixel(uint32_t type) noexcept {
    return TOV_SURFACE_PIXEL_BYTES(type);
}

// The description is one a copy may read or write: 1 to 4 bytes per pixel, a height that fits
// int32, and unless it is empty, pixels present and a pitch of at least one row.
bool usableSurface(const tovSurfaceInfo &surface) noexcept;

// One of the sixteen types a surface can have.
constexpr bool isSurfaceType(uint32_t type) noexcept {
    switch (type) {
    case TOV_SURFACE_PIXEL_TYPE_RGB444:
    case TOV_SURFACE_PIXEL_TYPE_RGB565:
    case TOV_SURFACE_PIXEL_TYPE_RGB555:
    case TOV_SURFACE_PIXEL_TYPE_RGB5551:
    case TOV_SURFACE_PIXEL_TYPE_RGB888_24:
    case TOV_SURFACE_PIXEL_TYPE_RGB666_32:
    case TOV_SURFACE_PIXEL_TYPE_RGB888_32:
    case TOV_SURFACE_PIXEL_TYPE_RGB8888:
    case TOV_SURFACE_PIXEL_TYPE_BGR444:
    case TOV_SURFACE_PIXEL_TYPE_BGR565:
    case TOV_SURFACE_PIXEL_TYPE_BGR555:
    case TOV_SURFACE_PIXEL_TYPE_BGR5551:
    case TOV_SURFACE_PIXEL_TYPE_BGR888_24:
    case TOV_SURFACE_PIXEL_TYPE_BGR666_32:
    case TOV_SURFACE_PIXEL_TYPE_BGR888_32:
    case TOV_SURFACE_PIXEL_TYPE_BGR8888:
        return true;
    default:
        return false;
    }
}

} // namespace tov::pixel
