// libFuzzer target for the track decoder: any bytes as a game's track in memory must be refused
// or play to their end, reading nothing outside the data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "audio/audio_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    if (size == 0 || size > UINT32_MAX)
        return 0;
    // A copy of exactly this size, so that a read past the end is caught.
    auto *copy = static_cast<uint8_t *>(std::malloc(size));
    std::memcpy(copy, data, size);
    {
        tov::audio::TrackDecoder decoder;
        if (decoder.openMemory(copy, static_cast<uint32_t>(size)) == tov::audio::OpenResult::Ok) {
            // The blocks a channel asks for.
            constexpr int32_t kBlock = 4000;
            std::vector<int16_t> block(static_cast<size_t>(kBlock) * decoder.channels());
            bool ended = false;
            for (int i = 0; i < (1 << 20) && !ended; ++i)
                ended = decoder.read(block.data(), kBlock) <= 0;
            if (!ended)
                std::abort();
        }
    }
    std::free(copy);
    return 0;
}
