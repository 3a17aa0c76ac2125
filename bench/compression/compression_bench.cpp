// The Compression module's zlib path against zlib's own calls on the same data, the two run in
// turn: the one-shot call into a caller's buffer (beside uncompress), and a stream read in 4 KB
// pieces (beside inflate).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "compression/compression.h"
#include "paired.h"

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

// The module started for the row's length.
struct Module {
    Module() { tovCompressionInit(); }
    ~Module() { tovCompressionTerminate(); }
};

// The one-shot call into a caller's buffer, by the module and by zlib's uncompress, in turn
// (bench/paired). Reported: megabytes of output a second (tov_MBps, zlib_MBps) and the module's
// time over zlib's (tov_over_zlib).
void BM_OneShotPairedTovVsZlib(benchmark::State &state) {
    Module module;
    const std::vector<uint8_t> &input = compressed();
    std::vector<uint8_t> output(kDataSize);
    tov::bench::compareInTurn(
        state, kDataSize,
        {{"tov",
          [&] {
              void *destination = output.data();
              uint32_t length = kDataSize;
              if (tovCompressionDecomp(input.data(), static_cast<uint32_t>(input.size()),
                                       &destination, &length,
                                       TOV_COMPRESSION_DETECT) != TOV_RESULT_SUCCESS ||
                  length != kDataSize)
                  state.SkipWithError("the module's one-shot call failed");
          }},
         {"zlib",
          [&] {
              uLongf size = output.size();
              if (uncompress(output.data(), &size, input.data(), input.size()) != Z_OK ||
                  size != kDataSize)
                  state.SkipWithError("uncompress failed");
          }}},
        tov::bench::Per::Byte);
}
BENCHMARK(BM_OneShotPairedTovVsZlib);

// A stream read in 4 KB pieces by the module, whose read callback hands it the compressed data,
// and the same with zlib's inflate, its input copied in as the module takes it (2 KB at a time),
// in turn (bench/paired). Reported: megabytes of output a second (tov_MBps, zlib_MBps) and the
// module's time over zlib's (tov_over_zlib).
void BM_StreamIn4KReadsPairedTovVsZlib(benchmark::State &state) {
    Module module;
    const std::vector<uint8_t> &input = compressed();
    std::vector<uint8_t> piece(4096);
    std::vector<uint8_t> inputPiece(tov::compression::kZlibInputSize);
    auto finished = [&](size_t made) {
        if (made != kDataSize)
            state.SkipWithError("the stream ended early");
    };
    tov::bench::compareInTurn(
        state, kDataSize,
        {{"tov",
          [&] {
              Source source = {&input, 0};
              int32_t handle =
                  tovCompressionDecompInit(TOV_COMPRESSION_DETECT, readSource, &source);
              size_t made = 0;
              uint32_t length;
              do {
                  length = static_cast<uint32_t>(piece.size());
                  if (tovCompressionDecompRead(handle, piece.data(), &length) != TOV_RESULT_SUCCESS)
                      break;
                  made += length;
              } while (length > 0);
              tovCompressionDecompFinal(handle);
              finished(made);
          }},
         {"zlib",
          [&] {
              z_stream z = {};
              inflateInit(&z);
              size_t at = 0, made = 0;
              int status = Z_OK;
              while (status == Z_OK) {
                  if (z.avail_in == 0 && at < input.size()) {
                      const size_t count = std::min(inputPiece.size(), input.size() - at);
                      std::copy_n(input.data() + at, count, inputPiece.data());
                      at += count;
                      z.next_in = inputPiece.data();
                      z.avail_in = static_cast<uInt>(count);
                  }
                  z.next_out = piece.data();
                  z.avail_out = static_cast<uInt>(piece.size());
                  status = inflate(&z, Z_NO_FLUSH);
                  made += piece.size() - z.avail_out;
              }
              inflateEnd(&z);
              finished(status == Z_STREAM_END ? made : 0);
          }}},
        tov::bench::Per::Byte);
}
BENCHMARK(BM_StreamIn4KReadsPairedTovVsZlib);

} // namespace
