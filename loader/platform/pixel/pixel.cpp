// Surface pixels: conversion of one pixel, and the generic copy-up with its sub-rectangle forms.
#include "pixel/pixel.h"

#include <cstddef>

#include "debug/debug_module.h"
#include "qa/qa.h"

namespace {

using tov::pixel::kCopyupRefused;

// Order bits of a pixel type. BGR is tested before RGB in both conversions, so a type carrying
// both bits is handled as BGR, and one with neither converts to nothing.
constexpr uint32_t kOrderRgb = TOV_SURFACE_PIXEL_ORDER_RGB;
constexpr uint32_t kOrderBgr = TOV_SURFACE_PIXEL_ORDER_BGR;

// A pixel of 1 to 4 bytes, little-endian.
inline uint32_t loadPixel(const uint8_t *p, uint32_t bytes) {
    // Any count other than 1 to 3 reads four bytes; usablePair has already limited both surfaces
    // to 1 to 4 bytes. Example: bytes 2 over {0x34, 0x12} gives 0x1234.
    switch (bytes) {
    case 1:
        return p[0];
    case 2:
        return p[0] | uint32_t(p[1]) << 8;
    case 3:
        return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    default:
        return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
}

// Only the low bytes are written, so the 0xFF top byte that tovCopyupConvertRGB adds for 888 is
// dropped on a 3-byte type.
inline void storePixel(uint8_t *p, uint32_t bytes, uint32_t value) {
    p[0] = uint8_t(value);
    if (bytes > 1)
        p[1] = uint8_t(value >> 8);
    if (bytes > 2)
        p[2] = uint8_t(value >> 16);
    if (bytes > 3)
        p[3] = uint8_t(value >> 24);
}

// One rectangle of a surface as a surface of its own; the rectangle lies inside it.
tovSurfaceInfo subSurface(const tovSurfaceInfo &s, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // Pitch and type stay the parent's, so each row of the piece still steps a full parent row.
    tovSurfaceInfo sub = s;
    sub.width = w;
    sub.height = h;
    // An empty piece keeps the parent's pointer, so no offset is taken for a rectangle of zero
    // size.
    if (w != 0 && h != 0)
        sub.pixels = static_cast<uint8_t *>(s.pixels) + size_t(y) * size_t(s.pitch) +
                     size_t(x) * tov::pixel::bytesPerPixel(s.pixelType);
    return sub;
}

// Rows of the same type, size and no turn: one block when both are packed, else row by row.
void copyRows(const tovSurfaceInfo &src, const tovSurfaceInfo &dst) {
    const size_t rowBytes = size_t(src.width) * tov::pixel::bytesPerPixel(src.pixelType);
    const size_t srcPitch = size_t(src.pitch);
    const size_t dstPitch = size_t(dst.pitch);
    const uint8_t *s = static_cast<const uint8_t *>(src.pixels);
    uint8_t *d = static_cast<uint8_t *>(dst.pixels);
    // Equal pitches that are exactly one row long mean the rows lie back to back. Example: 240
    // pixels of 2 bytes with both pitches 480 take one move of 480 × height bytes.
    if (srcPitch == dstPitch && srcPitch == rowBytes) {
        QaMemmove(d, s, rowBytes * src.height);
        return;
    }
    for (uint32_t row = 0; row < src.height; ++row, s += srcPitch, d += dstPitch)
        QaMemmove(d, s, rowBytes);
}

// Moves a source index on by the whole steps in a 16.16 accumulator, never past the last
// pixel: a large enlargement rounds its increment up far enough to reach one beyond.
inline uint64_t advance(uint64_t &accumulator, uint64_t &index, uint64_t extent) {
    // The clamp keeps index at or below extent - 1, so the subtraction cannot wrap. Example: 3
    // source pixels into 2 gives increment 98304 (1.5). The first call steps 1 and keeps 32768;
    // the second reaches 131072, two steps, cut to 1 at the last pixel.
    uint64_t steps = accumulator >> 16;
    accumulator &= 0xFFFF;
    if (steps > extent - 1 - index)
        steps = extent - 1 - index;
    index += steps;
    return steps;
}

// Pixel by pixel, nearest neighbour, the source walked in the destination's order.
void convertScaled(const tovSurfaceInfo &src, const tovSurfaceInfo &dst, int32_t direction) {
    const uint32_t srcType = src.pixelType;
    const uint32_t dstType = dst.pixelType;
    const uint32_t srcBytes = tov::pixel::bytesPerPixel(srcType);
    const uint32_t dstBytes = tov::pixel::bytesPerPixel(dstType);
    const ptrdiff_t bpp = srcBytes;
    const ptrdiff_t pitch = src.pitch;
    const uint64_t width = src.width;
    const uint64_t height = src.height;
    const uint8_t *base = static_cast<const uint8_t *>(src.pixels);

    // origin is the source pixel read for destination (0, 0). columnStep moves along a destination
    // row and rowStep down it; extentX and extentY count source pixels along those two walks.
    const uint8_t *origin = base;
    ptrdiff_t columnStep = bpp, rowStep = pitch;
    uint64_t extentX = width, extentY = height;
    switch (direction) {
    // Quarter turn: destination (x, y) reads source column y of row H-1-x, starting at the
    // bottom-left and walking upward along each destination row.
    case 1:
        origin = base + ptrdiff_t(height - 1) * pitch;
        columnStep = -pitch;
        rowStep = bpp;
        extentX = height;
        extentY = width;
        break;
    // Half turn: both walks run backwards from the last pixel.
    case 2:
        origin = base + ptrdiff_t(height - 1) * pitch + ptrdiff_t(width - 1) * bpp;
        columnStep = -bpp;
        rowStep = -pitch;
        break;
    // Destination (x, y) reads source column W-1-y of row x, starting at the top-right.
    case 3:
        origin = base + ptrdiff_t(width - 1) * bpp;
        columnStep = pitch;
        rowStep = -bpp;
        extentX = height;
        extentY = width;
        break;
    default:
        break;
    }

    // 16.16 increments rounded up; 64-bit so that extents beyond 16 bits do not wrap.
    const uint64_t incrementX = ((extentX << 16) + dst.width - 1) / dst.width;
    // Example: 240 source rows into 480 gives (240·65536 + 479) / 480 = 32768, half a row per
    // destination row, so each source row is used twice.
    const uint64_t incrementY = ((extentY << 16) + dst.height - 1) / dst.height;

    const uint8_t *rowSource = origin;
    uint64_t accumulatorY = 0, sourceRow = 0;
    uint8_t *rowOut = static_cast<uint8_t *>(dst.pixels);
    for (uint32_t y = 0; y < dst.height; ++y, rowOut += size_t(dst.pitch)) {
        const uint8_t *s = rowSource;
        uint8_t *d = rowOut;
        // Each destination row restarts at the first pixel of its source line.
        uint64_t accumulatorX = 0, sourceColumn = 0;
        for (uint32_t x = 0; x < dst.width; ++x, d += dstBytes) {
            // Zeroed because tovCopyupGetRGB leaves the outputs untouched for an unknown layout or
            // a type without an order bit; such a pixel is converted as black.
            uint8_t r = 0, g = 0, b = 0;
            tovCopyupGetRGB(srcType, loadPixel(s, srcBytes), &r, &g, &b);
            storePixel(d, dstBytes, tovCopyupConvertRGB(dstType, r, g, b));
            accumulatorX += incrementX;
            // The step comes after the write, so the first pixel of each row always reads the
            // origin of its line.
            s += ptrdiff_t(advance(accumulatorX, sourceColumn, extentX)) * columnStep;
        }
        accumulatorY += incrementY;
        rowSource += ptrdiff_t(advance(accumulatorY, sourceRow, extentY)) * rowStep;
    }
}

// A direction outside 0 to 3 is refused along with a missing or unusable surface.
bool usablePair(const tovSurfaceInfo *src, const tovSurfaceInfo *dst, int32_t direction) {
    return src && dst && direction >= 0 && direction <= 3 && tov::pixel::usableSurface(*src) &&
           tov::pixel::usableSurface(*dst);
}

} // namespace

namespace tov::pixel {

bool usableSurface(const tovSurfaceInfo &surface) noexcept {
    const uint32_t bytes = bytesPerPixel(surface.pixelType);
    // Only 1 to 4 bytes per pixel pass; the malformed counts 0, 5, 6 and 7 are refused.
    if (bytes < 1 || bytes > 4)
        return false;
    // Rectangles are given in int32, so no side may be longer than that reaches.
    if (surface.height > uint32_t(INT32_MAX))
        return false;
    // An empty surface is accepted without looking at pixels or pitch, since nothing will be read
    // or written.
    if (surface.width == 0 || surface.height == 0)
        return true;
    // Example: a width of 240 at 2 bytes needs a pitch of at least 480.
    return surface.pixels && surface.pitch >= 0 &&
           uint64_t(surface.pitch) >= uint64_t(surface.width) * bytes;
}

} // namespace tov::pixel

extern "C" uint32_t tovCopyupConvertRGB(uint32_t type, uint32_t r, uint32_t g,
                                        uint32_t b) noexcept {
    r &= 0xFF;
    g &= 0xFF;
    b &= 0xFF;
    // Swapping red and blue before packing puts blue into the field that holds red in the RGB
    // form.
    if (type & kOrderBgr) {
        uint32_t t = r;
        r = b;
        b = t;
    } else if (!(type & kOrderRgb)) {
        return 0;
    }
    switch (TOV_SURFACE_PIXEL_LAYOUT(type)) {
    case TOV_SURFACE_PIXEL_LAYOUT_444:
        return ((r << 4) & 0xF00) | (g & 0xF0) | (b >> 4);
    case TOV_SURFACE_PIXEL_LAYOUT_565:
        // Example: r 0xFF, g 0x80, b 0x40 packs to 0xF800 | 0x400 | 0x8 = 0xFC08.
        return ((r << 8) & 0xF800) | ((g << 3) & 0x7E0) | (b >> 3);
    case TOV_SURFACE_PIXEL_LAYOUT_555:
        // The top bit is set for every pixel.
        return ((r << 7) & 0x7C00) | ((g << 2) & 0x3E0) | (b >> 3) | 0x8000;
    case TOV_SURFACE_PIXEL_LAYOUT_666:
        return ((r << 10) & 0x3F000) | ((g << 4) & 0xFC0) | (b >> 2) | 0xFF000000u;
    case TOV_SURFACE_PIXEL_LAYOUT_888:
        return (r << 16) | (g << 8) | b | 0xFF000000u;
    case TOV_SURFACE_PIXEL_LAYOUT_5551:
        // The fields start above bit 0, which stays clear. The fixed bits set in the other cases
        // are what the fast path takes from converting black.
        return ((r << 8) & 0xF800) | ((g << 3) & 0x7C0) | ((b >> 2) & 0x3E);
    case TOV_SURFACE_PIXEL_LAYOUT_8888:
        // The components fill the upper three bytes, and the low byte is 0xFF.
        return (r << 24) | (g << 16) | (b << 8) | 0xFF;
    default:
        return 0;
    }
}

namespace {

// Debug text is drawn in the surface's pixel type through this, set before any thread runs.
[[maybe_unused]] const bool kDebugHookInstalled =
    (tov::debug::setRgbConverter(tovCopyupConvertRGB), true);

} // namespace

extern "C" void tovCopyupGetRGB(uint32_t type, uint32_t p, uint8_t *r, uint8_t *g,
                                uint8_t *b) noexcept {
    // Components come out in RGB order; BGR exchanges the two outer ones at the end.
    uint32_t hi, mid, lo;
    // Each case lines a field's top bits up with bit 7. Bits above 8 (alpha in 888, green and red
    // above blue) are dropped by the uint8_t casts. Example: 565 0xFC08 gives hi 0xF8, mid 0x80
    // and lo 0x40.
    switch (TOV_SURFACE_PIXEL_LAYOUT(type)) {
    case TOV_SURFACE_PIXEL_LAYOUT_444:
        hi = (p >> 4) & 0xF0, mid = p & 0xF0, lo = p << 4;
        break;
    case TOV_SURFACE_PIXEL_LAYOUT_565:
        hi = (p >> 8) & 0xF8, mid = (p >> 3) & 0xFC, lo = p << 3;
        break;
    case TOV_SURFACE_PIXEL_LAYOUT_555:
        hi = (p >> 7) & 0xF8, mid = (p >> 2) & 0xF8, lo = p << 3;
        break;
    case TOV_SURFACE_PIXEL_LAYOUT_666:
        hi = (p >> 10) & 0xFC, mid = (p >> 4) & 0xFC, lo = p << 2;
        break;
    case TOV_SURFACE_PIXEL_LAYOUT_888:
        hi = p >> 16, mid = p >> 8, lo = p;
        break;
    case TOV_SURFACE_PIXEL_LAYOUT_5551:
        hi = (p >> 8) & 0xF8, mid = (p >> 3) & 0xF8, lo = (p << 2) & 0xF8;
        break;
    case TOV_SURFACE_PIXEL_LAYOUT_8888:
        hi = p >> 24, mid = p >> 16, lo = p >> 8;
        break;
    default:
        return;
    }
    // The order is applied after unpacking, so both layout families share one unpacking step.
    if (type & kOrderBgr) {
        uint32_t t = hi;
        hi = lo;
        lo = t;
    } else if (!(type & kOrderRgb)) {
        return;
    }
    *r = uint8_t(hi);
    *g = uint8_t(mid);
    *b = uint8_t(lo);
}

extern "C" int32_t tovDoCopyup(const tovSurfaceInfo *src, const tovSurfaceInfo *dst,
                               int32_t direction) noexcept {
    // Any non-zero answer from the fast path, including a refusal, falls through to the generic
    // copy, which makes its own checks.
    if (tovDoCopyup_platform(src, dst, direction) == 0)
        return 0;
    return tovDoCopyupGeneric(src, dst, direction);
}

extern "C" int32_t tovDoCopyupGeneric(const tovSurfaceInfo *src, const tovSurfaceInfo *dst,
                                      int32_t direction) noexcept {
    if (!usablePair(src, dst, direction))
        return kCopyupRefused;
    // Same type, size and no turn need no conversion, so the rows are moved as bytes.
    if (src->pixelType == dst->pixelType && direction == 0 && src->width == dst->width &&
        src->height == dst->height) {
        if (src->width != 0 && src->height != 0)
            copyRows(*src, *dst);
        return 0;
    }
    // An empty source has no pixel to sample: the destination is left as it is.
    if (dst->width == 0 || dst->height == 0 || src->width == 0 || src->height == 0)
        return 0;
    convertScaled(*src, *dst, direction);
    return 0;
}

extern "C" int32_t tovDoCopyupSubRect(const tovSurfaceInfo *src, const tovSurfaceInfo *dst,
                                      int32_t direction, int32_t x, int32_t y, int32_t w,
                                      int32_t h) noexcept {
    // x = -1 copies both whole surfaces; y, w and h are then ignored.
    if (x == -1)
        return tovDoCopyup(src, dst, direction);
    if (!usablePair(src, dst, direction))
        return kCopyupRefused;
    if (w <= 0 || h <= 0)
        return 0;

    // The rectangle cut to the source, in 64 bits so that x + w cannot wrap.
    const int64_t width = src->width, height = src->height;
    // The start is clamped to 0 but the end comes from the given x. Example: x -10 with w 30
    // covers columns 0 to 19.
    int64_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int64_t x1 = int64_t(x) + w, y1 = int64_t(y) + h;
    if (x1 > width)
        x1 = width;
    if (y1 > height)
        y1 = height;
    if (x0 >= x1 || y0 >= y1)
        return 0;
    const int64_t cw = x1 - x0, ch = y1 - y0;

    // Where the rectangle lands in a destination of the turned source size.
    int64_t dx = x0, dy = y0, dw = cw, dh = ch;
    switch (direction) {
    case 1:
        // Source rows y0 to y1-1 become destination columns H-y1 to H-1-y0. Example: H 320 and
        // rows 10 to 19 land in columns 300 to 309.
        dx = height - y1, dy = x0, dw = ch, dh = cw;
        break;
    case 2:
        dx = width - x1, dy = height - y1;
        break;
    case 3:
        // Source columns x0 to x1-1 become destination rows W-x1 to W-1-x0.
        dx = y0, dy = width - x1, dw = ch, dh = cw;
        break;
    default:
        break;
    }
    // The destination only has to hold the landed rectangle; dx and dy cannot be negative because
    // x0 and y0 are clamped.
    if (dx + dw > int64_t(dst->width) || dy + dh > int64_t(dst->height))
        return kCopyupRefused;

    // The two pieces have matching turned sizes, so the copy does not scale, and the size check of
    // the fast path can pass.
    const tovSurfaceInfo from =
        subSurface(*src, uint32_t(x0), uint32_t(y0), uint32_t(cw), uint32_t(ch));
    const tovSurfaceInfo to =
        subSurface(*dst, uint32_t(dx), uint32_t(dy), uint32_t(dw), uint32_t(dh));
    return tovDoCopyup(&from, &to, direction);
}

extern "C" int32_t tovDoCopyupSubRectInvert(const tovSurfaceInfo *src, const tovSurfaceInfo *dst,
                                            int32_t direction, int32_t x, int32_t y, int32_t w,
                                            int32_t h) noexcept {
    if (!usablePair(src, dst, direction))
        return kCopyupRefused;
    // The kept-out rectangle cut to the source; an empty one leaves the whole surface to copy.
    const int64_t width = src->width, height = src->height;
    // Both ends are held to the range 0 to hi.
    auto clamp = [](int64_t v, int64_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    const int64_t x0 = clamp(x, width), y0 = clamp(y, height);
    // A negative w or h counts as 0, which makes the kept-out rectangle empty.
    const int64_t x1 = clamp(int64_t(x) + (w > 0 ? w : 0), width);
    const int64_t y1 = clamp(int64_t(y) + (h > 0 ? h : 0), height);
    // The four strips do not overlap: full-height left and right of the rectangle, then above and
    // below it between x0 and x1. Example: 240×320 with (40, 60, 100, 50) gives (0,0,40,320),
    // (140,0,100,320), (40,0,100,60) and (40,110,100,210).
    const int32_t strips[4][4] = {
        {0, 0, int32_t(x0), int32_t(height)},
        {int32_t(x1), 0, int32_t(width - x1), int32_t(height)},
        {int32_t(x0), 0, int32_t(x1 - x0), int32_t(y0)},
        {int32_t(x0), int32_t(y1), int32_t(x1 - x0), int32_t(height - y1)},
    };
    int32_t result = 0;
    // Strips with a zero side are skipped. Results are ORed, so a refused strip makes the whole
    // call return kCopyupRefused while the other strips are still copied.
    for (const auto &s : strips)
        if (s[2] > 0 && s[3] > 0)
            result |= tovDoCopyupSubRect(src, dst, direction, s[0], s[1], s[2], s[3]);
    return result;
}
