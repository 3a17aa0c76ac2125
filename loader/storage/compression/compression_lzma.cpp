// Compression module, LZMA half: the SDK decoder behind the 13-byte header. While the game runs
// the decoder's memory comes from the game heap, otherwise from the OS.
#include <climits>

#include <lzma/LzmaDec.h>

#include "compression/compression.h"
#include "device/device.h"
#include "memory/memory.h"
#include "qa/qa.h"

namespace tov::compression {

struct LzmaDecoder {
    ISzAlloc allocator; // first, so that the SDK's allocator argument leads back to the record
    bool gameHeap;
    CLzmaDec state;
};

namespace {

void *allocate(bool gameHeap, size_t size) {
    if (!gameHeap)
        return tovMallocOS(size, 0);
    return size <= INT32_MAX ? tovMalloc(static_cast<int32_t>(size)) : nullptr;
}

void release(bool gameHeap, void *block) {
    if (!block)
        return;
    if (gameHeap)
        tovFree(block);
    else
        tovFreeOS(block);
}

void *sdkAllocate(void *allocator, size_t size) {
    return allocate(static_cast<LzmaDecoder *>(allocator)->gameHeap, size);
}

void sdkFree(void *allocator, void *block) {
    release(static_cast<LzmaDecoder *>(allocator)->gameHeap, block);
}

uint64_t littleEndian64(const uint8_t *bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

} // namespace

void lzmaClose(tovDecompressionStruct *stream) noexcept {
    auto &lzma = stream->lzma;
    if (!lzma.inUse)
        return;
    // Game-heap blocks are gone with the heaps once the game has stopped: only forget them.
    bool gameHeap = lzma.createdWhileGameRan;
    if (!gameHeap || tovDeviceAppIsRunning()) {
        LzmaDecoder *decoder = lzma.decoder;
        LzmaDec_Free(&decoder->state, &decoder->allocator);
        release(gameHeap, lzma.input);
        release(gameHeap, decoder);
    }
    lzma.decoder = nullptr;
    lzma.input = nullptr;
    lzma.inUse = 0;
}

} // namespace tov::compression

using namespace tov::compression;

extern "C" tovResult tovCompressionLzmaInit(tovDecompressionStruct *stream) noexcept {
    auto &lzma = stream->lzma;
    bool gameHeap = tovDeviceAppIsRunning();
    lzma.createdWhileGameRan = gameHeap;
    uint8_t header[kHeaderSize];
    if (tovCompressionGetInputFromUser(stream, header, kHeaderSize) < kHeaderSize) {
        setError(TOV_COMPRESSION_ERR_CORRUPT);
        return TOV_RESULT_ERROR;
    }
    auto *decoder = static_cast<LzmaDecoder *>(allocate(gameHeap, sizeof(LzmaDecoder)));
    if (!decoder) {
        setError(TOV_COMPRESSION_ERR_NO_MEMORY);
        return TOV_RESULT_ERROR;
    }
    QaMemset(decoder, 0, sizeof *decoder);
    decoder->allocator.Alloc = sdkAllocate;
    decoder->allocator.Free = sdkFree;
    decoder->gameHeap = gameHeap;
    LzmaDec_Construct(&decoder->state);
    SRes result = LzmaDec_Allocate(&decoder->state, header, LZMA_PROPS_SIZE, &decoder->allocator);
    if (result != SZ_OK) {
        release(gameHeap, decoder);
        setError(result == SZ_ERROR_MEM ? TOV_COMPRESSION_ERR_NO_MEMORY
                                        : TOV_COMPRESSION_ERR_CORRUPT);
        return TOV_RESULT_ERROR;
    }
    LzmaDec_Init(&decoder->state);
    lzma.input = static_cast<uint8_t *>(allocate(gameHeap, kLzmaInputSize));
    if (!lzma.input) {
        LzmaDec_Free(&decoder->state, &decoder->allocator);
        release(gameHeap, decoder);
        setError(TOV_COMPRESSION_ERR_NO_MEMORY);
        return TOV_RESULT_ERROR;
    }
    lzma.decoder = decoder;
    lzma.inputCursor = 0;
    lzma.inputLeft = 0;
    lzma.finished = 0;
    lzma.outputLeft = littleEndian64(header + LZMA_PROPS_SIZE);
    lzma.inUse = 1;
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovCompressionLzmaRead(tovDecompressionStruct *stream, uint8_t *destination,
                                            uint32_t *length) noexcept {
    auto &lzma = stream->lzma;
    CLzmaDec *state = &lzma.decoder->state;
    uint32_t wanted = *length;
    uint32_t produced = 0;
    while (!lzma.finished && produced < wanted) {
        // The header gives the size: reaching it ends the stream, with or without an end mark.
        if (lzma.outputLeft == 0) {
            lzma.finished = 1;
            break;
        }
        bool inputEnded = stream->inputExhausted && stream->headerPending == 0;
        if (lzma.inputLeft == 0 && !inputEnded) {
            lzma.inputCursor = 0;
            lzma.inputLeft = tovCompressionGetInputFromUser(stream, lzma.input, kLzmaInputSize);
            continue;
        }
        // With no input left the decoder may still finish a match it has begun.
        SizeT room = wanted - produced;
        if (room > lzma.outputLeft)
            room = static_cast<SizeT>(lzma.outputLeft);
        SizeT consumed = lzma.inputLeft;
        ELzmaStatus status;
        SRes result =
            LzmaDec_DecodeToBuf(state, destination + produced, &room, lzma.input + lzma.inputCursor,
                                &consumed, LZMA_FINISH_ANY, &status);
        if (result != SZ_OK)
            return fail(stream, length, TOV_COMPRESSION_ERR_CORRUPT);
        lzma.inputCursor += static_cast<uint32_t>(consumed);
        lzma.inputLeft -= static_cast<uint32_t>(consumed);
        produced += static_cast<uint32_t>(room);
        lzma.outputLeft -= room;
        if (lzma.outputLeft == 0) {
            lzma.finished = 1;
            break;
        }
        // An end mark before the size in the header: the stream holds less than it declares.
        if (status == LZMA_STATUS_FINISHED_WITH_MARK)
            return fail(stream, length, TOV_COMPRESSION_ERR_CORRUPT);
        if (consumed == 0 && room == 0) {
            if (lzma.inputLeft == 0 && inputEnded)
                return fail(stream, length, TOV_COMPRESSION_ERR_INPUT_ENDED);
            // Input and room remain, yet the decoder moves neither: it would never end.
            if (lzma.inputLeft > 0)
                return fail(stream, length, TOV_COMPRESSION_ERR_CORRUPT);
        }
    }
    *length = produced;
    return TOV_RESULT_SUCCESS;
}
