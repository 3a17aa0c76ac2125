// The interactive microphone: an SDL2 capture device of the asked format, recording in periods of
// kPeriodMs whatever the rate, so that stopping it returns at once.
#include <SDL.h>

#include <algorithm>
#include <new>

#include "host/audio/audio.h"
#include "host/audio/input.h"

struct tov::host::audio::InputStream {
    SDL_AudioDeviceID device;
    Capture capture;
    void *context;
    int32_t channels;
    int32_t hold; // device frames for each of the stream's: one of them is kept
    int32_t skip; // the capture thread's own: device frames to drop before the next kept
};

namespace tov::host::audio {
namespace {

void captured(void *user, Uint8 *bytes, int length) {
    auto *stream = static_cast<InputStream *>(user);
    const int32_t frameBytes = stream->channels * static_cast<int32_t>(sizeof(int16_t));
    const int32_t frames = length / frameBytes;
    const auto *samples = reinterpret_cast<const int16_t *>(bytes);
    if (stream->hold == 1) {
        if (frames > 0)
            stream->capture(stream->context, samples, frames);
        return;
    }
    // A stream slower than its device: one frame of each hold.
    for (int32_t i = 0; i < frames; ++i) {
        if (stream->skip == 0) {
            stream->capture(stream->context, samples + i * stream->channels, 1);
            stream->skip = stream->hold;
        }
        --stream->skip;
    }
}

class SdlInput final : public InputService {
  public:
    InputStream *open(const StreamFormat &format, Capture capture,
                      void *context) noexcept override {
        if (!capture || format.rate <= 0 || (format.channels != 1 && format.channels != 2))
            return nullptr;
        const DevicePeriod period = devicePeriod(format);
        auto *stream =
            new (std::nothrow) InputStream{0, capture, context, format.channels, period.hold, 0};
        if (!stream)
            return nullptr;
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
