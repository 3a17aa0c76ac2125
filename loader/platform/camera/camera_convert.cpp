// Conversions of camera pixels into 16-bit RGB 5:6:5: packed BGRA and 24-bit sources, and the
// two YUV 4:2:0 layouts with their fixed-point colour equations.
#include <algorithm>

#include "camera/camera.h"

namespace {

using Row = uint16_t *;

// Keeps the top 5 bits of red and blue and the top 6 of green, with red highest and blue lowest.
// For example 255, 255, 255 gives 31<<11 | 63<<5 | 31, which sets all sixteen bits, and a red of
// 200 adds 25<<11.
uint16_t pack(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// An NV21 channel in fixed point (1024 = 1.0) reduced to its top bits.
uint32_t nv21Channel(int32_t value, int32_t shift, uint32_t maximum) {
    // Negative sums, which large chroma terms can produce, become 0 for that channel. At 262144 or
    // more the shifted value would overflow its bits: 262144 >> 13 is 32, past the 31 a 5-bit
    // channel holds, and 262144 >> 12 is 64. Below that bound, 262143 gives exactly 31 or 63.
    if (value < 0)
        return 0;
    if (value >= 262144)
        return maximum;
    return static_cast<uint32_t>(value) >> shift;
}

// Keeps a planar result in 0..255 before pack drops its low bits.
int32_t clampByte(int32_t value) {
    return std::clamp(value, 0, 255);
}

// Rows are addressed by byte pitch, so each destination row may carry padding after its width*2
// bytes.
Row row(uint8_t *destination, int32_t pitch, int32_t y) {
    return reinterpret_cast<Row>(destination + static_cast<size_t>(y) * pitch);
}

// Each source pixel is four bytes in blue, green, red, alpha order, and alpha is dropped. The
// pitch is not negative here, because sourceNeeds returns 0 for any pitch below width*4.
void bgra(const uint8_t *source, int32_t pitch, int32_t width, int32_t height, uint8_t *out,
          int32_t outPitch) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *p = source + static_cast<size_t>(y) * pitch;
        Row o = row(out, outPitch, y);
        for (int32_t x = 0; x < width; ++x, p += 4)
            o[x] = pack(p[2], p[1], p[0]);
    }
}

void rgb24(const uint8_t *source, int32_t pitch, int32_t width, int32_t height, uint8_t *out,
           int32_t outPitch) {
    // A negative pitch marks rows stored bottom-up and gives the row length as its magnitude. The
    // source pointer still points at the lowest address.
    const bool bottomUp = pitch < 0;
    const size_t rowBytes = static_cast<size_t>(bottomUp ? -static_cast<int64_t>(pitch) : pitch);
    for (int32_t y = 0; y < height; ++y) {
        // Bottom-up rows are read in reverse, so with height 4 output row 0 comes from stored row
        // 3.
        const int32_t stored = bottomUp ? height - 1 - y : y;
        const uint8_t *p = source + static_cast<size_t>(stored) * rowBytes;
        Row o = row(out, outPitch, y);
        // Bottom-up rows hold blue, green, red and top-down rows hold red, green, blue, so only
        // the former swap their byte order.
        for (int32_t x = 0; x < width; ++x, p += 3)
            o[x] = bottomUp ? pack(p[2], p[1], p[0]) : pack(p[0], p[1], p[2]);
    }
}

// NV21 is a luma plane of width*height bytes followed by one V,U byte pair per 2x2 block. A chroma
// row is width bytes long, so pair x/2 starts at byte 2*(x/2) of it.
void nv21(const uint8_t *source, int32_t width, int32_t height, uint8_t *out, int32_t outPitch) {
    const size_t plane = static_cast<size_t>(width) * height;
    for (int32_t y = 0; y < height; ++y) {
        Row o = row(out, outPitch, y);
        for (int32_t x = 0; x < width; ++x) {
            const int32_t luma = source[static_cast<size_t>(y) * width + x];
            const uint8_t *pair =
                source + plane + static_cast<size_t>(width) * (y / 2) + 2 * (x / 2);
            // Within a pair V comes first, and both values are centred on 128.
            const int32_t v = pair[0] - 128, u = pair[1] - 128;
            // Luma below 16 counts as black before scaling.
            const int32_t c = luma < 16 ? 0 : (luma - 16) * 1192;
            // Red and blue take the top 5 bits of the 18-bit range with a shift of 13, and green
            // takes the top 6 with a shift of 12.
            o[x] = static_cast<uint16_t>(nv21Channel(c + 1634 * v, 13, 31) << 11 |
                                         nv21Channel(c - 833 * v - 400 * u, 12, 63) << 5 |
                                         nv21Channel(c + 2066 * u, 13, 31));
        }
    }
}

// The layout is luma, then a Cb plane, then a Cr plane, each chroma plane being
// (width/2)*(height/2) bytes. For width 5 and height 3 that is 2 by 1 samples.
void planar(const uint8_t *source, int32_t width, int32_t height, uint8_t *out, int32_t outPitch) {
    const int32_t chromaWidth = width / 2, chromaHeight = height / 2;
    const uint8_t *cbPlane = source + static_cast<size_t>(width) * height;
    const uint8_t *crPlane = cbPlane + static_cast<size_t>(chromaWidth) * chromaHeight;
    for (int32_t y = 0; y < height; ++y) {
        Row o = row(out, outPitch, y);
        // An odd last row or column shares the samples of the one before it.
        const int32_t cy = std::min(y / 2, chromaHeight - 1);
        for (int32_t x = 0; x < width; ++x) {
            const int32_t luma = source[static_cast<size_t>(y) * width + x];
            const size_t at =
                static_cast<size_t>(cy) * chromaWidth + std::min(x / 2, chromaWidth - 1);
            const int32_t cb = cbPlane[at] - 128, cr = crPlane[at] - 128;
            // The coefficients are scaled by 256, so the shift by 8 brings each channel back to
            // byte scale.
            const int32_t r = clampByte((256 * luma + 359 * cr) >> 8);
            const int32_t g = clampByte((256 * luma - 88 * cb - 183 * cr) >> 8);
            const int32_t b = clampByte((256 * luma + 454 * cb) >> 8);
            o[x] =
                pack(static_cast<uint32_t>(r), static_cast<uint32_t>(g), static_cast<uint32_t>(b));
        }
    }
}

// Bytes the source must hold for the frame, or 0 when the layout cannot describe it.
size_t sourceNeeds(int32_t type, int32_t pitch, int32_t width, int32_t height) {
    // Callers pass only positive sizes, so h - 1 and w - 1 cannot wrap.
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    switch (type) {
    case TOV_CAMERA_PIXEL_BGRA8888:
        // Only the last row is counted without padding: width 10, height 3 and pitch 48 need 48*2
        // + 40 = 136 bytes.
        return pitch >= width * 4 ? static_cast<size_t>(pitch) * (h - 1) + w * 4 : 0;
    case TOV_CAMERA_PIXEL_RGB888: {
        // A bottom-up pitch needs as many bytes as its magnitude.
        const int64_t rowBytes = pitch < 0 ? -static_cast<int64_t>(pitch) : pitch;
        return rowBytes >= int64_t{width} * 3 ? static_cast<size_t>(rowBytes) * (h - 1) + w * 3 : 0;
    }
    // For width 5 and height 3 the last pair starts at 15 + 5*1 + 2*2 = 24, so 26 bytes are
    // needed.
    case TOV_CAMERA_PIXEL_NV21:
        // The last pair read is that of the last row's last column.
        return w * h + w * ((h - 1) / 2) + 2 * ((w - 1) / 2) + 2;
    case TOV_CAMERA_PIXEL_YUV420P:
        // Below 2 in either direction a chroma plane has no samples and planar would index before
        // it, so the frame is refused. Width 5 and height 3 need 15 + 2*2*1 = 19 bytes.
        return width < 2 || height < 2 ? 0 : w * h + 2 * (w / 2) * (h / 2);
    default:
        // Any other type yields 0, so convertToRgb565 rejects it before its own switch.
        return 0;
    }
}

} // namespace

namespace tov::camera {

bool convertToRgb565(int32_t sourceType, const uint8_t *source, size_t sourceBytes,
                     int32_t sourcePitch, int32_t width, int32_t height, uint8_t *destination,
                     size_t destinationBytes, int32_t dstPitch) noexcept {
    // Sizes large enough to overflow the row arithmetic are no camera frame.
    constexpr int32_t kLargest = 1 << 14;
    // The limit of 16384 keeps width*4 and width*3 within int32_t. dstPitch must hold width 16-bit
    // pixels, so a smaller or negative pitch is refused.
    if (!source || !destination || width <= 0 || height <= 0 || width > kLargest ||
        height > kLargest || dstPitch < width * 2)
        return false;
    const size_t needs = sourceNeeds(sourceType, sourcePitch, width, height);
    // The destination needs a full pitch for every row except the last, which needs only width*2
    // bytes.
    if (needs == 0 || sourceBytes < needs ||
        destinationBytes < static_cast<size_t>(dstPitch) * (height - 1) + width * 2u)
        return false;
    switch (sourceType) {
    case TOV_CAMERA_PIXEL_BGRA8888:
        bgra(source, sourcePitch, width, height, destination, dstPitch);
        break;
    case TOV_CAMERA_PIXEL_RGB888:
        rgb24(source, sourcePitch, width, height, destination, dstPitch);
        break;
    case TOV_CAMERA_PIXEL_NV21:
        nv21(source, width, height, destination, dstPitch);
        break;
    // Only YUV420P reaches this branch, because sourceNeeds returned 0 for every type it does not
    // list.
    default:
        planar(source, width, height, destination, dstPitch);
        break;
    }
    // True is returned only after a conversion has written every row.
    return true;
}

} // namespace tov::camera
