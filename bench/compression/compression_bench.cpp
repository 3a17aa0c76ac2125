// The Compression module's zlib path against zlib's own one-call uncompress, on the same data:
// the one-shot call into a caller's buffer, and a stream read in 4 KB pieces.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "compression/compression.h"

namespace {

constexpr size_t kDataSize = 1 << 20;

std::vector<uint8_t> makeData() {
    static const char kWords[] = "the quick brown fox jumps over the lazy dog; ";
    std::vector<uint8_t> data(kDataSize);
    uint32_t state = 1;
    for (size_t i = 0; i < data.size(); ++i) {
        state = state * 1103515245u + 12345u;
        // Mostly text, with some noise so that the data is not trivially repetitive.
        data[i] = (state >> 28) == 0 ? static_cast<uint8_t>(state >> 16)
                                     : static_cast<uint8_t>(kWords[(i * 7 + i / 45) % 45]);
    }
    return data;
}

const std::vector<uint8_t> &compressed() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> data = makeData();
        uLongf size = compressBound(data.size());
        std::vector<uint8_t> out(size);
        compress2(out.data(), &size, data.data(), data.size(), 6);
        out.resize(size);
        return out;
    }();
    return bytes;
}

struct Source {
    const std::vector<uint8_t> *bytes;
    size_t at;
};

int32_t readSource(tovCompressionReadRequest *request, void *userData) {
    auto *source = static_cast<Source *>(userData);
    size_t count = std::min<size_t>(request->size, source->bytes->size() - source->at);
    std::copy_n(source->bytes->data() + source->at, count,
                static_cast<uint8_t *>(request->destination));
    source->at += count;
    return static_cast<int32_t>(count);
}

void BM_ZlibUncompress(benchmark::State &state) {
    const std::vector<uint8_t> &input = compressed();
    std::vector<uint8_t> output(kDataSize);
    for (auto _ : state) {
        uLongf size = output.size();
        benchmark::DoNotOptimize(uncompress(output.data(), &size, input.data(), input.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
}
BENCHMARK(BM_ZlibUncompress);

void BM_OneShotIntoBuffer(benchmark::State &state) {
    tovCompressionInit();
    const std::vector<uint8_t> &input = compressed();
    std::vector<uint8_t> output(kDataSize);
    for (auto _ : state) {
        void *destination = output.data();
        uint32_t length = kDataSize;
        benchmark::DoNotOptimize(
            tovCompressionDecomp(input.data(), static_cast<uint32_t>(input.size()), &destination,
                                 &length, TOV_COMPRESSION_DETECT));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
    tovCompressionTerminate();
}
BENCHMARK(BM_OneShotIntoBuffer);

void BM_StreamIn4KReads(benchmark::State &state) {
    tovCompressionInit();
    const std::vector<uint8_t> &input = compressed();
    std::vector<uint8_t> piece(4096);
    for (auto _ : state) {
        Source source = {&input, 0};
        int32_t handle = tovCompressionDecompInit(TOV_COMPRESSION_DETECT, readSource, &source);
        uint32_t length;
        do {
            length = static_cast<uint32_t>(piece.size());
        } while (tovCompressionDecompRead(handle, piece.data(), &length) == TOV_RESULT_SUCCESS &&
                 length > 0);
        tovCompressionDecompFinal(handle);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
    tovCompressionTerminate();
}
BENCHMARK(BM_StreamIn4KReads);

} // namespace
