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

const std::vector<uint8_t> &data() {
    static const std::vector<uint8_t> bytes = makeData();
    return bytes;
}

const std::vector<uint8_t> &compressed() {
    static const std::vector<uint8_t> bytes = [] {
        const std::vector<uint8_t> &data = ::data();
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

// What is wrong with what a side made: made bytes in total, the last of them at end (empty when
// nothing). A side's whole output is compared once, its last piece in every stream.
std::string wrongOutput(size_t made, const uint8_t *end) {
    if (made != kDataSize)
        return std::to_string(made) + " bytes made, not " + std::to_string(kDataSize);
    return std::equal(end - kDataSize, end, data().begin()) ? std::string()
                                                            : std::string("other bytes made");
}

// The module started for the row's length.
struct Module {
    Module() { tovCompressionInit(); }
    ~Module() { tovCompressionTerminate(); }
};

// The one-shot call into a caller's buffer, by the module and by zlib's uncompress, in turn
// (bench/paired); each side's output is checked once to be the data. Reported: megabytes of
// output a second (tov_MBps, zlib_MBps) and the module's time over zlib's (tov_over_zlib).
void BM_OneShotPairedTovVsZlib(benchmark::State &state) {
    Module module;
    const std::vector<uint8_t> &input = compressed();
    std::vector<uint8_t> output(kDataSize);
    size_t made = 0;
    auto check = [&] { return wrongOutput(made, output.data() + made); };
    tov::bench::compareInTurn(
        state, kDataSize,
        {{.name = "tov",
          .work =
              [&] {
                  void *destination = output.data();
                  uint32_t length = kDataSize;
                  made = tovCompressionDecomp(input.data(), static_cast<uint32_t>(input.size()),
                                              &destination, &length,
                                              TOV_COMPRESSION_DETECT) == TOV_RESULT_SUCCESS &&
                                 destination == output.data()
                             ? length
                             : 0;
              },
          .before = [&] { std::fill(output.begin(), output.end(), 0); },
          .check = check},
         {.name = "zlib",
          .work =
              [&] {
                  uLongf size = output.size();
                  made = uncompress(output.data(), &size, input.data(), input.size()) == Z_OK ? size
                                                                                              : 0;
              },
          .before = [&] { std::fill(output.begin(), output.end(), 0); },
          .check = check}},
        tov::bench::Per::Byte);
}
BENCHMARK(BM_OneShotPairedTovVsZlib);

// A stream read in 4 KB pieces by the module, whose read callback hands it the compressed data,
// and the same with zlib's inflate, its input copied in as the module takes it (2 KB at a time),
// in turn (bench/paired). Each side's stream is checked once: every piece read is the data's
// next bytes. Reported: megabytes of output a second (tov_MBps, zlib_MBps) and the module's time
// over zlib's (tov_over_zlib).
void BM_StreamIn4KReadsPairedTovVsZlib(benchmark::State &state) {
    Module module;
    const std::vector<uint8_t> &input = compressed();
    std::vector<uint8_t> piece(4096);
    std::vector<uint8_t> inputPiece(tov::compression::kZlibInputSize);
    // The bytes a turn made and whether its stream ended as it should; in each side's first
    // turn, the one its check follows, the pieces themselves too.
    size_t made = 0;
    bool ended = false, keep = false;
    std::vector<uint8_t> whole;
    auto take = [&](size_t length) {
        if (keep)
            whole.insert(whole.end(), piece.data(), piece.data() + length);
        made += length;
    };
    tov::bench::Side sides[2] = {
        {.name = "tov",
         .work =
             [&] {
                 Source source = {&input, 0};
                 int32_t handle =
                     tovCompressionDecompInit(TOV_COMPRESSION_DETECT, readSource, &source);
                 uint32_t length;
                 ended = false;
                 do {
                     length = static_cast<uint32_t>(piece.size());
                     if (tovCompressionDecompRead(handle, piece.data(), &length) !=
                         TOV_RESULT_SUCCESS)
                         break;
                     take(length);
                     ended = length == 0;
                 } while (length > 0);
                 tovCompressionDecompFinal(handle);
             }},
        {.name = "zlib", .work = [&] {
             z_stream z = {};
             inflateInit(&z);
             size_t at = 0;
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
                 take(piece.size() - z.avail_out);
             }
             inflateEnd(&z);
             ended = status == Z_STREAM_END;
         }}};
    bool checked[2] = {};
    for (size_t k = 0; k < 2; ++k) {
        sides[k].before = [&, k] {
            made = 0;
            keep = !checked[k];
        };
        sides[k].check = [&, k] {
            checked[k] = true;
            keep = false;
            std::string wrong = ended ? wrongOutput(made, whole.data() + whole.size())
                                      : std::string("the stream did not end");
            std::vector<uint8_t>().swap(whole);
            return wrong;
        };
    }
    tov::bench::compareInTurn(state, kDataSize, {sides[0], sides[1]}, tov::bench::Per::Byte);
}
BENCHMARK(BM_StreamIn4KReadsPairedTovVsZlib);

} // namespace
