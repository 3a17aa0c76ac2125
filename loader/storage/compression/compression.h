// Compression module: four decompression streams fed by read callbacks (none, zlib, gzip and
// LZMA, detected from the first bytes) and the one-shot decompression of a buffer.
#pragma once

#include <cstdint>

#include <zlib.h>

#include "tov/tov_compression.h"

namespace tov::compression {

// Slot of the module's globals block in the memory registry.
constexpr int32_t kGlobalsSlot = 21;
constexpr int32_t kStreamCount = TOV_HANDLE_DECOMPRESSION_COUNT;
// Input blocks: zlib and gzip data are taken 2 KB at a time, LZMA data up to 512 KB at a time.
constexpr uint32_t kZlibInputSize = 2048;
constexpr uint32_t kLzmaInputSize = 524288;
// The LZMA header: properties byte, 32-bit dictionary size, 64-bit uncompressed size.
constexpr uint32_t kHeaderSize = 13;

// The LZMA decoder state with its allocator (compression_lzma.cpp).
struct LzmaDecoder;

} // namespace tov::compression

// One decompression stream.
struct tovDecompressionStruct {
    z_stream zlib;
    int32_t lastError; // 0, or the error code that stopped the stream
    uint8_t *zlibInput;
    tovCompressionReadCallback callback;
    void *userData;
    uint8_t gzipHeaderPending;
    // A gzip member read with its header: the CRC-32 and size (modulo 2^32) of what it has
    // delivered, checked against its trailer when the body ends. Further members may follow;
    // finished once the input ends after a member (or only zero bytes follow it).
    struct {
        uint8_t checkTrailer;
        uint32_t crc;
        uint32_t size;
        uint8_t finished;
    } gzip;
    tovCompressionAlgorithms algorithm;
    uint8_t inputExhausted;
    uint8_t direct; // the callback is called directly, not as game code
    // An open or read is in progress, so its callback may run: ending the stream then only
    // marks it ended, and the call in progress frees it when it returns.
    uint8_t busy;
    uint8_t ended;
    // Bytes read while detecting the format, handed out first.
    uint8_t header[tov::compression::kHeaderSize];
    uint32_t headerNext;
    uint32_t headerPending;
    struct {
        uint8_t inUse;
        tov::compression::LzmaDecoder *decoder;
        uint8_t *input;
        uint32_t inputCursor;
        uint32_t inputLeft;
        uint8_t finished;
        uint8_t createdWhileGameRan; // its memory came from the game heap
        uint64_t outputLeft;         // the header's uncompressed size, less what was delivered
    } lzma;
};

struct tovCompressionGlobals {
    tovDecompressionStruct streams[tov::compression::kStreamCount];
    uint8_t used[tov::compression::kStreamCount];
    uint32_t counter; // where the search for a free stream starts, modulo 4
    // The source of the one-shot call.
    const uint8_t *source;
    uint32_t sourceLeft;
};

extern tovCompressionGlobals g_tovCompressionGlobals;

extern "C" {
// Registers the zeroed globals; returns 0.
int32_t tovCompressionInit() noexcept;
// Ends every stream still in use and releases the globals.
void tovCompressionTerminate() noexcept;

// The format found at the start of the stream's input; the bytes read stay pending.
tovCompressionAlgorithms tovCompressionDetectAlg(tovDecompressionStruct *stream) noexcept;
// Up to size bytes into destination: pending header bytes first, then the callback. A short
// answer of the callback marks the input exhausted. Returns the bytes delivered.
uint32_t tovCompressionGetInputFromUser(tovDecompressionStruct *stream, uint8_t *destination,
                                        uint32_t size) noexcept;
// The reads of each format: *length in, bytes wanted (above 0); out, bytes delivered. They record
// their own errors.
tovResult tovCompressionNoneRead(tovDecompressionStruct *stream, uint8_t *destination,
                                 uint32_t *length) noexcept;
tovResult tovCompressionDecompRead_platform(tovDecompressionStruct *stream, uint8_t *destination,
                                            uint32_t *length) noexcept;
tovResult tovCompressionLzmaRead(tovDecompressionStruct *stream, uint8_t *destination,
                                 uint32_t *length) noexcept;
// Sets up the LZMA decoder from the stream's 13 header bytes. On failure the error is recorded
// and nothing stays allocated.
tovResult tovCompressionLzmaInit(tovDecompressionStruct *stream) noexcept;
}

namespace tov::compression {

void setError(int32_t code, int32_t priority = 1) noexcept;
// Stops the stream with code: it refuses every later read. Records the error; returns 1.
tovResult fail(tovDecompressionStruct *stream, uint32_t *length, int32_t code) noexcept;

// The zlib half: sets up inflate for a zlib or gzip stream (on failure the error is recorded
// and nothing stays allocated) and ends it.
tovResult zlibOpen(tovDecompressionStruct *stream) noexcept;
void zlibClose(tovDecompressionStruct *stream) noexcept;
// Frees the LZMA decoder by the rule it was allocated with.
void lzmaClose(tovDecompressionStruct *stream) noexcept;

// Opens a stream as tovCompressionDecompInit does; direct asks for the callback to be called
// directly whatever the calling context (the module's own callback).
int32_t openStream(tovCompressionAlgorithms algorithm, tovCompressionReadCallback callback,
                   void *userData, bool direct) noexcept;

} // namespace tov::compression
