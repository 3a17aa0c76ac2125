// The once-per-frame copies of a 640 x 1136 screen: the 5:6:5 game surface into 32-bit screen
// memory (unturned and turned), and the same-type copy, against a plain loop and memcpy, each
// comparison run in turn.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "paired.h"
#include "pixel/pixel.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 1136;

struct Frame {
    std::vector<uint8_t> bytes;
    tovSurfaceInfo info;
    Frame(uint32_t type, uint32_t width, uint32_t height) {
        const uint32_t pitch = width * tov::pixel::bytesPerPixel(type);
        bytes.assign(size_t(pitch) * height, 0);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 2654435761u >> 13);
        info = {width, height, int32_t(pitch), type, bytes.data()};
    }
};

inline uint32_t widen565(uint16_t p) {
    return 0xFF000000u | uint32_t(p >> 11) << 19 | uint32_t(p >> 5 & 0x3F) << 10 |
           uint32_t(p & 0x1F) << 3;
}

using Copy = int32_t (*)(const tovSurfaceInfo *, const tovSurfaceInfo *, int32_t);

// The copy-up of the whole frame; direction 1 or 3 turns it, so the destination is turned too.
struct Copyup {
    Frame src, dst;
    int32_t direction;
    std::vector<uint8_t> expected; // the destination a copy should leave, pixel by pixel
    int32_t result = 0;            // what the last copy-up returned
    Copyup(uint32_t srcType, uint32_t dstType, int32_t direction)
        : src(srcType, kWidth, kHeight),
          dst(dstType, direction & 1 ? kHeight : kWidth, direction & 1 ? kWidth : kHeight),
          direction(direction), expected(dst.bytes.size()) {
        const uint32_t srcBytes = tov::pixel::bytesPerPixel(srcType);
        const uint32_t dstBytes = tov::pixel::bytesPerPixel(dstType);
        for (uint32_t y = 0; y < dst.info.height; ++y)
            for (uint32_t x = 0; x < dst.info.width; ++x) {
                // The source pixel that the turn brings to (x, y).
                const uint32_t sx = direction == 0   ? x
                                    : direction == 1 ? y
                                    : direction == 2 ? kWidth - 1 - x
                                                     : kWidth - 1 - y;
                const uint32_t sy = direction == 0   ? y
                                    : direction == 1 ? kHeight - 1 - x
                                    : direction == 2 ? kHeight - 1 - y
                                                     : x;
                uint32_t pixel = 0;
                std::memcpy(&pixel, &src.bytes[(size_t(sy) * kWidth + sx) * srcBytes], srcBytes);
                uint8_t r = 0, g = 0, b = 0;
                tovCopyupGetRGB(srcType, pixel, &r, &g, &b);
                pixel = srcType == dstType ? pixel : tovCopyupConvertRGB(dstType, r, g, b);
                std::memcpy(&expected[(size_t(y) * dst.info.width + x) * dstBytes], &pixel,
                            dstBytes);
            }
    }
    std::function<void()> by(Copy copy) {
        return [this, copy] {
            result = copy(&src.info, &dst.info, direction);
            benchmark::ClobberMemory();
        };
    }
    // What is wrong with the copy just made, empty when nothing; the destination is then
    // cleared, so that the next side checked starts from nothing of it.
    std::string check(bool copyup) {
        std::string wrong;
        if (copyup && result != 0)
            wrong = "the copy-up returned " + std::to_string(result);
        else if (dst.bytes != expected)
            wrong = "the destination is not the frame expected";
        std::fill(dst.bytes.begin(), dst.bytes.end(), 0);
        return wrong;
    }
    // A side of a comparison: a copy by the copy-up, or a plain one.
    tov::bench::Side side(const char *name, Copy copy) {
        return {.name = name, .work = by(copy), .check = [this] { return check(true); }};
    }
    tov::bench::Side side(const char *name, std::function<void()> plain) {
        return {.name = name, .work = std::move(plain), .check = [this] { return check(false); }};
    }
    const uint16_t *src565() const { return reinterpret_cast<const uint16_t *>(src.bytes.data()); }
    uint32_t *dst8888() { return reinterpret_cast<uint32_t *>(dst.bytes.data()); }
};

// The sides of a comparison in turn (bench/paired), one frame a turn each. Reported: megabytes
// of the destination a second (<side>_MBps) and each side's time over the last one's.
void compareCopies(benchmark::State &state, const Copyup &frame,
                   const std::vector<tov::bench::Side> &sides) {
    tov::bench::compareInTurn(state, static_cast<double>(frame.dst.bytes.size()), sides,
                              tov::bench::Per::Byte);
}

// A copy-up alone (one side), of a direction no plain loop is written for.
void turned(benchmark::State &state, int32_t direction) {
    Copyup frame(1058, 1093, direction);
    compareCopies(state, frame, {frame.side("copyup", tovDoCopyup)});
}

// The 5:6:5 copy-up turned by direction, by the copy-up, by its generic path and by a plain
// per-pixel loop turned likewise.
void copyupVsGenericVsPlainLoop(benchmark::State &state, int32_t direction,
                                void (*plainLoop)(const uint16_t *, uint32_t *)) {
    Copyup frame(1058, 1093, direction);
    compareCopies(state, frame,
                  {frame.side("copyup", tovDoCopyup), frame.side("generic", tovDoCopyupGeneric),
                   frame.side("plain_loop", [&] {
                       plainLoop(frame.src565(), frame.dst8888());
                       benchmark::ClobberMemory();
                   })});
}

void BM_565To8888PairedCopyupVsGenericVsPlainLoop(benchmark::State &state) {
    copyupVsGenericVsPlainLoop(state, 0, [](const uint16_t *s, uint32_t *d) {
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
            d[i] = widen565(s[i]);
    });
}

void BM_565To8888Rotate90PairedCopyupVsGenericVsPlainLoop(benchmark::State &state) {
    copyupVsGenericVsPlainLoop(state, 1, [](const uint16_t *s, uint32_t *d) {
        for (uint32_t y = 0; y < kWidth; ++y)
            for (uint32_t x = 0; x < kHeight; ++x)
                d[size_t(y) * kHeight + x] = widen565(s[size_t(kHeight - 1 - x) * kWidth + y]);
    });
}

void BM_565To8888_Rotate180_Copyup(benchmark::State &state) {
    turned(state, 2);
}
void BM_565To8888_Rotate270_Copyup(benchmark::State &state) {
    turned(state, 3);
}

// The same-type copy, by the copy-up and by memcpy.
void BM_8888SameTypePairedCopyupVsMemcpy(benchmark::State &state) {
    Copyup frame(1093, 1093, 0);
    compareCopies(state, frame, {frame.side("copyup", tovDoCopyup), frame.side("memcpy", [&] {
                                     std::memcpy(frame.dst.bytes.data(), frame.src.bytes.data(),
                                                 frame.dst.bytes.size());
                                     benchmark::ClobberMemory();
                                 })});
}

} // namespace

BENCHMARK(BM_565To8888PairedCopyupVsGenericVsPlainLoop);
BENCHMARK(BM_565To8888Rotate90PairedCopyupVsGenericVsPlainLoop);
BENCHMARK(BM_565To8888_Rotate180_Copyup);
BENCHMARK(BM_565To8888_Rotate270_Copyup);
BENCHMARK(BM_8888SameTypePairedCopyupVsMemcpy);
