// The interactive microphone: an SDL2 capture device of the asked format.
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
};

namespace tov::host::audio {
namespace {

void captured(void *user, Uint8 *bytes, int length) {
    auto *stream = static_cast<InputStream *>(user);
    const int32_t frameBytes = stream->channels * static_cast<int32_t>(sizeof(int16_t));
    const int32_t frames = length / frameBytes;
    if (frames > 0)
        stream->capture(stream->context, reinterpret_cast<const int16_t *>(bytes), frames);
}

class SdlInput final : public InputService {
  public:
    InputStream *open(const StreamFormat &format, Capture capture,
                      void *context) noexcept override {
        if (!capture || format.rate <= 0 || (format.channels != 1 && format.channels != 2))
            return nullptr;
        auto *stream = new (std::nothrow) InputStream{0, capture, context, format.channels};
        if (!stream)
            return nullptr;
        SDL_AudioSpec want{};
        want.freq = format.rate;
        want.format = AUDIO_S16SYS;
        want.channels = static_cast<Uint8>(format.channels);
        want.samples = static_cast<Uint16>(std::clamp(format.blockFrames, 64, 8192));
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
