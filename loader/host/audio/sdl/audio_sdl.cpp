// The interactive output: one SDL2 audio device per stream; the sound server mixes them.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>

#include "host/audio/audio.h"

namespace tov::host::audio {
namespace {

struct SdlStream {
    SDL_AudioDeviceID device;
    Render render;
    void *context;
    int32_t channels;
    std::atomic<float> volume{1.0f};
};

void callback(void *user, Uint8 *bytes, int length) {
    auto *stream = static_cast<SdlStream *>(user);
    auto *out = reinterpret_cast<int16_t *>(bytes);
    const int32_t values = length / static_cast<int32_t>(sizeof(int16_t));
    stream->render(stream->context, out, values / stream->channels);
    const float volume = std::clamp(stream->volume.load(std::memory_order_relaxed), 0.0f, 1.0f);
    if (volume < 1.0f)
        for (int32_t i = 0; i < values; ++i)
            out[i] = static_cast<int16_t>(static_cast<float>(out[i]) * volume);
}

class SdlOutput final : public OutputService {
  public:
    Stream *open(const StreamFormat &format, Render render, void *context) noexcept override {
        if (!render || !formatSupported(format))
            return nullptr;
        auto *stream = new (std::nothrow) SdlStream;
        if (!stream)
            return nullptr;
        stream->render = render;
        stream->context = context;
        stream->channels = format.channels;
        SDL_AudioSpec want{};
        want.freq = format.rate;
        want.format = AUDIO_S16SYS;
        want.channels = static_cast<Uint8>(format.channels);
        want.samples = static_cast<Uint16>(std::clamp(format.blockFrames, 64, 8192));
        want.callback = callback;
        want.userdata = stream;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to what the device plays.
        stream->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (stream->device == 0) {
            static std::once_flag told;
            std::call_once(told, [] {
                std::fprintf(stderr, "no sound output (%s): sound is not heard\n", SDL_GetError());
            });
            delete stream;
            return nullptr;
        }
        return reinterpret_cast<Stream *>(stream);
    }
    void setPaused(Stream *handle, bool paused) noexcept override {
        if (handle)
            SDL_PauseAudioDevice(reinterpret_cast<SdlStream *>(handle)->device, paused ? 1 : 0);
    }
    void setVolume(Stream *handle, float volume) noexcept override {
        if (handle)
            reinterpret_cast<SdlStream *>(handle)->volume.store(volume, std::memory_order_relaxed);
    }
    void close(Stream *handle) noexcept override {
        if (!handle)
            return;
        auto *stream = reinterpret_cast<SdlStream *>(handle);
        // Waits for a running callback.
        SDL_CloseAudioDevice(stream->device);
        delete stream;
    }
};

SdlOutput g_sdl;

} // namespace

OutputService *sdlOutput() noexcept {
    return startSdlAudio() ? &g_sdl : nullptr;
}

} // namespace tov::host::audio
