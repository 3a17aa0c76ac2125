// The interactive output: one SDL2 audio device per stream; the sound server mixes them. A device
// runs in periods of kPeriodMs whatever the stream's rate, so that closing it, which waits for the
// period under way, returns at once and a stream of a few hertz still gets its frames.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "host/audio/audio.h"
#include "host/environment/environment.h"

namespace tov::host::audio {
namespace {

struct SdlStream {
    SDL_AudioDeviceID device;
    Render render;
    void *context;
    int32_t channels;
    int32_t hold; // device frames for each of the stream's
    std::atomic<float> volume{1.0f};
    // The audio thread's own: the stream's frame that fills the next heldLeft device frames.
    int16_t held[2] = {};
    int32_t heldLeft = 0;
};

// Fills frames device frames of a stream slower than its device, each of its frames held.
void renderHeld(SdlStream *stream, int16_t *out, int32_t frames) {
    const int32_t channels = stream->channels;
    for (int32_t done = 0; done < frames;) {
        if (stream->heldLeft == 0) {
            stream->render(stream->context, stream->held, 1);
            stream->heldLeft = stream->hold;
        }
        const int32_t count = std::min(stream->heldLeft, frames - done);
        for (int32_t i = 0; i < count; ++i, ++done)
            std::copy(stream->held, stream->held + channels, out + done * channels);
        stream->heldLeft -= count;
    }
}

void callback(void *user, Uint8 *bytes, int length) {
    auto *stream = static_cast<SdlStream *>(user);
    auto *out = reinterpret_cast<int16_t *>(bytes);
    const int32_t values = length / static_cast<int32_t>(sizeof(int16_t));
    if (stream->hold > 1)
        renderHeld(stream, out, values / stream->channels);
    else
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
        const DevicePeriod period = devicePeriod(format);
        stream->hold = period.hold;
        SDL_AudioSpec want{};
        want.freq = period.rate;
        want.format = AUDIO_S16SYS;
        want.channels = static_cast<Uint8>(format.channels);
        want.samples = static_cast<Uint16>(period.frames);
        want.callback = callback;
        want.userdata = stream;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to what the device plays.
        stream->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (stream->device == 0) {
            static std::once_flag told;
            std::call_once(told, [] {
                environment::say("no sound output (%s): sound is not heard", SDL_GetError());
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
