// Shared by the compression tests: a thread with a device record and the module started, input
// fed through a read callback, and compressed fixtures made at test time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "compression/compression.h"
#include "error/error.h"

namespace tov::compression::test {

using Bytes = std::vector<uint8_t>;
using Error = std::pair<int32_t, int32_t>; // code, priority
inline const Error kNoError{0, 0};

class CompressionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(tovDeviceInitTLS(), 0);
        tovErrorEnable();
        ASSERT_EQ(tovCompressionInit(), 0);
    }
    void TearDown() override {
        tovCompressionTerminate();
        tovDeviceTermTLS();
    }
    // The module's recorded (code, priority); the slot is emptied.
    static Error takeError() {
        tovErrorSlot &slot = tovDeviceGetTLSRecord()->errors[TOV_DEVICE_ID_COMPRESSION];
        Error error{slot.code, slot.priority};
        slot = {};
        return error;
    }
};

// Input served to a stream's read callback. Each answer is the bytes asked for while they last;
// the answer can be replaced to imitate a misbehaving callback.
struct Feed {
    Bytes data;
    size_t at = 0;
    std::vector<uint32_t> requests; // the size of every request
    int32_t forcedAnswer = 0;       // used instead of the real count when not 0

    explicit Feed(Bytes bytes) : data(std::move(bytes)) {}

    static int32_t read(tovCompressionReadRequest *request, void *userData) {
        auto *feed = static_cast<Feed *>(userData);
        feed->requests.push_back(request->size);
        size_t count = std::min<size_t>(request->size, feed->data.size() - feed->at);
        std::copy_n(feed->data.begin() + static_cast<ptrdiff_t>(feed->at), count,
                    static_cast<uint8_t *>(request->destination));
        feed->at += count;
        return feed->forcedAnswer ? feed->forcedAnswer : static_cast<int32_t>(count);
    }
    int32_t open(tovCompressionAlgorithms algorithm = TOV_COMPRESSION_DETECT) {
        return tovCompressionDecompInit(algorithm, read, this);
    }
};

// What reading a stream to its end gave: the bytes, and the result and error of the read that
// stopped it (0 and no error when it ended with a read of 0 bytes).
struct Drained {
    Bytes bytes;
    tovResult result = TOV_RESULT_SUCCESS;
    Error error = kNoError;
};

// Reads with `chunk`-byte requests until a read delivers nothing or fails.
inline Drained drain(int32_t handle, uint32_t chunk) {
    Drained out;
    Bytes buffer(chunk);
    for (;;) {
        uint32_t length = chunk;
        out.result = tovCompressionDecompRead(handle, buffer.data(), &length);
        if (out.result != TOV_RESULT_SUCCESS) {
            tovErrorSlot &slot = tovDeviceGetTLSRecord()->errors[TOV_DEVICE_ID_COMPRESSION];
            out.error = {slot.code, slot.priority};
            slot = {};
            EXPECT_EQ(length, 0u);
            return out;
        }
        EXPECT_LE(length, chunk);
        if (length == 0)
            return out;
        out.bytes.insert(out.bytes.end(), buffer.begin(), buffer.begin() + length);
    }
}

// ---- Data and fixtures.

// Text that compresses well.
Bytes text(size_t size);
// Bytes that hardly compress (a fixed pseudo-random sequence).
Bytes noise(size_t size);

Bytes zlibCompress(const Bytes &data);
// Raw deflate data, without header or trailer.
Bytes deflateRaw(const Bytes &data);

// A gzip member with the given flag byte; the optional fields it flags are filled in.
struct GzipFields {
    uint8_t flags = 0;
    Bytes extra;
    std::string name;
    std::string comment;
};
Bytes gzipCompress(const Bytes &data, const GzipFields &fields = {});

// An LZMA stream with the 13-byte header; the size field holds the data's size unless sizeField
// is given.
struct LzmaOptions {
    bool endMark = false;
    bool setSize = false;
    uint64_t sizeField = 0;
    uint32_t dictionary = 1 << 16;
};
Bytes lzmaCompress(const Bytes &data, const LzmaOptions &options = {});

} // namespace tov::compression::test
