// Compression module, zlib half: inflate of zlib streams, and of gzip streams after the module
// has read their header itself (the body is raw deflate, followed by a trailer that is checked).
// A gzip stream is one member after another, as concatenated gzip files give.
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

// Starts the CRC-32 and size of a member whose header has been read.
void beginMember(tovDecompressionStruct *stream) {
    stream->gzip.checkTrailer = 1;
    stream->gzip.crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
    stream->gzip.size = 0;
}

// The next input byte, refilling the input buffer when it is empty; false at the end of input.
bool takeByte(tovDecompressionStruct *stream, uint8_t &byte) {
    z_stream &z = stream->zlib;
    if (z.avail_in == 0) {
        if (stream->inputExhausted && stream->headerPending == 0)
            return false;
        fillInput(stream);
        if (z.avail_in == 0)
            return false;
    }
    byte = *z.next_in++;
    --z.avail_in;
    return true;
}

// Reads a member's header from the input as it arrives, however long its fields, and sets up
// the member's body; `first` is its first byte when already taken, else -1. 0, or the error
// code: a header cut short is input that ended early; another method, a reserved flag or a
// header check that does not match is corrupt data.
int32_t takeMemberHeader(tovDecompressionStruct *stream, int first) {
    uint32_t crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
    bool ended = false;
    auto next = [&](uint8_t &byte) {
        if (first >= 0) {
            byte = static_cast<uint8_t>(first);
            first = -1;
        } else if (!takeByte(stream, byte)) {
            ended = true;
            return false;
        }
        crc = static_cast<uint32_t>(crc32(crc, &byte, 1));
        return true;
    };
    uint8_t byte, flags;
    auto expect = [&](uint8_t wanted) { return next(byte) && byte == wanted; };
    auto skip = [&](uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            if (!next(byte))
                return false;
        return true;
    };
    auto skipText = [&] {
        do {
            if (!next(byte))
                return false;
        } while (byte != 0);
        return true;
    };
    auto whole = [&] {
        if (!expect(0x1F) || !expect(0x8B) || !expect(kMethodDeflate) || !next(flags) ||
            (flags & kFlagsReserved) || !skip(kFixedFields))
            return false;
        if (flags & kFlagExtra) {
            uint8_t low, high;
            if (!next(low) || !next(high) || !skip(low | high << 8))
                return false;
        }
        if ((flags & kFlagName) && !skipText())
            return false;
        if ((flags & kFlagComment) && !skipText())
            return false;
        if (!(flags & kFlagHeaderCheck))
            return true;
        // The low 16 bits of the CRC-32 of every header byte before them.
        const uint32_t check = crc & 0xFFFF;
        uint8_t low, high;
        return next(low) && next(high) && static_cast<uint32_t>(low | high << 8) == check;
    };
    if (!whole())
        return ended ? TOV_COMPRESSION_ERR_INPUT_ENDED : TOV_COMPRESSION_ERR_CORRUPT;
    inflateReset2(&stream->zlib, kRawWindowBits);
    beginMember(stream);
    return 0;
}

// What follows a member's trailer: the end of the input, zero bytes up to it (padding), or the
// header of another member, whose body is then decoded next. 0, or the error code: anything else
// is corrupt data, and a header cut short is input that ended early.
int32_t takeNextMember(tovDecompressionStruct *stream) {
    uint8_t byte;
    if (!takeByte(stream, byte)) {
        stream->gzip.finished = 1;
        return 0;
    }
    if (byte == 0) {
        while (takeByte(stream, byte))
            if (byte != 0)
                return TOV_COMPRESSION_ERR_CORRUPT;
        stream->gzip.finished = 1;
        return 0;
    }
    return takeMemberHeader(stream, byte);
}

uint32_t littleEndian32(const uint8_t *bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Adds the bytes inflated since `from` to the current member's CRC-32 and size.
void countMember(tovDecompressionStruct *stream, const uint8_t *from) {
    const auto count = static_cast<uInt>(stream->zlib.next_out - from);
    stream->gzip.crc = static_cast<uint32_t>(crc32(stream->gzip.crc, from, count));
    stream->gzip.size += count;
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
    if (stream->gzipHeaderPending) {
        stream->gzipHeaderPending = 0;
        if (int32_t code = takeMemberHeader(stream, -1))
            return fail(stream, length, code);
    }
    if (stream->gzip.finished) {
        *length = 0;
        return TOV_RESULT_SUCCESS;
    }
    z.next_out = destination;
    z.avail_out = *length;
    // Where this read's bytes of the current gzip member start.
    uint8_t *member = destination;
    for (;;) {
        int status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            if (!stream->gzip.checkTrailer)
                break;
            // A gzip member ends with its trailer; another member may follow.
            countMember(stream, member);
            member = z.next_out;
            int32_t code = checkGzipTrailer(stream);
            if (code == 0)
                code = takeNextMember(stream);
            if (code != 0)
                return fail(stream, length, code);
            if (stream->gzip.finished)
                break;
            continue;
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
    if (stream->gzip.checkTrailer)
        countMember(stream, member);
    *length = *length - z.avail_out;
    return TOV_RESULT_SUCCESS;
}
