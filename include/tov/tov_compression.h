/* Compression: decompresses zlib, gzip and LZMA streams whose bytes the caller hands over
 * through a read callback, and whole buffers in one call.
 * tovCompressionGetError and tovCompressionGetErrorString are declared in tov_error.h. */
#ifndef TOV_COMPRESSION_H
#define TOV_COMPRESSION_H

#include "tov_error.h"
#include "tov_types.h"

TOV_BEGIN_DECLS

/* Formats of a compressed stream. Detect finds the format from the first bytes. */
typedef enum tovCompressionAlgorithms {
    TOV_COMPRESSION_DETECT = 0,
    TOV_COMPRESSION_NONE = 1, /* the bytes pass through unchanged */
    TOV_COMPRESSION_ZLIB = 2,
    TOV_COMPRESSION_GZIP = 3,
    TOV_COMPRESSION_LZMA = 4 /* 13-byte header: properties, dictionary size, uncompressed size */
} tovCompressionAlgorithms;

/* What the read callback is asked for: size bytes into destination. */
typedef struct tovCompressionReadRequest {
    void *destination;
    uint32_t size;
} tovCompressionReadRequest;

TOV_STATIC_ASSERT(sizeof(tovCompressionReadRequest) == 16, "a read request is two words");

/* Delivers up to request->size bytes and returns how many it delivered (a negative result counts
 * as 0). Fewer than asked means the input has ended. */
typedef int32_t (*tovCompressionReadCallback)(tovCompressionReadRequest *request, void *userData);

/* Error codes of the Compression module (error slot 21). */
enum {
    TOV_COMPRESSION_ERR_BAD_ARGUMENT = 1,
    TOV_COMPRESSION_ERR_NO_STREAM = 2,
    TOV_COMPRESSION_ERR_FAILED = 6,
    TOV_COMPRESSION_ERR_NO_MEMORY = 8,
    TOV_COMPRESSION_ERR_CORRUPT = 1000, /* also: not the format asked for */
    TOV_COMPRESSION_ERR_INPUT_ENDED = 1002
};

/* Opens a stream fed by callback; the handle (1 to 4), or 0 on failure. */
int32_t tovCompressionDecompInit(tovCompressionAlgorithms algorithm,
                                 tovCompressionReadCallback callback, void *userData) TOV_NOEXCEPT;

/* Decodes up to *length bytes into destination; *length becomes the bytes delivered (0 once the
 * stream has ended). A stream that failed refuses every later read. */
tovResult tovCompressionDecompRead(int32_t handle, void *destination,
                                   uint32_t *length) TOV_NOEXCEPT;

/* Ends the stream and frees its handle. */
tovResult tovCompressionDecompFinal(int32_t handle) TOV_NOEXCEPT;

/* Decompresses sourceLength bytes at source. With *destination set, into that buffer of
 * *destinationLength bytes; otherwise into a buffer from tovRealloc, which the caller frees with
 * tovFree. *destinationLength becomes the bytes delivered. */
tovResult tovCompressionDecomp(const void *source, uint32_t sourceLength, void **destination,
                               uint32_t *destinationLength,
                               tovCompressionAlgorithms algorithm) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
