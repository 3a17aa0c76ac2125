// The once-per-frame copies of a 640 x 1136 screen: the 5:6:5 game surface into 32-bit screen
// memory (unturned and turned), and the same-type copy, against a plain loop and memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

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

void finish(benchmark::State &state, const Frame &dst) {
    benchmark::DoNotOptimize(dst.bytes.data());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.bytes.size()));
}

// The copy-up of the whole frame; direction 1 turns it, so the destination is turned too.
void copyup(benchmark::State &state, uint32_t srcType, uint32_t dstType, int32_t direction,
            int32_t (*copy)(const tovSurfaceInfo *, const tovSurfaceInfo *, int32_t)) {
    Frame src(srcType, kWidth, kHeight);
    const bool turned = direction & 1;
    Frame dst(dstType, turned ? kHeight : kWidth, turned ? kWidth : kHeight);
    for (auto _ : state) {
        copy(&src.info, &dst.info, direction);
        benchmark::ClobberMemory();
    }
    finish(state, dst);
}

void BM_565To8888_Copyup(benchmark::State &state) {
    copyup(state, 1058, 1093, 0, tovDoCopyup);
}
void BM_565To8888_Generic(benchmark::State &state) {
    copyup(state, 1058, 1093, 0, tovDoCopyupGeneric);
}
void BM_565To8888_Rotate90_Copyup(benchmark::State &state) {
    copyup(state, 1058, 1093, 1, tovDoCopyup);
}
void BM_565To8888_Rotate180_Copyup(benchmark::State &state) {
    copyup(state, 1058, 1093, 2, tovDoCopyup);
}
void BM_565To8888_Rotate270_Copyup(benchmark::State &state) {
    copyup(state, 1058, 1093, 3, tovDoCopyup);
}
void BM_565To8888_Rotate90_Generic(benchmark::State &state) {
    copyup(state, 1058, 1093, 1, tovDoCopyupGeneric);
}
void BM_8888SameType_Copyup(benchmark::State &state) {
    copyup(state, 1093, 1093, 0, tovDoCopyup);
}

// Baselines: a plain per-pixel loop, a plain turned loop, and memcpy.
void BM_565To8888_PlainLoop(benchmark::State &state) {
    Frame src(1058, kWidth, kHeight), dst(1093, kWidth, kHeight);
    for (auto _ : state) {
        const uint16_t *s = reinterpret_cast<const uint16_t *>(src.bytes.data());
        uint32_t *d = reinterpret_cast<uint32_t *>(dst.bytes.data());
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
            d[i] = widen565(s[i]);
        benchmark::ClobberMemory();
    }
    finish(state, dst);
}

void BM_565To8888_Rotate90_PlainLoop(benchmark::State &state) {
    Frame src(1058, kWidth, kHeight), dst(1093, kHeight, kWidth);
    for (auto _ : state) {
        const uint16_t *s = reinterpret_cast<const uint16_t *>(src.bytes.data());
        uint32_t *d = reinterpret_cast<uint32_t *>(dst.bytes.data());
        for (uint32_t y = 0; y < kWidth; ++y)
            for (uint32_t x = 0; x < kHeight; ++x)
                d[size_t(y) * kHeight + x] = widen565(s[size_t(kHeight - 1 - x) * kWidth + y]);
        benchmark::ClobberMemory();
    }
    finish(state, dst);
}

void BM_8888SameType_Memcpy(benchmark::State &state) {
    Frame src(1093, kWidth, kHeight), dst(1093, kWidth, kHeight);
    for (auto _ : state) {
        std::memcpy(dst.bytes.data(), src.bytes.data(), dst.bytes.size());
        benchmark::ClobberMemory();
    }
    finish(state, dst);
}

} // namespace

BENCHMARK(BM_565To8888_Copyup);
BENCHMARK(BM_565To8888_PlainLoop);
BENCHMARK(BM_565To8888_Generic);
BENCHMARK(BM_565To8888_Rotate90_Copyup);
BENCHMARK(BM_565To8888_Rotate180_Copyup);
BENCHMARK(BM_565To8888_Rotate270_Copyup);
BENCHMARK(BM_565To8888_Rotate90_PlainLoop);
BENCHMARK(BM_565To8888_Rotate90_Generic);
BENCHMARK(BM_8888SameType_Copyup);
BENCHMARK(BM_8888SameType_Memcpy);
