// libFuzzer target for gzip streams: the first byte picks the read size, the rest is the stream,
// read to its end. Whenever the stream starts with a whole gzip header of the form the module
// reads, its verdict and its bytes must be zlib's own for the first member: a changed body or
// trailer is never delivered as good data, and a well-formed member is never refused.
#include <zlib.h>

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
constexpr uint8_t kFlagHeaderCheck = 0x02, kFlagExtra = 0x04, kFlagName = 0x08,
                  kFlagComment = 0x10, kFlagsReserved = 0xE0;

// Whether the data starts with a gzip header the module reads as one (inside its first 2 KB
// input block) and without a header check value, which zlib checks and the module skips.
bool plainHeader(const uint8_t *data, size_t size) {
    if (size > tov::compression::kZlibInputSize)
        size = tov::compression::kZlibInputSize;
    if (size < 10 || data[0] != 0x1F || data[1] != 0x8B || data[2] != 8 ||
        (data[3] & (kFlagsReserved | kFlagHeaderCheck)))
        return false;
    const uint8_t flags = data[3];
    size_t at = 10;
    if (flags & kFlagExtra) {
        if (at + 2 > size)
            return false;
        at += 2 + (data[at] | static_cast<size_t>(data[at + 1]) << 8);
    }
    for (uint8_t text : {kFlagName, kFlagComment}) {
        if (!(flags & text))
            continue;
        while (at < size && data[at] != 0)
            ++at;
        ++at;
    }
    return at <= size;
}

// zlib's reading of the first member; false when it refuses it or it gives too much.
bool zlibMember(const uint8_t *data, size_t size, Bytes *out) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        std::abort();
    z.next_in = const_cast<Bytes::value_type *>(data);
    z.avail_in = static_cast<uInt>(size);
    uint8_t block[4096];
    int status;
    do {
        z.next_out = block;
        z.avail_out = sizeof block;
        status = inflate(&z, Z_NO_FLUSH);
        out->insert(out->end(), block, block + (sizeof block - z.avail_out));
    } while (status == Z_OK && out->size() <= kMostOutput);
    inflateEnd(&z);
    return status == Z_STREAM_END && out->size() <= kMostOutput;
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

    if (plainHeader(data, size) && ours.size() <= kMostOutput) {
        Bytes theirs;
        const bool zlibAccepted = zlibMember(data, size, &theirs);
        if (theirs.size() <= kMostOutput && (accepted != zlibAccepted || (accepted && ours != theirs)))
            std::abort();
    }
    return 0;
}
