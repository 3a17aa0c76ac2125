// Compression module, zlib half: inflate of zlib streams, and of gzip streams after the module
// has read their header itself (the body is raw deflate, followed by a trailer that is checked).
#include "compression/compression.h"

#include <algorithm>

#include "memory/memory.h"
#include "qa/qa.h"

namespace tov::compression {

namespace {

constexpr int kZlibWindowBits = MAX_WBITS;
constexpr int kRawWindowBits = -MAX_WBITS;

// Gzip header flags.
constexpr uint8_t kFlagHeaderCheck = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr uint8_t kFlagsReserved = 0xE0;
constexpr uint8_t kMethodDeflate = 8;
// Modification time (4), extra flags (1), operating system (1).
constexpr uint32_t kFixedFields = 6;
// CRC-32 and size of the uncompressed data, each 32 bits, least significant byte first.
constexpr uint32_t kTrailerSize = 8;

// Refills the input buffer: pending header bytes first, then the callback.
void fillInput(tovDecompressionStruct *stream) {
    stream->zlib.next_in = stream->zlibInput;
    stream->zlib.avail_in =
        tovCompressionGetInputFromUser(stream, stream->zlibInput, kZlibInputSize);
}

// Walks a gzip header in a buffer. `at` is the number of bytes examined so far.
struct HeaderReader {
    const uint8_t *bytes;
    uint32_t size;
    uint32_t at = 0;

    bool next(uint8_t &byte) {
        if (at >= size)
            return false;
        byte = bytes[at++];
        return true;
    }
    bool expect(uint8_t wanted) {
        uint8_t byte;
        return next(byte) && byte == wanted;
    }
    bool skip(uint32_t count) {
        uint8_t byte;
        for (uint32_t i = 0; i < count; ++i)
            if (!next(byte))
                return false;
        return true;
    }
    bool skipText() {
        uint8_t byte;
        do {
            if (!next(byte))
                return false;
        } while (byte != 0);
        return true;
    }
};

// Whether the buffer starts with a whole gzip header; reader.at is then its length, and
// otherwise the byte after the last one examined.
bool readGzipHeader(HeaderReader &reader) {
    uint8_t flags;
    if (!reader.expect(0x1F) || !reader.expect(0x8B) || !reader.expect(kMethodDeflate) ||
        !reader.next(flags) || (flags & kFlagsReserved) || !reader.skip(kFixedFields))
        return false;
    if (flags & kFlagExtra) {
        uint8_t low, high;
        if (!reader.next(low) || !reader.next(high) || !reader.skip(low | high << 8))
            return false;
    }
    if ((flags & kFlagName) && !reader.skipText())
        return false;
    if ((flags & kFlagComment) && !reader.skipText())
        return false;
    return !(flags & kFlagHeaderCheck) || reader.skip(2);
}

// Reads the gzip header from the first input block. When it is not a header this module reads
// (or does not fit the block), the stream is decoded as zlib from the byte after the last one
// examined.
void takeGzipHeader(tovDecompressionStruct *stream) {
    fillInput(stream);
    HeaderReader reader{stream->zlibInput, stream->zlib.avail_in};
    if (readGzipHeader(reader)) {
        stream->gzip.checkTrailer = 1;
        stream->gzip.crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
        stream->gzip.size = 0;
    } else {
        inflateReset2(&stream->zlib, kZlibWindowBits);
    }
    stream->zlib.next_in = stream->zlibInput + reader.at;
    stream->zlib.avail_in -= reader.at;
    stream->gzipHeaderPending = 0;
}

uint32_t littleEndian32(const uint8_t *bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads the trailer that follows the end of a gzip body and compares it with what the body
// delivered: 0 when both match, else the error code (a trailer cut short is input that ended
// early, a wrong one is corrupt data).
int32_t checkGzipTrailer(tovDecompressionStruct *stream) {
    z_stream &z = stream->zlib;
    uint8_t trailer[kTrailerSize];
    uint32_t have = 0;
    while (have < kTrailerSize) {
        if (z.avail_in == 0) {
            if (stream->inputExhausted && stream->headerPending == 0)
                return TOV_COMPRESSION_ERR_INPUT_ENDED;
            fillInput(stream);
            continue;
        }
        const uint32_t count = std::min(kTrailerSize - have, static_cast<uint32_t>(z.avail_in));
        QaMemcpy(trailer + have, z.next_in, count);
        have += count;
        z.next_in += count;
        z.avail_in -= count;
    }
    stream->gzip.checkTrailer = 0;
    if (littleEndian32(trailer) != stream->gzip.crc ||
        littleEndian32(trailer + 4) != stream->gzip.size)
        return TOV_COMPRESSION_ERR_CORRUPT;
    return 0;
}

} // namespace

tovResult zlibOpen(tovDecompressionStruct *stream) noexcept {
    stream->zlibInput = static_cast<uint8_t *>(tovMallocOS(kZlibInputSize, 0));
    if (!stream->zlibInput) {
        setError(TOV_COMPRESSION_ERR_NO_MEMORY, 2);
        return TOV_RESULT_ERROR;
    }
    bool gzip = stream->algorithm == TOV_COMPRESSION_GZIP;
    z_stream &z = stream->zlib;
    z.zalloc = Z_NULL;
    z.zfree = Z_NULL;
    z.opaque = Z_NULL;
    z.next_in = stream->zlibInput;
    z.avail_in = 0;
    if (inflateInit2(&z, gzip ? kRawWindowBits : kZlibWindowBits) != Z_OK) {
        tovFreeOS(stream->zlibInput);
        stream->zlibInput = nullptr;
        setError(TOV_COMPRESSION_ERR_FAILED);
        return TOV_RESULT_ERROR;
    }
    stream->gzipHeaderPending = gzip;
    return TOV_RESULT_SUCCESS;
}

void zlibClose(tovDecompressionStruct *stream) noexcept {
    if (!stream->zlibInput)
        return;
    inflateEnd(&stream->zlib);
    tovFreeOS(stream->zlibInput);
    stream->zlibInput = nullptr;
}

} // namespace tov::compression

using namespace tov::compression;

extern "C" tovResult tovCompressionDecompRead_platform(tovDecompressionStruct *stream,
                                                       uint8_t *destination,
                                                       uint32_t *length) noexcept {
    z_stream &z = stream->zlib;
    if (stream->gzipHeaderPending)
        takeGzipHeader(stream);
    z.next_out = destination;
    z.avail_out = *length;
    bool ended = false;
    for (;;) {
        int status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (status == Z_DATA_ERROR || status == Z_NEED_DICT)
            return fail(stream, length, TOV_COMPRESSION_ERR_CORRUPT);
        if (status != Z_OK && status != Z_BUF_ERROR)
            return fail(stream, length, TOV_COMPRESSION_ERR_FAILED);
        if (z.avail_out == 0)
            break;
        if (z.avail_in == 0) {
            if (stream->inputExhausted && stream->headerPending == 0)
                return fail(stream, length, TOV_COMPRESSION_ERR_INPUT_ENDED);
            fillInput(stream);
            continue;
        }
        // No progress although input and room remain: zlib never does this, and looping on it
        // would never end.
        if (status == Z_BUF_ERROR)
            return fail(stream, length, TOV_COMPRESSION_ERR_FAILED);
    }
    const uint32_t produced = *length - z.avail_out;
    if (stream->gzip.checkTrailer) {
        stream->gzip.crc = static_cast<uint32_t>(crc32(stream->gzip.crc, destination, produced));
        stream->gzip.size += produced;
        const int32_t code = ended ? checkGzipTrailer(stream) : 0;
        if (code != 0)
            return fail(stream, length, code);
    }
    *length = produced;
    return TOV_RESULT_SUCCESS;
}
