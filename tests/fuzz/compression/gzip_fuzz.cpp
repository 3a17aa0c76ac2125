// libFuzzer target for gzip streams: the first byte picks the read size, the rest is the stream,
// read to its end. Its verdict and its bytes must be zlib's own for every member in turn: a
// broken header, a changed body, trailer or anything after a member is never delivered as good
// data, and well-formed members, whatever the length of their headers, are never refused.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "compression/compression.h"
#include "device/device_tls.h"
#include "error/error.h"
#include "fuzz_input.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tov::compression::fuzz::feed;
using tov::compression::fuzz::Input;

// Bounds the work per input: a small stream can inflate to far more.
constexpr size_t kMostOutput = 1 << 20;
// zlib's reading of every member, in order, with what the module allows after the last one:
// the end of the input or zero bytes up to it. False when it refuses the stream or it gives too
// much.
bool zlibMembers(const uint8_t *data, size_t size, Bytes *out) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        std::abort();
    z.next_in = const_cast<Bytes::value_type *>(data);
    z.avail_in = static_cast<uInt>(size);
    uint8_t block[4096];
    bool accepted = false;
    for (;;) {
        int status;
        do {
            z.next_out = block;
            z.avail_out = sizeof block;
            status = inflate(&z, Z_NO_FLUSH);
            out->insert(out->end(), block, block + (sizeof block - z.avail_out));
        } while (status == Z_OK && out->size() <= kMostOutput);
        if (status != Z_STREAM_END || out->size() > kMostOutput)
            break;
        const uint8_t *rest = z.next_in;
        const size_t left = z.avail_in;
        if (left == 0 || std::all_of(rest, rest + left, [](uint8_t byte) { return byte == 0; })) {
            accepted = true;
            break;
        }
        inflateReset(&z);
    }
    inflateEnd(&z);
    return accepted;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        tovDeviceInitTLS();
        tovErrorEnable();
        return true;
    }();
    (void)ready;
    if (size < 1)
        return 0;
    static const uint32_t kReadSizes[] = {1, 3, 8, 100, 2047, 2048, 2049, 65536};
    const uint32_t readSize = kReadSizes[data[0] % 8];
    ++data;
    --size;

    tovCompressionInit();
    Input input = {data, size, 0};
    Bytes ours;
    bool accepted = false;
    if (int32_t handle = tovCompressionDecompInit(TOV_COMPRESSION_GZIP, feed, &input)) {
        Bytes buffer(readSize);
        for (;;) {
            uint32_t length = readSize;
            if (tovCompressionDecompRead(handle, buffer.data(), &length) != TOV_RESULT_SUCCESS)
                break;
            if (length > readSize)
                std::abort();
            if (length == 0) {
                accepted = true;
                break;
            }
            ours.insert(ours.end(), buffer.begin(), buffer.begin() + length);
            if (ours.size() > kMostOutput)
                break;
        }
        tovCompressionDecompFinal(handle);
    }
    tovCompressionGetError();
    tovCompressionTerminate();

    if (ours.size() <= kMostOutput) {
        Bytes theirs;
        const bool zlibAccepted = zlibMembers(data, size, &theirs);
        if (theirs.size() <= kMostOutput &&
            (accepted != zlibAccepted || (accepted && ours != theirs)))
            std::abort();
    }
    return 0;
}
