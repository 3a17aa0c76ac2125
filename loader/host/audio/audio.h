// Audio output and the audio session for the loader's sound parts. An output stream pulls
// signed 16-bit interleaved frames from its render function whenever the device wants more.
// The interactive back end plays each stream through SDL2; the headless one renders blocks when
// a test asks for them, keeping the PCM for reading back, or on a clock thread of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/dialog/dialog.h"

namespace tov::host::audio {

// Fills out with frames frames (frames x channels values). Runs on the back end's audio thread;
// closing the stream waits for a running call, so the closer must not hold a lock it takes.
using Render = void (*)(void *context, int16_t *out, int32_t frames);

struct StreamFormat {
    int32_t rate;        // frames per second
    int32_t channels;    // 1 or 2
    int32_t blockFrames; // frames asked for at a time, when that is no more than kPeriodMs;
                         // a microphone hands on this many at a time, whatever its rate
};

// The highest rate of any audio in use; a stream that declares more is refused at open.
inline constexpr int32_t kMaxRate = 384000;
// Whether a stream of that rate can play: from 1 Hz to kMaxRate.
inline bool rateSupported(int32_t rate) noexcept {
    return rate >= 1 && rate <= kMaxRate;
}
// Whether a stream of that format can play.
inline bool formatSupported(const StreamFormat &format) noexcept {
    return rateSupported(format.rate) && (format.channels == 1 || format.channels == 2);
}

// Every back end asks a stream for sound (or hands it what was recorded) at least this often and
// never for more than this much at once, whatever the stream's rate: a track ends, and a stream
// pauses or closes, within about this long.
inline constexpr int32_t kPeriodMs = 20;

// How a device that runs in periods of whole frames keeps them that short: at the stream's rate,
// or, for a rate so low that one frame lasts longer than a period, at a multiple of it, each of
// the stream's frames lasting `hold` frames of the device's.
struct DevicePeriod {
    int32_t rate;   // the device's frames per second
    int32_t hold;   // the device's frames for each of the stream's
    int32_t frames; // the device's frames a period: the stream's block, cut to kPeriodMs
};
// The most frames a device is asked for at once, at any rate.
inline constexpr int32_t kMostPeriodFrames = 8192;
inline DevicePeriod devicePeriod(const StreamFormat &format) noexcept {
    const int64_t rate = std::max(format.rate, 1);
    const int64_t hold = std::max<int64_t>((999 + rate * kPeriodMs) / (rate * kPeriodMs), 1);
    const int64_t longest =
        std::clamp<int64_t>(rate * hold * kPeriodMs / 1000, 1, kMostPeriodFrames);
    const int64_t frames = std::clamp<int64_t>(format.blockFrames, 1, longest);
    return {static_cast<int32_t>(rate * hold), static_cast<int32_t>(hold),
            static_cast<int32_t>(frames)};
}

struct Stream;

class OutputService {
  public:
    // A new stream, paused; null when the device refused it or the format is not supported.
    virtual Stream *open(const StreamFormat &format, Render render, void *context) noexcept = 0;
    virtual void setPaused(Stream *stream, bool paused) noexcept = 0;
    // Gain 0..1 (larger values play at 1) applied to what the render function gives.
    virtual void setVolume(Stream *stream, float volume) noexcept = 0;
    // Stops pulling, waits for a running render and frees the stream.
    virtual void close(Stream *stream) noexcept = 0;

  protected:
    ~OutputService() = default;
};

// The service in use: the headless one until another is installed.
OutputService &output() noexcept;
// Installs a service (null restores the headless one).
void setOutput(OutputService *service) noexcept;
// Picks the service of the back end chosen at start: SDL2 audio for the interactive back end
// (falling back to the headless service when SDL's audio does not start), otherwise the
// headless service on its own clock.
void choose(BackEnd backEnd) noexcept;

namespace headless {

OutputService &service() noexcept;

// What a test can see of one stream.
struct StreamInfo {
    Stream *stream;
    StreamFormat format;
    bool paused;
    float volume;
    uint64_t framesRendered;
};
std::vector<StreamInfo> streams() noexcept;
// Renders one block of frames from every open, running stream; the number of streams rendered.
int32_t pullAll(int32_t frames) noexcept;
// Renders one block from one stream (also when paused is ignored: a paused stream gives
// nothing); the frames rendered.
int32_t pull(Stream *stream, int32_t frames) noexcept;
// The PCM pulled from a stream since it opened (at most about ten seconds are kept), after its
// volume; empty for a closed stream. What the clock renders is not kept.
std::vector<int16_t> recorded(Stream *stream) noexcept;
// Streams opened and closed since the last reset.
int32_t openCount() noexcept;
int32_t closeCount() noexcept;
void resetCounts() noexcept;
// A thread that pulls every stream at its own rate in real time, until stopClock.
void startClock() noexcept;
void stopClock() noexcept;

} // namespace headless

// The SDL2 service, or null when SDL's audio could not start.
OutputService *sdlOutput() noexcept;
// Starts SDL's audio once, for output and input; false when it could not start.
bool startSdlAudio() noexcept;

} // namespace tov::host::audio
