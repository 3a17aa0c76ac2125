// Compression module: the stream table, format detection, the input step shared by every
// format, plain (none) streams and the one-shot decompression of a buffer.
#include "compression/compression.h"

#include <climits>

#include "callbacks/callbacks.h"
#include "device/device.h"
#include "error/error.h"
#include "memory/memory.h"
#include "qa/qa.h"

tovCompressionGlobals g_tovCompressionGlobals;

namespace tov::compression {

namespace {

tovCompressionGlobals &g = g_tovCompressionGlobals;

// The largest request handed to a read callback: its answer is a 32-bit signed count.
constexpr uint32_t kLargestRequest = INT32_MAX;

// The largest block the one-shot call asks tovRealloc for (its size is a signed 32-bit value).
constexpr uint64_t kLargestBuffer = INT32_MAX;

// One call of the stream's read callback for up to size bytes; the count it delivered, within
// 0 .. size. A short answer marks the input exhausted, and so does a callback that ended the
// stream: what it delivered is not used, and it is not called again.
uint32_t callUser(tovDecompressionStruct *stream, uint8_t *destination, uint32_t size) {
    if (size > kLargestRequest)
        size = kLargestRequest;
    int32_t delivered = 0;
    if (!stream->ended) {
        tovCompressionReadRequest request = {destination, size};
        if (stream->direct) {
            delivered = stream->callback(&request, stream->userData);
        } else {
            delivered = static_cast<int32_t>(tovCallbacksInvoke(
                reinterpret_cast<void *>(stream->callback), reinterpret_cast<tovWord>(&request),
                reinterpret_cast<tovWord>(stream->userData), 0, 0, 0));
        }
    }
    uint32_t count = delivered < 0 || stream->ended ? 0 : static_cast<uint32_t>(delivered);
    if (count > size)
        count = size;
    if (count < size)
        stream->inputExhausted = 1;
    return count;
}

// The stream behind a handle; null for a free one and for one its callback has ended.
tovDecompressionStruct *streamOf(int32_t handle) {
    if (handle < 1 || handle > kStreamCount || !g.used[handle - 1] || g.streams[handle - 1].ended)
        return nullptr;
    return &g.streams[handle - 1];
}

// Ends what the stream holds, zeroes it and frees its slot.
void closeStream(int32_t index) {
    tovDecompressionStruct *stream = &g.streams[index];
    switch (stream->algorithm) {
    case TOV_COMPRESSION_LZMA:
        lzmaClose(stream);
        break;
    case TOV_COMPRESSION_ZLIB:
    case TOV_COMPRESSION_GZIP:
        zlibClose(stream);
        break;
    default:
        break;
    }
    QaMemset(stream, 0, sizeof *stream);
    g.used[index] = 0;
}

// Ends the step begun by marking the stream busy. False when its callback ended the stream
// meanwhile: the stream is freed now, and the step fails as on an ended handle.
bool endBusy(int32_t index) {
    tovDecompressionStruct *stream = &g.streams[index];
    stream->busy = 0;
    if (!stream->ended)
        return true;
    closeStream(index);
    setError(TOV_COMPRESSION_ERR_BAD_ARGUMENT, 2);
    return false;
}

// Reads into an open stream, as tovCompressionDecompRead does after its argument checks.
tovResult readStream(tovDecompressionStruct *stream, uint8_t *destination, uint32_t *length) {
    if (stream->lastError) {
        setError(stream->lastError);
        *length = 0;
        return TOV_RESULT_ERROR;
    }
    switch (stream->algorithm) {
    case TOV_COMPRESSION_ZLIB:
    case TOV_COMPRESSION_GZIP:
        return tovCompressionDecompRead_platform(stream, destination, length);
    case TOV_COMPRESSION_LZMA:
        return tovCompressionLzmaRead(stream, destination, length);
    default:
        return tovCompressionNoneRead(stream, destination, length);
    }
}

// The one-shot call's read callback: serves the source buffer.
int32_t readSource(tovCompressionReadRequest *request, void *) {
    uint32_t count = request->size < g.sourceLeft ? request->size : g.sourceLeft;
    QaMemcpy(request->destination, g.source, count);
    g.source += count;
    g.sourceLeft -= count;
    return static_cast<int32_t>(count);
}

// Decodes the whole stream into a buffer from tovRealloc that grows by half each step. The
// buffer and its length; the buffer is null after a failure (with the error recorded), when
// whatever it held is freed.
uint8_t *readAll(tovDecompressionStruct *stream, uint32_t start, uint32_t *length) {
    uint8_t *buffer = nullptr;
    uint64_t size = start;
    uint32_t filled = 0;
    for (;;) {
        // At least one byte more each step, so that a small start still grows.
        uint64_t grown = size * 3 / 2;
        if (grown <= size)
            grown = size + 1;
        if (grown > kLargestBuffer)
            grown = kLargestBuffer;
        void *bigger = grown > size ? tovRealloc(buffer, static_cast<int32_t>(grown)) : nullptr;
        if (!bigger) {
            setError(TOV_COMPRESSION_ERR_NO_MEMORY);
            tovFree(buffer);
            *length = 0;
            return nullptr;
        }
        buffer = static_cast<uint8_t *>(bigger);
        size = grown;
        uint32_t wanted = static_cast<uint32_t>(size - filled);
        uint32_t delivered = wanted;
        if (readStream(stream, buffer + filled, &delivered) != TOV_RESULT_SUCCESS)
            delivered = 0;
        filled += delivered;
        if (delivered < wanted)
            break;
    }
    if (filled > 0) {
        // A buffer that cannot shrink is handed out as it is.
        if (void *trimmed = tovRealloc(buffer, static_cast<int32_t>(filled)))
            buffer = static_cast<uint8_t *>(trimmed);
    }
    *length = filled;
    return buffer;
}

} // namespace

void setError(int32_t code, int32_t priority) noexcept {
    tovErrorSet_internal(TOV_DEVICE_ID_COMPRESSION, code, priority);
}

tovResult fail(tovDecompressionStruct *stream, uint32_t *length, int32_t code) noexcept {
    stream->lastError = code;
    *length = 0;
    setError(code);
    return TOV_RESULT_ERROR;
}

int32_t openStream(tovCompressionAlgorithms algorithm, tovCompressionReadCallback callback,
                   void *userData, bool direct) noexcept {
    if (static_cast<uint32_t>(algorithm) > TOV_COMPRESSION_LZMA || !callback) {
        setError(TOV_COMPRESSION_ERR_BAD_ARGUMENT);
        return 0;
    }
    int32_t index = -1;
    for (int32_t i = 0; i < kStreamCount && index < 0; ++i) {
        int32_t candidate = static_cast<int32_t>((g.counter + i) % kStreamCount);
        if (!g.used[candidate])
            index = candidate;
    }
    if (index < 0) {
        setError(TOV_COMPRESSION_ERR_NO_STREAM, 2);
        return 0;
    }
    ++g.counter;
    g.used[index] = 1;
    tovDecompressionStruct *stream = &g.streams[index];
    QaMemset(stream, 0, sizeof *stream);
    stream->callback = callback;
    stream->userData = userData;
    // A game callback runs as game code unless the game is not running or the caller is loader
    // code working on the game's behalf.
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    stream->direct =
        direct || !tovDeviceAppIsRunning() || (record && record->internalCallDepth > 0);

    stream->busy = 1;
    tovCompressionAlgorithms detected = tovCompressionDetectAlg(stream);
    if (stream->ended) {
        endBusy(index);
        return 0;
    }
    if (algorithm != TOV_COMPRESSION_DETECT && detected != algorithm) {
        setError(TOV_COMPRESSION_ERR_CORRUPT);
        closeStream(index);
        return 0;
    }
    stream->algorithm = detected;
    tovResult result = TOV_RESULT_SUCCESS;
    if (detected == TOV_COMPRESSION_LZMA)
        result = tovCompressionLzmaInit(stream);
    else if (detected == TOV_COMPRESSION_ZLIB || detected == TOV_COMPRESSION_GZIP)
        result = zlibOpen(stream);
    if (result != TOV_RESULT_SUCCESS) {
        // Nothing is held any more: only the slot is freed.
        stream->algorithm = TOV_COMPRESSION_NONE;
        closeStream(index);
        return 0;
    }
    return endBusy(index) ? index + 1 : 0;
}

} // namespace tov::compression

using namespace tov::compression;

extern "C" int32_t tovCompressionInit() noexcept {
    tovInitGlobals(kGlobalsSlot, &g_tovCompressionGlobals, sizeof g_tovCompressionGlobals);
    return 0;
}

extern "C" void tovCompressionTerminate() noexcept {
    for (int32_t i = 0; i < kStreamCount; ++i)
        if (g_tovCompressionGlobals.used[i])
            closeStream(i);
    tovFreeGlobals(kGlobalsSlot, &g_tovCompressionGlobals, sizeof g_tovCompressionGlobals);
}

extern "C" tovCompressionAlgorithms
tovCompressionDetectAlg(tovDecompressionStruct *stream) noexcept {
    uint8_t *header = stream->header;
    stream->headerNext = 0;
    stream->headerPending = 0;
    if (stream->inputExhausted)
        return TOV_COMPRESSION_NONE;
    uint32_t kept = callUser(stream, header, 2);
    stream->headerPending = kept;
    if (kept < 2)
        return TOV_COMPRESSION_NONE;
    if (header[0] == 0x1F && header[1] == 0x8B)
        return TOV_COMPRESSION_GZIP;
    uint32_t check = static_cast<uint32_t>(header[0]) << 8 | header[1];
    bool presetDictionary = header[1] & 0x20;
    if (!presetDictionary && check % 31 == 0 && (header[0] & 0x0F) == 8 && header[0] >> 4 <= 7)
        return TOV_COMPRESSION_ZLIB;

    kept += callUser(stream, header + 2, kHeaderSize - 2);
    stream->headerPending = kept;
    if (kept < kHeaderSize)
        return TOV_COMPRESSION_NONE;
    uint32_t dictionary = static_cast<uint32_t>(header[1]) | static_cast<uint32_t>(header[2]) << 8 |
                          static_cast<uint32_t>(header[3]) << 16 |
                          static_cast<uint32_t>(header[4]) << 24;
    bool sizeFits = (header[9] | header[10] | header[11] | header[12]) == 0;
    if (header[0] < 226 && dictionary <= 0x900000 && sizeFits)
        return TOV_COMPRESSION_LZMA;
    return TOV_COMPRESSION_NONE;
}

extern "C" uint32_t tovCompressionGetInputFromUser(tovDecompressionStruct *stream,
                                                   uint8_t *destination, uint32_t size) noexcept {
    uint32_t count = stream->headerPending < size ? stream->headerPending : size;
    QaMemcpy(destination, stream->header + stream->headerNext, count);
    stream->headerNext += count;
    stream->headerPending -= count;
    if (count < size && !stream->inputExhausted)
        count += callUser(stream, destination + count, size - count);
    return count;
}

extern "C" tovResult tovCompressionNoneRead(tovDecompressionStruct *stream, uint8_t *destination,
                                            uint32_t *length) noexcept {
    uint32_t count = tovCompressionGetInputFromUser(stream, destination, *length);
    if (count == 0)
        return fail(stream, length, TOV_COMPRESSION_ERR_INPUT_ENDED);
    *length = count;
    return TOV_RESULT_SUCCESS;
}

extern "C" int32_t tovCompressionDecompInit(tovCompressionAlgorithms algorithm,
                                            tovCompressionReadCallback callback,
                                            void *userData) noexcept {
    return openStream(algorithm, callback, userData, false);
}

extern "C" tovResult tovCompressionDecompRead(int32_t handle, void *destination,
                                              uint32_t *length) noexcept {
    tovDecompressionStruct *stream = streamOf(handle);
    if (!stream) {
        setError(TOV_COMPRESSION_ERR_BAD_ARGUMENT, 2);
        if (length)
            *length = 0;
        return TOV_RESULT_ERROR;
    }
    if (!destination || !length || *length == 0) {
        setError(TOV_COMPRESSION_ERR_BAD_ARGUMENT);
        if (length)
            *length = 0;
        return TOV_RESULT_ERROR;
    }
    // Its own callback reading it again would decode into this read's state.
    if (stream->busy) {
        setError(TOV_COMPRESSION_ERR_BAD_ARGUMENT, 2);
        *length = 0;
        return TOV_RESULT_ERROR;
    }
    stream->busy = 1;
    tovResult result = readStream(stream, static_cast<uint8_t *>(destination), length);
    if (!endBusy(handle - 1)) {
        *length = 0;
        return TOV_RESULT_ERROR;
    }
    return result;
}

extern "C" tovResult tovCompressionDecompFinal(int32_t handle) noexcept {
    tovDecompressionStruct *stream = streamOf(handle);
    if (!stream) {
        setError(TOV_COMPRESSION_ERR_BAD_ARGUMENT, 2);
        return TOV_RESULT_ERROR;
    }
    // Ended from its own callback: the open or read that called it still uses what the stream
    // holds, and frees it when it returns.
    if (stream->busy)
        stream->ended = 1;
    else
        closeStream(handle - 1);
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovCompressionDecomp(const void *source, uint32_t sourceLength,
                                          void **destination, uint32_t *destinationLength,
                                          tovCompressionAlgorithms algorithm) noexcept {
    if (!source || sourceLength == 0 || !destination || !destinationLength ||
        static_cast<uint32_t>(algorithm) > TOV_COMPRESSION_LZMA ||
        (*destination && *destinationLength == 0)) {
        setError(TOV_COMPRESSION_ERR_BAD_ARGUMENT);
        return TOV_RESULT_ERROR;
    }
    tovCompressionGlobals &g = g_tovCompressionGlobals;
    g.source = static_cast<const uint8_t *>(source);
    g.sourceLeft = sourceLength;
    // The callback is the module's own: it never runs as game code.
    int32_t handle = openStream(algorithm, readSource, nullptr, true);
    if (handle == 0) {
        *destination = nullptr;
        *destinationLength = 0;
        return TOV_RESULT_ERROR;
    }
    tovDecompressionStruct *stream = &g.streams[handle - 1];

    uint8_t *buffer = static_cast<uint8_t *>(*destination);
    uint32_t delivered = 0;
    if (buffer) {
        delivered = *destinationLength;
        if (readStream(stream, buffer, &delivered) != TOV_RESULT_SUCCESS)
            delivered = 0;
    } else {
        buffer = readAll(stream, sourceLength, &delivered);
    }
    // The end of plain input is the end of its data; for a compressed format it means the
    // data was cut short.
    int32_t error = stream->lastError;
    bool ok = buffer && (error == 0 || (error == TOV_COMPRESSION_ERR_INPUT_ENDED &&
                                        stream->algorithm == TOV_COMPRESSION_NONE));
    tovCompressionDecompFinal(handle);
    if (!ok) {
        if (buffer && !*destination)
            tovFree(buffer);
        *destination = nullptr;
        *destinationLength = 0;
        return TOV_RESULT_ERROR;
    }
    *destination = buffer;
    *destinationLength = delivered;
    return TOV_RESULT_SUCCESS;
}
