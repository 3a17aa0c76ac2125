// Choice of the audio input service, and the headless microphone.
#include "host/audio/input.h"

#include <cmath>
#include <mutex>
#include <new>
#include <vector>

#include "host/installed/installed.h"

namespace tov::host::audio {
namespace {

Installed<InputService> g_service;

} // namespace

InputService &input() noexcept {
    return g_service.get(headless_input::service);
}

void setInput(InputService *service) noexcept {
    g_service.set(service);
}

} // namespace tov::host::audio

// Headless stream state. values counts single int16 values rather than frames. It grows by one
// block's worth on each deliver and is never reset while the stream lives, so the counter and the
// tone's phase carry on across blocks. recording is set and cleared by start and stop.
struct tov::host::audio::InputStream {
    StreamFormat format;
    Capture capture;
    void *context;
    bool recording;
    uint64_t values; // values made since the stream opened
};

namespace tov::host::audio::headless_input {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// g_deliver is held while a block is handed over, so that close waits for it; g_state guards
// the rest and is never held across the capture call.
std::mutex g_deliver;
std::mutex g_state;
// Only one headless stream exists at a time: open refuses while this is set, and close or reset
// clears it.
InputStream *g_stream = nullptr;
Script g_script;
Status g_counts{};

// Each value's index n is its position among all values made since open. Counter keeps the low 16
// bits of n as a signed value, so n = 40000 gives -25536 and n = 65536 gives 0. Tone divides by
// channels so both values of a stereo frame share one sample. For example, with stereo at 8000 Hz,
// n = 7 is frame 3 and t = 0.000375 s.
void fill(const InputStream &stream, const Script &script, std::vector<int16_t> &out) {
    const int32_t channels = stream.format.channels;
    for (size_t i = 0; i < out.size(); ++i) {
        const uint64_t n = stream.values + i;
        if (script.signal == Signal::Counter) {
            out[i] = static_cast<int16_t>(static_cast<uint16_t>(n));
        } else {
            const uint64_t frame = n / static_cast<uint64_t>(channels);
            const double t = static_cast<double>(frame) / stream.format.rate;
            out[i] = static_cast<int16_t>(
                std::lround(script.amplitude * std::sin(kTwoPi * script.toneHz * t)));
        }
    }
}

class HeadlessInput final : public InputService {
  public:
    InputStream *open(const StreamFormat &format, Capture capture,
                      void *context) noexcept override {
        // Every check and the store into g_stream happen under one lock, so two racing opens
        // cannot both succeed.
        std::lock_guard<std::mutex> lock(g_state);
        if (g_script.refuseOpen || g_stream || !capture || format.rate <= 0 ||
            (format.channels != 1 && format.channels != 2) || format.blockFrames <= 0)
            return nullptr;
        g_stream = new (std::nothrow) InputStream{format, capture, context, false, 0};
        if (g_stream)
            ++g_counts.opens;
        return g_stream;
    }
    bool start(InputStream *stream) noexcept override {
        std::lock_guard<std::mutex> lock(g_state);
        if (!stream || g_script.refuseStart)
            return false;
        stream->recording = true;
        return true;
    }
    // Each stop on a non-null stream is counted, even when it was not recording.
    void stop(InputStream *stream, bool immediate) noexcept override {
        std::lock_guard<std::mutex> lock(g_state);
        if (!stream)
            return;
        stream->recording = false;
        ++g_counts.stops;
        g_counts.lastStopImmediate = immediate;
    }
    void close(InputStream *stream) noexcept override {
        if (!stream)
            return;
        // g_deliver is taken before g_state, the same order deliver and reset use. A block being
        // handed over therefore finishes before the stream is freed, and the two locks cannot
        // deadlock.
        std::lock_guard<std::mutex> wait(g_deliver);
        std::lock_guard<std::mutex> lock(g_state);
        if (g_stream == stream)
            g_stream = nullptr;
        ++g_counts.closes;
        delete stream;
    }
};

HeadlessInput g_headless;

} // namespace

InputService &service() noexcept {
    return g_headless;
}

// The new script is read by the next deliver, because fill runs under the same lock.
void setScript(const Script &script) noexcept {
    std::lock_guard<std::mutex> lock(g_state);
    g_script = script;
}

// The stored counts are copied and the live fields are filled from the current stream. With no
// stream they are false, a default format and zero.
Status status() noexcept {
    std::lock_guard<std::mutex> lock(g_state);
    Status s = g_counts;
    s.open = g_stream != nullptr;
    s.recording = g_stream && g_stream->recording;
    s.format = g_stream ? g_stream->format : StreamFormat{};
    s.valuesDelivered = g_stream ? g_stream->values : 0;
    return s;
}

// For a mono stream with blockFrames 256, the first call delivers values 0 to 255 and leaves
// values at 256. values is advanced before capture runs, so the block is made under g_state and
// handed over without it.
int32_t deliver() noexcept {
    std::lock_guard<std::mutex> wait(g_deliver);
    std::vector<int16_t> block;
    InputStream *stream = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_state);
        stream = g_stream;
        if (!stream || !stream->recording)
            return 0;
        block.resize(static_cast<size_t>(stream->format.blockFrames) * stream->format.channels);
        fill(*stream, g_script, block);
        stream->values += block.size();
    }
    // The stream stays while g_deliver is held: close waits for it.
    stream->capture(stream->context, block.data(), stream->format.blockFrames);
    return stream->format.blockFrames;
}

void reset() noexcept {
    // Same lock order as close, so a block being delivered finishes before the stream is deleted.
    std::lock_guard<std::mutex> wait(g_deliver);
    std::lock_guard<std::mutex> lock(g_state);
    delete g_stream;
    g_stream = nullptr;
    g_script = Script{};
    g_counts = Status{};
}

} // namespace tov::host::audio::headless_input
