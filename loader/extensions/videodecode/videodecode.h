// The video decoding extension: the decoder over the game's memory block (run on the UI thread
// by the table's entries) and the memory reader that feeds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tov/tov_ffmpeg.h"

extern "C" {
// The UI thread's bodies of entries 0, 1 and 3.
int32_t tovFfmpegInitVideo(const void *data, int32_t size, int32_t *width,
                           int32_t *height) noexcept;
const uint8_t *tovFfmpegGetNextFrame(bool *ended) noexcept;
void tovFfmpegReleaseFrames() noexcept;
int32_t tovFfmpegInit() noexcept;
void tovFfmpegTerminate() noexcept;
}

namespace tov::videodecode {

inline constexpr char kExtensionName[] = "tovFfmpeg";
inline constexpr double kFrameRate = 25.0;
// Size of the buffer through which the demuxer reads the game's memory.
inline constexpr int kReadBufferSize = 4096;

// The game's video data as the demuxer reads it: never beyond total bytes from base.
struct MemorySource {
    const uint8_t *base;
    const uint8_t *position;
    size_t remaining; // bytes from position to the end
    size_t total;
};

// The reader's callbacks (opaque is the MemorySource). read copies up to size bytes and answers
// end of file when nothing is left; seek answers the size query and moves to absolute offsets
// inside the data, refusing any other offset without moving.
int readMemory(void *opaque, uint8_t *buffer, int size) noexcept;
int64_t seekMemory(void *opaque, int64_t offset, int whence) noexcept;

} // namespace tov::videodecode
