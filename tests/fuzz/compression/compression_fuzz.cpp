// Fuzz target for the decompression streams: the first byte picks the read size, the rest is the
// stream, fed through a read callback in pieces; then the same bytes through the one-shot call
// into a fixed buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compression/compression.h"
#include "device/device_tls.h"
#include "error/error.h"
#include "fuzz_input.h"

namespace {

using tov::compression::fuzz::feed;
using tov::compression::fuzz::Input;

// Bounds the work per input: LZMA data can ask for far more output than it holds.
constexpr uint32_t kMostOutput = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        tovDeviceInitTLS();
        tovErrorEnable(); // so that the error paths record
        return true;
    }();
    (void)ready;
    if (size < 1)
        return 0;
    static const uint32_t kReadSizes[] = {1, 2, 7, 13, 100, 2047, 2049, 65536};
    uint32_t readSize = kReadSizes[data[0] % 8];
    auto algorithm = static_cast<tovCompressionAlgorithms>(data[0] / 8 % 5);
    ++data;
    --size;

    tovCompressionInit();
    Input input = {data, size, 0};
    int32_t handle = tovCompressionDecompInit(algorithm, feed, &input);
    if (handle != 0) {
        std::vector<uint8_t> buffer(readSize);
        uint32_t total = 0;
        for (;;) {
            uint32_t length = readSize;
            if (tovCompressionDecompRead(handle, buffer.data(), &length) != TOV_RESULT_SUCCESS ||
                length == 0 || length > readSize)
                break;
            total += length;
            if (total > kMostOutput)
                break;
        }
        tovCompressionDecompFinal(handle);
    }

    if (size > 0) {
        static std::vector<uint8_t> output(65536);
        void *destination = output.data();
        uint32_t length = static_cast<uint32_t>(output.size());
        tovCompressionDecomp(data, static_cast<uint32_t>(size), &destination, &length, algorithm);
    }
    tovCompressionGetError();
    tovCompressionTerminate();
    return 0;
}
