// libFuzzer target for the video decoder: any bytes as the game's video data must give a
// refusal or a video that ends, reading nothing outside the data.
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

#include "extensions/videodecode/videodecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    if (size == 0 || size > INT32_MAX)
        return 0;
    // A copy of exactly this size, so that a read past the end is caught.
    auto *copy = static_cast<uint8_t *>(std::malloc(size));
    std::memcpy(copy, data, size);
    int32_t width = 0, height = 0;
    if (tovFfmpegInitVideo(copy, static_cast<int32_t>(size), &width, &height) == 1) {
        bool ended = false;
        // Every call consumes a packet or hands out a held picture, so this ends.
        for (int i = 0; i < 100000 && !ended; ++i)
            tovFfmpegGetNextFrame(&ended);
        if (!ended)
            std::abort();
        tovFfmpegReleaseFrames();
    }
    std::free(copy);
    return 0;
}
