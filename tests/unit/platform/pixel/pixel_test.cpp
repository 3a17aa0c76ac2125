// Surface pixels: conversion of one pixel in each type, and the copy-up in every direction,
// scaled, by sub-rectangle, and refused when it would leave its buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "pixel/pixel.h"

namespace {

using tov::pixel::kCopyupRefused;

// Every test buffer starts filled with this byte, so any byte still equal to it was not written.
constexpr uint32_t kFill = 0xA5;

// A surface whose buffer ends right after the last row's pixels, so that a read or write
// beyond it is caught by the address sanitizer.
struct Surface {
    std::vector<uint8_t> bytes;
    tovSurfaceInfo info{};

    // The size is (height - 1) * pitch + width * bpp, leaving the last row without padding; for
    // example, type 1058 (2 bytes a pixel), 3 x 2 with pad 3 gives pitch 9 and 15 bytes. A height
    // of 0 gives no bytes and null pixels.
    Surface(uint32_t type, uint32_t width, uint32_t height, uint32_t pad = 0) {
        const uint32_t bpp = tov::pixel::bytesPerPixel(type);
        const uint32_t pitch = width * bpp + pad;
        bytes.assign(height ? size_t(height - 1) * pitch + size_t(width) * bpp : 0, kFill);
        info = {width, height, int32_t(pitch), type, bytes.empty() ? nullptr : bytes.data()};
    }
    // No bounds check; at(width, y) deliberately points at the start of row y's padding.
    uint8_t *at(uint32_t x, uint32_t y) {
        return bytes.data() + size_t(y) * info.pitch +
               x * tov::pixel::bytesPerPixel(info.pixelType);
    }
    // Only the pixel's own bytes are copied into the start of a zeroed word; the rest of v stays
    // zero.
    uint32_t get(uint32_t x, uint32_t y) {
        uint32_t v = 0;
        std::memcpy(&v, at(x, y), tov::pixel::bytesPerPixel(info.pixelType));
        return v;
    }
    void set(uint32_t x, uint32_t y, uint32_t v) {
        std::memcpy(at(x, y), &v, tov::pixel::bytesPerPixel(info.pixelType));
    }
    // Every byte, padding included, gets a value from a seeded generator, so each run sees the
    // same data.
    void randomise(uint32_t seed) {
        std::mt19937 random(seed);
        for (auto &b : bytes)
            b = uint8_t(random());
    }
};

// The low four bits of each type serve as the layout index in the round-trip test.
constexpr uint32_t kAllTypes[] = {0x421, 0x422, 0x423, 0x426, 0x435, 0x444, 0x445, 0x447,
                                  0x821, 0x822, 0x823, 0x826, 0x835, 0x844, 0x845, 0x847};

TEST(PixelConvert, KnownValues) {
    struct Case {
        uint32_t type, r, g, b, pixel;
    } cases[] = {
        {1058, 255, 255, 255, 0xFFFF},
        {1093, 0x12, 0x34, 0x56, 0xFF123456},
        {2117, 0x12, 0x34, 0x56, 0xFF563412},
        {1057, 0xAB, 0xCD, 0xEF, 0xACE},
        {1059, 255, 0, 0, 0xFC00},
        {1095, 1, 2, 3, 0x010203FF},
        {2119, 1, 2, 3, 0x030201FF},
        {1092, 255, 255, 255, 0xFF03FFFF},
        {1062, 255, 255, 255, 0xFFFE},
        {1077, 0x12, 0x34, 0x56, 0xFF123456},
        {2101, 0x12, 0x34, 0x56, 0xFF563412},
        {2082, 255, 0, 0, 0x001F},
        {1059, 0, 0, 0, 0x8000},
        {1062, 0, 0, 0, 0},
        {0x022, 255, 255, 255, 0},               // no order bit
        {0x428, 255, 255, 255, 0},               // layout code 8
        {0x420, 255, 255, 255, 0},               // layout code 0
        {1093, 0x112, 0x134, 0x156, 0xFF123456}, // components are 8-bit
    };
    for (const auto &c : cases)
        EXPECT_EQ(tovCopyupConvertRGB(c.type, c.r, c.g, c.b), c.pixel)
            << std::hex << c.type << " " << c.r << "," << c.g << "," << c.b;
}

TEST(PixelConvert, ComponentsOfKnownPixels) {
    struct Case {
        uint32_t type, pixel;
        uint8_t r, g, b;
    } cases[] = {
        {1058, 0xFFFF, 0xF8, 0xFC, 0xF8},
        {2082, 0x001F, 0xF8, 0, 0},
        {1057, 0xFACE, 0xA0, 0xC0, 0xE0},
        {1059, 0x7C00, 0xF8, 0, 0},
        {1062, 0x0001, 0, 0, 0},
        {1062, 0x003E, 0, 0, 0xF8},
        {1092, 0x3F000, 0xFC, 0, 0},
        {1095, 0x123456FF, 0x12, 0x34, 0x56},
        {2119, 0x123456FF, 0x56, 0x34, 0x12},
        {2101, 0x123456, 0x56, 0x34, 0x12},
    };
    for (const auto &c : cases) {
        // Starting at 1 shows whether the call really stored 0.
        uint8_t r = 1, g = 1, b = 1;
        tovCopyupGetRGB(c.type, c.pixel, &r, &g, &b);
        EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{c.r, c.g, c.b}))
            << std::hex << c.type << " " << c.pixel;
    }
}

TEST(PixelConvert, UnknownTypeLeavesComponentsUntouched) {
    for (uint32_t type : {0x022u, 0x428u, 0x420u, 0x42Fu, 0xC00u}) {
        uint8_t r = 7, g = 8, b = 9;
        // Types the converter does not know leave all three outputs as they were.
        tovCopyupGetRGB(type, 0xFFFFFFFF, &r, &g, &b);
        EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{7, 8, 9})) << std::hex << type;
    }
}

// Every component value survives a trip through each type with its low bits cut to the field
// width, and the fields do not leak into one another.
TEST(PixelConvert, RoundTripKeepsTheHighBitsOfEachComponent) {
    for (uint32_t type : kAllTypes) {
        const uint32_t layout = type & 0xF;
        const int redBits[] = {0, 4, 5, 5, 6, 8, 5, 8};
        const int greenBits[] = {0, 4, 6, 5, 6, 8, 5, 8};
        // 0xFF00 shifted right by the field width and cut to a byte keeps that many top bits; for
        // example, 5 bits gives 0x7F8, cut to 0xF8.
        const uint8_t rMask = uint8_t(0xFF00 >> redBits[layout]);
        const uint8_t gMask = uint8_t(0xFF00 >> greenBits[layout]);
        for (uint32_t v = 0; v < 256; ++v) {
            // Green (v * 7 + 3) & 0xFF visits all 256 values because 7 is odd.
            const uint32_t r = v, g = (v * 7 + 3) & 0xFF, b = 255 - v;
            uint8_t outR = 0, outG = 0, outB = 0;
            tovCopyupGetRGB(type, tovCopyupConvertRGB(type, r, g, b), &outR, &outG, &outB);
            ASSERT_EQ(outR, r & rMask) << std::hex << type << " " << v;
            ASSERT_EQ(outG, g & gMask) << std::hex << type << " " << v;
            // Blue is checked against the red mask because every layout in these tables gives blue
            // the same width as red.
            ASSERT_EQ(outB, b & rMask) << std::hex << type << " " << v;
        }
    }
}

// Pure red and pure blue land in the fields of the type's order, with its fixed bits.
TEST(PixelConvert, RedAndBlueFieldsPerType) {
    struct Case {
        uint32_t type, red, blue;
    } cases[] = {
        {0x421, 0xF00, 0x00F},           {0x821, 0x00F, 0xF00},
        {0x422, 0xF800, 0x001F},         {0x822, 0x001F, 0xF800},
        {0x423, 0xFC00, 0x801F},         {0x823, 0x801F, 0xFC00},
        {0x426, 0xF800, 0x003E},         {0x826, 0x003E, 0xF800},
        {0x435, 0xFFFF0000, 0xFF0000FF}, {0x835, 0xFF0000FF, 0xFFFF0000},
        {0x444, 0xFF03F000, 0xFF00003F}, {0x844, 0xFF00003F, 0xFF03F000},
        {0x445, 0xFFFF0000, 0xFF0000FF}, {0x845, 0xFF0000FF, 0xFFFF0000},
        {0x447, 0xFF0000FF, 0x0000FFFF}, {0x847, 0x0000FFFF, 0xFF0000FF},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tovCopyupConvertRGB(c.type, 255, 0, 0), c.red) << std::hex << c.type;
        EXPECT_EQ(tovCopyupConvertRGB(c.type, 0, 0, 255), c.blue) << std::hex << c.type;
    }
}

// What the generic copy stores for one source pixel: its components in the destination type,
// cut to the destination's bytes.
uint32_t converted(uint32_t srcType, uint32_t pixel, uint32_t dstType) {
    uint8_t r = 0, g = 0, b = 0;
    tovCopyupGetRGB(srcType, pixel, &r, &g, &b);
    const uint32_t bytes = tov::pixel::bytesPerPixel(dstType);
    // Bytes beyond the destination pixel are masked off; 4 bytes is handled separately because
    // shifting by 32 is undefined. For 2 bytes, the mask is 0xFFFF.
    return tovCopyupConvertRGB(dstType, r, g, b) & (bytes == 4 ? ~0u : (1u << 8 * bytes) - 1);
}

// A 3 x 2 source turned each way, read back as source pixel numbers.
TEST(PixelCopyup, DirectionsMapPixels) {
    struct Case {
        int32_t direction;
        uint32_t width, height;
        // For direction 1, the first entry 3 is source (0, 1): the destination's top-left shows
        // the source's bottom-left.
        std::vector<uint32_t> expected; // destination rows, source index y * 3 + x
    } cases[] = {
        {0, 3, 2, {0, 1, 2, 3, 4, 5}},
        {1, 2, 3, {3, 0, 4, 1, 5, 2}},
        {2, 3, 2, {5, 4, 3, 2, 1, 0}},
        {3, 2, 3, {2, 5, 1, 4, 0, 3}},
    };
    // 1093 into 1095 goes through the generic copy; 1058 into 1093 takes the fast path.
    const uint32_t pairs[][2] = {{1093, 1095}, {1058, 1093}, {1058, 2117}, {1077, 1077}};
    for (const auto &pair : pairs) {
        for (const auto &c : cases) {
            // Odd paddings (3 on the source, 5 on the destination) keep pitch and row width apart.
            Surface src(pair[0], 3, 2, 3);
            for (uint32_t i = 0; i < 6; ++i)
                src.set(i % 3, i / 3, tovCopyupConvertRGB(pair[0], i * 40, 255 - i * 40, i * 8));
            Surface dst(pair[1], c.width, c.height, 5);
            ASSERT_EQ(tovDoCopyup(&src.info, &dst.info, c.direction), 0);
            for (uint32_t i = 0; i < 6; ++i) {
                const uint32_t from = c.expected[i];
                EXPECT_EQ(dst.get(i % c.width, i / c.width),
                          converted(pair[0], src.get(from % 3, from / 3), pair[1]))
                    << std::hex << pair[0] << "->" << pair[1] << " direction " << c.direction
                    << " pixel " << i;
            }
        }
    }
}

// The fast paths write exactly what the generic copy writes, at odd sizes and padded pitches,
// and leave the destination's row padding alone.
TEST(PixelCopyup, FastPathMatchesGenericCopy) {
    struct Size {
        uint32_t width, height, srcPad, dstPad;
    } sizes[] = {{1, 1, 0, 0}, {37, 19, 6, 12}, {16, 16, 2, 4}, {33, 17, 0, 8}, {5, 48, 10, 0}};
    for (uint32_t dstType : {1093u, 2117u}) {
        for (int32_t direction = 0; direction < 4; ++direction) {
            for (const auto &size : sizes) {
                Surface src(1058, size.width, size.height, size.srcPad);
                src.randomise(size.width * 131 + direction);
                const bool turned = direction & 1;
                const uint32_t w = turned ? size.height : size.width;
                const uint32_t h = turned ? size.width : size.height;
                // Both destinations start as identical fill-only buffers, so comparing their whole
                // byte vectors also compares the padding.
                Surface fast(dstType, w, h, size.dstPad), generic(dstType, w, h, size.dstPad);
                ASSERT_EQ(tovDoCopyup_platform(&src.info, &fast.info, direction), 0);
                ASSERT_EQ(tovDoCopyupGeneric(&src.info, &generic.info, direction), 0);
                EXPECT_EQ(fast.bytes, generic.bytes) << dstType << " direction " << direction << " "
                                                     << size.width << "x" << size.height;
                // The last row has no padding, hence y + 1 < h.
                for (uint32_t y = 0; y + 1 < h; ++y)
                    for (uint32_t i = 0; i < size.dstPad; ++i)
                        ASSERT_EQ(fast.at(w, y)[i], kFill);
            }
        }
    }
}

TEST(PixelCopyup, FastPathConvertsEvery565Value) {
    Surface src(1058, 256, 256);
    // Every 16-bit value appears once: row v >> 8, column v & 0xFF.
    for (uint32_t v = 0; v < 65536; ++v)
        src.set(v & 0xFF, v >> 8, v);
    for (uint32_t dstType : {1093u, 2117u}) {
        Surface dst(dstType, 256, 256);
        ASSERT_EQ(tovDoCopyup_platform(&src.info, &dst.info, 0), 0);
        for (uint32_t v = 0; v < 65536; ++v) {
            const uint32_t r = v >> 11, g = (v >> 5) & 0x3F, b = v & 0x1F;
            // Each field moves to the top of its byte with its low bits zero; for v = 0xFFFF, 31
            // << 19, 63 << 10 and 31 << 3 give 0xFFF8FCF8. Type 2117 swaps the red and blue
            // places.
            const uint32_t want = dstType == 1093 ? 0xFF000000 | r << 19 | g << 10 | b << 3
                                                  : 0xFF000000 | b << 19 | g << 10 | r << 3;
            ASSERT_EQ(dst.get(v & 0xFF, v >> 8), want) << std::hex << v;
        }
    }
}

TEST(PixelCopyup, FastPathServesOnlyMatchingSizesAndTypes) {
    struct Case {
        uint32_t srcType, srcW, srcH, dstType, dstW, dstH;
        int32_t direction;
        bool served;
    } cases[] = {
        {1058, 320, 480, 1093, 480, 320, 1, true},
        {1058, 320, 480, 1093, 640, 960, 1, false},
        {1058, 320, 480, 1093, 320, 480, 1, false},
        {1058, 320, 480, 2117, 320, 480, 2, true},
        {1058, 320, 480, 2117, 480, 320, 3, true},
        {1058, 320, 480, 1095, 320, 480, 0, false},
        {2082, 320, 480, 1093, 320, 480, 0, false},
        {1058, 320, 0, 1093, 320, 0, 0, true}, // nothing to copy
    };
    for (const auto &c : cases) {
        Surface src(c.srcType, c.srcW, c.srcH), dst(c.dstType, c.dstW, c.dstH);
        EXPECT_EQ(tovDoCopyup_platform(&src.info, &dst.info, c.direction) == 0, c.served)
            << c.srcType << " " << c.srcW << "x" << c.srcH << " -> " << c.dstType << " " << c.dstW
            << "x" << c.dstH << " direction " << c.direction;
    }
}

// A 320 x 480 surface turned a quarter into 960 x 640: each source pixel becomes a 2 x 2 block.
TEST(PixelCopyup, MismatchedSizeIsScaledByTheGenericCopy) {
    Surface src(1058, 320, 480, 4);
    src.randomise(7);
    Surface dst(1093, 960, 640);
    ASSERT_EQ(tovDoCopyup(&src.info, &dst.info, 1), 0);
    for (uint32_t y = 0; y < 640; ++y)
        for (uint32_t x = 0; x < 960; ++x)
            ASSERT_EQ(dst.get(x, y), converted(1058, src.get(y / 2, 479 - x / 2), 1093))
                << x << "," << y;
}

// Which source column each destination column samples, as source pixel numbers.
TEST(PixelCopyup, ScalingSamplesNearestNeighbours) {
    struct Case {
        uint32_t srcWidth, dstWidth;
        std::vector<uint32_t> samples;
    } cases[] = {
        {3, 2, {0, 1}},    {2, 4, {0, 0, 1, 1}},    {4, 2, {0, 2}},
        {5, 3, {0, 1, 3}}, {1, 5, {0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        Surface src(1093, c.srcWidth, 1);
        for (uint32_t x = 0; x < c.srcWidth; ++x)
            src.set(x, 0, 0xFF000000 | x);
        Surface across(1095, c.dstWidth, 1);
        ASSERT_EQ(tovDoCopyup(&src.info, &across.info, 0), 0);
        // The same samples down the rows of a quarter turn.
        Surface down(1095, 1, c.dstWidth);
        ASSERT_EQ(tovDoCopyup(&src.info, &down.info, 3), 0);
        for (uint32_t x = 0; x < c.dstWidth; ++x) {
            EXPECT_EQ(across.get(x, 0), c.samples[x] << 8 | 0xFF)
                << c.srcWidth << "->" << c.dstWidth;
            // A direction-3 turn lists the columns in reverse, so row x shows source column
            // srcWidth - 1 - sample.
            EXPECT_EQ(down.get(0, x), (c.srcWidth - 1 - c.samples[x]) << 8 | 0xFF)
                << c.srcWidth << "->" << c.dstWidth;
        }
    }
}

// A large enlargement rounds its step up far enough to reach past the last source pixel; the
// copy stays on the last one (the buffer ends there, so the sanitizer sees any overrun).
TEST(PixelCopyup, LargeEnlargementStaysInsideTheSource) {
    for (int32_t direction = 0; direction < 4; ++direction) {
        Surface src(1093, 2, 1);
        src.set(0, 0, 0xFF000011);
        src.set(1, 0, 0xFF000022);
        const bool turned = direction & 1;
        // Both 1000 x 3000 and 3000 x 1000 are the 2 x 1 source enlarged to 1500 times its width
        // and 1000 times its height.
        Surface dst(1095, turned ? 1000 : 3000, turned ? 3000 : 1000);
        ASSERT_EQ(tovDoCopyup(&src.info, &dst.info, direction), 0);
        const uint32_t last = turned ? dst.get(0, 2999) : dst.get(2999, 999);
        // The last destination pixel shows the last source pixel (blue 0x22) for directions 0 and
        // 1, and the first (blue 0x11) for the reversing directions 2 and 3.
        EXPECT_EQ(last, direction < 2 ? 0x000022FFu : 0x000011FFu) << direction;
    }
}

TEST(PixelCopyup, SameTypeCopiesRowsAndKeepsPadding) {
    for (uint32_t type : {0x435u, 0x422u, 0x447u}) {
        Surface src(type, 7, 5, 3);
        src.randomise(type);
        // A same-type copy leaves the source bytes unchanged, into both a packed destination and
        // one with a pitch unlike the source's.
        Surface packed(type, 7, 5), padded(type, 7, 5, 9);
        ASSERT_EQ(tovDoCopyup(&src.info, &packed.info, 0), 0);
        ASSERT_EQ(tovDoCopyup(&src.info, &padded.info, 0), 0);
        for (uint32_t y = 0; y < 5; ++y) {
            const size_t row = 7 * tov::pixel::bytesPerPixel(type);
            EXPECT_EQ(std::memcmp(packed.at(0, y), src.at(0, y), row), 0);
            EXPECT_EQ(std::memcmp(padded.at(0, y), src.at(0, y), row), 0);
            // Only rows 0..3 have padding to check.
            if (y < 4) {
                for (uint32_t i = 0; i < 9; ++i)
                    ASSERT_EQ(padded.at(7, y)[i], kFill);
            }
        }
    }
}

// A sub-rectangle copy writes the rectangle's image and nothing else; the inverted copy writes
// everything else; together they are the whole copy.
TEST(PixelCopyup, SubRectanglesPartitionTheWholeCopy) {
    struct Rect {
        int32_t x, y, w, h;
    } rects[] = {{1, 0, 2, 2}, {0, 0, 5, 3},   {4, 2, 1, 1},
                 {2, 1, 3, 2}, {-2, -1, 4, 3}, {3, 1, 10, 10}};
    const uint32_t pairs[][2] = {{1058, 1093}, {1077, 1062}};
    for (const auto &pair : pairs) {
        for (int32_t direction = 0; direction < 4; ++direction) {
            const bool turned = direction & 1;
            Surface src(pair[0], 5, 3, 2);
            src.randomise(direction);
            Surface whole(pair[1], turned ? 3 : 5, turned ? 5 : 3, 4);
            ASSERT_EQ(tovDoCopyup(&src.info, &whole.info, direction), 0);
            for (const auto &r : rects) {
                Surface inside = Surface(pair[1], whole.info.width, whole.info.height, 4);
                // The copy's info still points at inside's bytes, so the next line points it at
                // its own buffer.
                Surface outside = inside;
                outside.info.pixels = outside.bytes.data();
                ASSERT_EQ(
                    tovDoCopyupSubRect(&src.info, &inside.info, direction, r.x, r.y, r.w, r.h), 0);
                ASSERT_EQ(tovDoCopyupSubRectInvert(&src.info, &outside.info, direction, r.x, r.y,
                                                   r.w, r.h),
                          0);
                for (uint32_t y = 0; y < whole.info.height; ++y) {
                    for (uint32_t x = 0; x < whole.info.width; ++x) {
                        // The source pixel this destination pixel shows.
                        const uint32_t sx = direction == 0   ? x
                                            : direction == 1 ? y
                                            : direction == 2 ? 4 - x
                                                             : 4 - y;
                        const uint32_t sy = direction == 0   ? y
                                            : direction == 1 ? 2 - x
                                            : direction == 2 ? 2 - y
                                                             : x;
                        const bool inRect = int32_t(sx) >= r.x && int32_t(sx) < r.x + r.w &&
                                            int32_t(sy) >= r.y && int32_t(sy) < r.y + r.h;
                        // Each pixel must come from exactly one of the two copies and stay at fill
                        // in the other.
                        Surface &written = inRect ? inside : outside;
                        Surface &untouched = inRect ? outside : inside;
                        ASSERT_EQ(std::memcmp(written.at(x, y), whole.at(x, y),
                                              tov::pixel::bytesPerPixel(pair[1])),
                                  0)
                            << pair[0] << " direction " << direction << " rect " << r.x << ","
                            << r.y << " at " << x << "," << y;
                        for (uint32_t i = 0; i < tov::pixel::bytesPerPixel(pair[1]); ++i)
                            ASSERT_EQ(untouched.at(x, y)[i], kFill);
                    }
                }
            }
        }
    }
}

TEST(PixelCopyup, SubRectWithXMinusOneCopiesTheWholeSurface) {
    Surface src(1058, 4, 3), whole(1093, 3, 4), viaRect(1093, 3, 4);
    src.randomise(3);
    ASSERT_EQ(tovDoCopyup(&src.info, &whole.info, 1), 0);
    // An x of -1 selects the whole surface, whatever the other three values.
    ASSERT_EQ(tovDoCopyupSubRect(&src.info, &viaRect.info, 1, -1, 0, 0, 0), 0);
    EXPECT_EQ(whole.bytes, viaRect.bytes);
}

// Descriptions that would take a copy outside a buffer are refused and nothing is written;
// empty ones copy nothing.
TEST(PixelCopyup, RefusesSurfacesOutsideTheirBuffers) {
    struct Case {
        const char *what;
        tovSurfaceInfo src, dst;
        int32_t direction;
        int32_t result;
        // The result of a 1 x 1 rectangle differs from the whole copy for the empty destination,
        // which cannot hold even one pixel.
        int32_t rectResult; // of a 1 x 1 rectangle at (0, 0)
    };
    // Static, so that the capture-less lambdas below can use them; 256 bytes each.
    static uint8_t srcBytes[64 * 4], dstBytes[64 * 4];
    auto s = [](uint32_t w, uint32_t h, int32_t pitch, uint32_t type) {
        return tovSurfaceInfo{w, h, pitch, type, srcBytes};
    };
    auto d = [](uint32_t w, uint32_t h, int32_t pitch, uint32_t type) {
        return tovSurfaceInfo{w, h, pitch, type, dstBytes};
    };
    const Case cases[] = {
        {"source pitch shorter than a row", s(8, 2, 15, 1058), d(8, 2, 32, 1093), 0, kCopyupRefused,
         kCopyupRefused},
        {"destination pitch shorter than a row", s(8, 2, 16, 1058), d(8, 2, 31, 1093), 0,
         kCopyupRefused, kCopyupRefused},
        {"same-type copy with short pitch", s(8, 2, 16, 1058), d(8, 2, 15, 1058), 0, kCopyupRefused,
         kCopyupRefused},
        {"negative pitch", s(8, 2, -16, 1058), d(8, 2, 32, 1093), 0, kCopyupRefused,
         kCopyupRefused},
        {"no bytes per pixel", s(8, 2, 16, 0x402), d(8, 2, 32, 1093), 0, kCopyupRefused,
         kCopyupRefused},
        {"seven bytes per pixel", s(8, 2, 16, 1058), d(4, 2, 32, 0x475), 0, kCopyupRefused,
         kCopyupRefused},
        {"no pixels",
         {8, 2, 16, 1058, nullptr},
         d(8, 2, 32, 1093),
         0,
         kCopyupRefused,
         kCopyupRefused},
        {"direction 4", s(8, 2, 16, 1058), d(8, 2, 32, 1093), 4, kCopyupRefused, kCopyupRefused},
        {"direction -1", s(8, 2, 16, 1058), d(8, 2, 32, 1093), -1, kCopyupRefused, kCopyupRefused},
        {"height beyond int32", s(8, 0x80000000u, 16, 1058), d(8, 2, 32, 1093), 0, kCopyupRefused,
         kCopyupRefused},
        {"empty destination", s(8, 2, 16, 1058), d(0, 0, 0, 1093), 0, 0, kCopyupRefused},
        {"empty source", s(0, 2, 0, 1093), d(8, 2, 32, 1095), 0, 0, 0},
        {"empty source turned", s(8, 0, 16, 1093), d(8, 2, 32, 1095), 1, 0, 0},
    };
    for (const auto &c : cases) {
        // Refilled for each case, so the check below sees writes from this case only.
        std::memset(dstBytes, kFill, sizeof dstBytes);
        EXPECT_EQ(tovDoCopyup(&c.src, &c.dst, c.direction), c.result) << c.what;
        EXPECT_EQ(tovDoCopyupSubRect(&c.src, &c.dst, c.direction, 0, 0, 1, 1), c.rectResult)
            << c.what;
        for (uint8_t b : dstBytes)
            ASSERT_EQ(b, kFill) << c.what;
    }
}

TEST(PixelCopyup, SubRectRefusesADestinationTooSmallForTheRectangle) {
    Surface src(1058, 8, 6), dst(1093, 4, 4);
    // A 3-wide rectangle at x 2 ends at 5 and does not fit 4 columns.
    EXPECT_EQ(tovDoCopyupSubRect(&src.info, &dst.info, 0, 2, 2, 3, 1), kCopyupRefused);
    EXPECT_EQ(tovDoCopyupSubRect(&src.info, &dst.info, 1, 0, 0, 2, 2), kCopyupRefused);
    // The inverse of the whole 4 x 4 rectangle still covers the rest of the 8 x 6 source, which
    // does not fit.
    EXPECT_EQ(tovDoCopyupSubRectInvert(&src.info, &dst.info, 0, 0, 0, 4, 4), kCopyupRefused);
    for (uint8_t b : dst.bytes)
        ASSERT_EQ(b, kFill);
    // A rectangle that does fit is copied unscaled.
    EXPECT_EQ(tovDoCopyupSubRect(&src.info, &dst.info, 0, 1, 1, 3, 3), 0);
    EXPECT_EQ(dst.get(1, 1), converted(1058, src.get(1, 1), 1093));
    // All four bytes are still fill, since (0, 0) lies outside the rectangle.
    EXPECT_EQ(dst.get(0, 0), 0xA5A5A5A5u);
}

TEST(PixelCopyup, EmptyRectanglesCopyNothing) {
    Surface src(1058, 4, 4), dst(1093, 4, 4);
    // Zero width or height, a negative width, an origin past the 4-wide source, and a rectangle
    // ending at y -4 are each accepted as empty.
    for (auto r : {std::vector<int32_t>{0, 0, 0, 4},
                   {0, 0, 4, 0},
                   {0, 0, -3, 2},
                   {5, 0, 2, 2},
                   {0, -9, 2, 5}}) {
        EXPECT_EQ(tovDoCopyupSubRect(&src.info, &dst.info, 0, r[0], r[1], r[2], r[3]), 0);
    }
    for (uint8_t b : dst.bytes)
        ASSERT_EQ(b, kFill);
}

} // namespace
