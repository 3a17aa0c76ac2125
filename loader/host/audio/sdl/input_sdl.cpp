// The interactive microphone: an SDL2 capture device of the asked format, recording in periods of
// kPeriodMs whatever the rate, so that stopping it returns at once. What it records is handed on
// in blocks of the size asked, however many periods fill one.
#include <SDL.h>

#include <algorithm>
#include <memory>
#include <new>

#include "host/audio/audio.h"
#include "host/audio/input.h"

struct tov::host::audio::InputStream {
    SDL_AudioDeviceID device = 0;
    Capture capture = nullptr;
    void *context = nullptr;
    int32_t channels = 1;
    int32_t hold = 1;        // device frames for each of the stream's: one of them is kept
    int32_t blockFrames = 1; // the stream's frames handed on at a time
    // The capture thread's own, reset at each start while the device is paused: device frames
    // to drop before the next kept, and the block being filled.
    int32_t skip = 0;
    int32_t filled = 0;
    std::unique_ptr<int16_t[]> block;
};

namespace tov::host::audio {
namespace {

void captured(void *user, Uint8 *bytes, int length) {
    auto *stream = static_cast<InputStream *>(user);
    const int32_t channels = stream->channels;
    const int32_t frames = length / (channels * static_cast<int32_t>(sizeof(int16_t)));
    const auto *samples = reinterpret_cast<const int16_t *>(bytes);
    for (int32_t i = 0; i < frames; ++i) {
        // A stream slower than its device keeps one frame of each hold.
        if (stream->skip > 0) {
            --stream->skip;
            continue;
        }
        stream->skip = stream->hold - 1;
        std::copy_n(samples + i * channels, channels,
                    stream->block.get() + stream->filled * channels);
        if (++stream->filled == stream->blockFrames) {
            stream->capture(stream->context, stream->block.get(), stream->blockFrames);
            stream->filled = 0;
        }
    }
}

class SdlInput final : public InputService {
  public:
    InputStream *open(const StreamFormat &format, Capture capture,
                      void *context) noexcept override {
        if (!capture || format.rate <= 0 || (format.channels != 1 && format.channels != 2) ||
            format.blockFrames <= 0)
            return nullptr;
        const DevicePeriod period = devicePeriod(format);
        auto *stream = new (std::nothrow) InputStream;
        if (!stream)
            return nullptr;
        stream->capture = capture;
        stream->context = context;
        stream->channels = format.channels;
        stream->hold = period.hold;
        stream->blockFrames = format.blockFrames;
        stream->block.reset(new (std::nothrow) int16_t[static_cast<size_t>(format.blockFrames) *
                                                       static_cast<size_t>(format.channels)]);
        if (!stream->block) {
            delete stream;
            return nullptr;
        }
        SDL_AudioSpec want{};
        want.freq = period.rate;
        want.format = AUDIO_S16SYS;
        want.channels = static_cast<Uint8>(format.channels);
        want.samples = static_cast<Uint16>(period.frames);
        want.callback = captured;
        want.userdata = stream;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts from what the device records.
        stream->device = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
        if (stream->device == 0) {
            delete stream;
            return nullptr;
        }
        return stream;
    }
    bool start(InputStream *stream) noexcept override {
        if (!stream)
            return false;
        // Paused, the device makes no call: a block begun before a stop is not finished with what
        // is recorded after it.
        stream->skip = stream->filled = 0;
        SDL_PauseAudioDevice(stream->device, 0);
        return SDL_GetAudioDeviceStatus(stream->device) == SDL_AUDIO_PLAYING;
    }
    void stop(InputStream *stream, bool immediate) noexcept override {
        if (!stream)
            return;
        SDL_PauseAudioDevice(stream->device, 1);
        if (immediate)
            SDL_ClearQueuedAudio(stream->device);
    }
    void close(InputStream *stream) noexcept override {
        if (!stream)
            return;
        // Waits for a running callback.
        SDL_CloseAudioDevice(stream->device);
        delete stream;
    }
};

SdlInput g_sdl;

} // namespace

InputService *sdlInput() noexcept {
    return startSdlAudio() ? &g_sdl : nullptr;
}

} // namespace tov::host::audio
