// Fast copy-up paths for the pair that occurs every frame: the 5:6:5 game surface into 32-bit
// screen memory, unturned or turned. Each writes exactly what the generic copy writes.
#include <cstddef>
#include <cstring>

#include "pixel/pixel.h"

namespace {

template <int Bytes> inline uint32_t load(const uint8_t *p) {
    static_assert(Bytes == 2 || Bytes == 4, "pixels of 2 or 4 bytes");
    if constexpr (Bytes == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
}

template <int Bytes> inline void store(uint8_t *p, uint32_t value) {
    static_assert(Bytes == 2 || Bytes == 4, "pixels of 2 or 4 bytes");
    if constexpr (Bytes == 2) {
        uint16_t v = uint16_t(value);
        std::memcpy(p, &v, 2);
    } else {
        std::memcpy(p, &value, 4);
    }
}

// Pixels handled per unrolled run; rows per band of a quarter turn (a band reads one 64-byte
// line of each source row it crosses).
constexpr uint32_t kRun = 16;
constexpr uint32_t kBand = 32;

// A fast path between two fixed types, each given by its bytes per pixel and the shift and
// width of its red, green and blue fields, turned by Direction.
template <uint32_t SrcType, int SrcBytes, int SrcRShift, int SrcRBits, int SrcGShift, int SrcGBits,
          int SrcBShift, int SrcBBits, uint32_t DstType, int DstBytes, int DstRShift, int DstRBits,
          int DstGShift, int DstGBits, int DstBShift, int DstBBits, int Direction>
class CtovFastCopyUp {
    static_assert(Direction >= 0 && Direction <= 3, "direction 0 to 3");

  public:
    // 0 when done; non-zero when the surfaces are not of these types or the destination is not
    // the turned size of the source.
    static int32_t copy(const tovSurfaceInfo &src, const tovSurfaceInfo &dst) {
        if (src.pixelType != SrcType || dst.pixelType != DstType)
            return 1;
        constexpr bool kTurned = Direction == 1 || Direction == 3;
        const uint32_t wantWidth = kTurned ? src.height : src.width;
        const uint32_t wantHeight = kTurned ? src.width : src.height;
        if (dst.width != wantWidth || dst.height != wantHeight)
            return 1;
        if (dst.width == 0 || dst.height == 0)
            return 0;
        // The fixed bits of the destination type (alpha or unused bits set).
        const uint32_t fixed = tovCopyupConvertRGB(DstType, 0, 0, 0);
        if constexpr (Direction == 0)
            tovCopyupFastCopyup(src, dst, fixed);
        else if constexpr (Direction == 1)
            tovCopyupCopyAndRotate90(src, dst, fixed);
        else if constexpr (Direction == 2)
            tovCopyupCopyAndRotate180(src, dst, fixed);
        else
            tovCopyupCopyAndRotate270(src, dst, fixed);
        return 0;
    }

  private:
    // A source field widened to 8 bits (low bits 0), narrowed to the destination's field.
    template <int Shift, int Bits, int DstShift, int DstBits>
    static inline uint32_t field(uint32_t p) {
        const uint32_t c8 = ((p >> Shift) & ((1u << Bits) - 1)) << (8 - Bits);
        return (c8 >> (8 - DstBits)) << DstShift;
    }

    static inline uint32_t convert(uint32_t p, uint32_t fixed) {
        return fixed | field<SrcRShift, SrcRBits, DstRShift, DstRBits>(p) |
               field<SrcGShift, SrcGBits, DstGShift, DstGBits>(p) |
               field<SrcBShift, SrcBBits, DstBShift, DstBBits>(p);
    }

    // count pixels of one destination row from a source walk of Step bytes per pixel.
    template <ptrdiff_t Step>
    static void row(const uint8_t *s, uint8_t *d, uint32_t count, uint32_t fixed) {
        uint32_t x = 0;
        for (; x + kRun <= count; x += kRun) {
            const uint8_t *in = s + Step * ptrdiff_t(x);
            uint8_t *out = d + size_t(x) * DstBytes;
            for (uint32_t i = 0; i < kRun; ++i)
                store<DstBytes>(out + DstBytes * i,
                                convert(load<SrcBytes>(in + Step * ptrdiff_t(i)), fixed));
        }
        for (; x < count; ++x)
            store<DstBytes>(d + size_t(x) * DstBytes,
                            convert(load<SrcBytes>(s + Step * ptrdiff_t(x)), fixed));
    }

    // Destination rows y0 .. y0 + n - 1 of a quarter turn. Along each such band, destination
    // column x reads n neighbouring pixels of one source row, walked by Step; the source row
    // moves by rowStep per destination column. A leftward walk is read rightwards from its far
    // end into the band's rows from the bottom up, which keeps the reads in ascending order.
    template <ptrdiff_t Step, uint32_t N>
    static void band(const uint8_t *s, ptrdiff_t rowStep, uint8_t *d, size_t dstPitch,
                     uint32_t width, uint32_t n, uint32_t fixed) {
        const uint32_t count = N ? N : n;
        constexpr ptrdiff_t kForward = Step < 0 ? -Step : Step;
        const ptrdiff_t rowAdvance = Step < 0 ? -ptrdiff_t(dstPitch) : ptrdiff_t(dstPitch);
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t *in = s + rowStep * ptrdiff_t(x);
            uint8_t *out = d + size_t(x) * DstBytes;
            if constexpr (Step < 0) {
                in += Step * ptrdiff_t(count - 1);
                out += size_t(count - 1) * dstPitch;
            }
            for (uint32_t i = 0; i < count; ++i)
                store<DstBytes>(out + rowAdvance * ptrdiff_t(i),
                                convert(load<SrcBytes>(in + kForward * ptrdiff_t(i)), fixed));
        }
    }

    static void tovCopyupFastCopyup(const tovSurfaceInfo &src, const tovSurfaceInfo &dst,
                                    uint32_t fixed) {
        const uint8_t *s = static_cast<const uint8_t *>(src.pixels);
        uint8_t *d = static_cast<uint8_t *>(dst.pixels);
        for (uint32_t y = 0; y < dst.height; ++y, d += size_t(dst.pitch))
            row<SrcBytes>(s + size_t(y) * size_t(src.pitch), d, dst.width, fixed);
    }

    // Destination (x, y) takes source column W-1-x of row H-1-y: each row read backwards.
    static void tovCopyupCopyAndRotate180(const tovSurfaceInfo &src, const tovSurfaceInfo &dst,
                                          uint32_t fixed) {
        const uint8_t *last = static_cast<const uint8_t *>(src.pixels) +
                              size_t(src.height - 1) * size_t(src.pitch) +
                              size_t(src.width - 1) * SrcBytes;
        uint8_t *d = static_cast<uint8_t *>(dst.pixels);
        for (uint32_t y = 0; y < dst.height; ++y, d += size_t(dst.pitch))
            row<-SrcBytes>(last - size_t(y) * size_t(src.pitch), d, dst.width, fixed);
    }

    // Destination (x, y) takes source column y of row H-1-x: a band of destination rows reads
    // neighbouring columns of one source row, from the bottom row up.
    static void tovCopyupCopyAndRotate90(const tovSurfaceInfo &src, const tovSurfaceInfo &dst,
                                         uint32_t fixed) {
        const ptrdiff_t pitch = src.pitch;
        const uint8_t *bottom =
            static_cast<const uint8_t *>(src.pixels) + size_t(src.height - 1) * size_t(pitch);
        for (uint32_t y0 = 0; y0 < dst.height; y0 += kBand) {
            const uint32_t n = dst.height - y0 < kBand ? dst.height - y0 : kBand;
            const uint8_t *s = bottom + size_t(y0) * SrcBytes;
            uint8_t *d = static_cast<uint8_t *>(dst.pixels) + size_t(y0) * size_t(dst.pitch);
            if (n == kBand)
                band<SrcBytes, kBand>(s, -pitch, d, size_t(dst.pitch), dst.width, n, fixed);
            else
                band<SrcBytes, 0>(s, -pitch, d, size_t(dst.pitch), dst.width, n, fixed);
        }
    }

    // Destination (x, y) takes source column W-1-y of row x: a band of destination rows reads
    // neighbouring columns of one source row leftwards, from the top row down.
    static void tovCopyupCopyAndRotate270(const tovSurfaceInfo &src, const tovSurfaceInfo &dst,
                                          uint32_t fixed) {
        const ptrdiff_t pitch = src.pitch;
        const uint8_t *right =
            static_cast<const uint8_t *>(src.pixels) + size_t(src.width - 1) * SrcBytes;
        for (uint32_t y0 = 0; y0 < dst.height; y0 += kBand) {
            const uint32_t n = dst.height - y0 < kBand ? dst.height - y0 : kBand;
            const uint8_t *s = right - size_t(y0) * SrcBytes;
            uint8_t *d = static_cast<uint8_t *>(dst.pixels) + size_t(y0) * size_t(dst.pitch);
            if (n == kBand)
                band<-SrcBytes, kBand>(s, pitch, d, size_t(dst.pitch), dst.width, n, fixed);
            else
                band<-SrcBytes, 0>(s, pitch, d, size_t(dst.pitch), dst.width, n, fixed);
        }
    }
};

// The 5:6:5 game surface into the 32-bit screen in either field order.
template <uint32_t DstType, int DstRShift, int DstBShift, int Direction>
using From565 = CtovFastCopyUp<TOV_SURFACE_PIXEL_TYPE_RGB565, 2, 11, 5, 5, 6, 0, 5, DstType, 4,
                               DstRShift, 8, 8, 8, DstBShift, 8, Direction>;

template <uint32_t DstType, int DstRShift, int DstBShift>
int32_t copyFrom565(const tovSurfaceInfo &src, const tovSurfaceInfo &dst, int32_t direction) {
    switch (direction) {
    case 0:
        return From565<DstType, DstRShift, DstBShift, 0>::copy(src, dst);
    case 1:
        return From565<DstType, DstRShift, DstBShift, 1>::copy(src, dst);
    case 2:
        return From565<DstType, DstRShift, DstBShift, 2>::copy(src, dst);
    case 3:
        return From565<DstType, DstRShift, DstBShift, 3>::copy(src, dst);
    default:
        return 1;
    }
}

} // namespace

extern "C" int32_t tovDoCopyup_platform(const tovSurfaceInfo *src, const tovSurfaceInfo *dst,
                                        int32_t direction) noexcept {
    if (!src || !dst || src->pixelType != TOV_SURFACE_PIXEL_TYPE_RGB565 ||
        !tov::pixel::usableSurface(*src) || !tov::pixel::usableSurface(*dst))
        return 1;
    switch (dst->pixelType) {
    case TOV_SURFACE_PIXEL_TYPE_RGB888_32:
        return copyFrom565<TOV_SURFACE_PIXEL_TYPE_RGB888_32, 16, 0>(*src, *dst, direction);
    case TOV_SURFACE_PIXEL_TYPE_BGR888_32:
        return copyFrom565<TOV_SURFACE_PIXEL_TYPE_BGR888_32, 0, 16>(*src, *dst, direction);
    default:
        return 1;
    }
}
