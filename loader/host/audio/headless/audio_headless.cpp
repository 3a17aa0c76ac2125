// The headless output: streams render when a test pulls them, or on a clock thread that pulls
// each stream in real time. What a test pulls is kept for reading back; what the clock renders
// in a run without a sound device is heard by no one and not kept.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "host/audio/audio.h"

namespace tov::host::audio {

struct Stream {
    StreamFormat format;
    Render render;
    void *context;
    bool paused;
    float volume;
    uint64_t framesRendered;
    std::vector<int16_t> pcm;
    int64_t clockOwed; // thousandths of a frame the clock owes the stream
};

namespace headless {
namespace {

constexpr size_t kKeptSeconds = 10;

// g_render is held while a render function runs, so that close waits for it; g_list guards the
// list and the streams' fields.
std::mutex g_render;
std::mutex g_list;
std::vector<Stream *> g_streams;
int32_t g_opened = 0;
int32_t g_closed = 0;

std::mutex g_clockMutex;
std::condition_variable g_clockWake;
std::thread g_clock;
bool g_clockStop = false;

bool isOpen(Stream *stream) {
    return std::find(g_streams.begin(), g_streams.end(), stream) != g_streams.end();
}

int16_t scaled(int16_t value, float volume) {
    return static_cast<int16_t>(static_cast<float>(value) * volume);
}

// Called with g_render held; keep: the PCM is kept for reading back.
int32_t renderOne(Stream *stream, int32_t frames, bool keep) {
    Render render;
    void *context;
    int32_t channels;
    float volume;
    {
        std::lock_guard<std::mutex> lock(g_list);
        if (!isOpen(stream) || stream->paused || frames <= 0)
            return 0;
        render = stream->render;
        context = stream->context;
        channels = stream->format.channels;
        volume = std::clamp(stream->volume, 0.0f, 1.0f);
    }
    std::vector<int16_t> block(static_cast<size_t>(frames) * channels, 0);
    render(context, block.data(), frames);
    std::lock_guard<std::mutex> lock(g_list);
    const size_t kept = kKeptSeconds * static_cast<size_t>(stream->format.rate) * channels;
    for (size_t i = 0; keep && i < block.size() && stream->pcm.size() < kept; ++i)
        stream->pcm.push_back(scaled(block[i], volume));
    stream->framesRendered += static_cast<uint64_t>(frames);
    return frames;
}

class HeadlessOutput final : public OutputService {
  public:
    Stream *open(const StreamFormat &format, Render render, void *context) noexcept override {
        if (!render || !formatSupported(format))
            return nullptr;
        auto *stream = new (std::nothrow) Stream{format, render, context, true, 1.0f, 0, {}, 0};
        if (!stream)
            return nullptr;
        std::lock_guard<std::mutex> lock(g_list);
        g_streams.push_back(stream);
        ++g_opened;
        return stream;
    }
    void setPaused(Stream *stream, bool paused) noexcept override {
        std::lock_guard<std::mutex> lock(g_list);
        if (isOpen(stream))
            stream->paused = paused;
    }
    void setVolume(Stream *stream, float volume) noexcept override {
        std::lock_guard<std::mutex> lock(g_list);
        if (isOpen(stream))
            stream->volume = volume;
    }
    void close(Stream *stream) noexcept override {
        std::lock_guard<std::mutex> render(g_render);
        std::lock_guard<std::mutex> lock(g_list);
        auto found = std::find(g_streams.begin(), g_streams.end(), stream);
        if (found == g_streams.end())
            return;
        g_streams.erase(found);
        ++g_closed;
        delete stream;
    }
};

HeadlessOutput g_service;

// The frames a stream is owed for one block of the clock, the fraction of a frame carried to the
// next block: a stream below 100 Hz gets a frame every few blocks. Called with g_render held.
int32_t clockFrames(Stream *stream) {
    stream->clockOwed += static_cast<int64_t>(stream->format.rate) * kPeriodMs;
    const int64_t frames = stream->clockOwed / 1000;
    stream->clockOwed %= 1000;
    return static_cast<int32_t>(frames);
}

void clockLoop() {
    auto next = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(g_clockMutex);
    while (!g_clockStop) {
        next += std::chrono::milliseconds(kPeriodMs);
        g_clockWake.wait_until(lock, next, [] { return g_clockStop; });
        if (g_clockStop)
            break;
        lock.unlock();
        {
            std::lock_guard<std::mutex> render(g_render);
            std::vector<Stream *> all;
            {
                std::lock_guard<std::mutex> list(g_list);
                all = g_streams;
            }
            for (Stream *stream : all)
                renderOne(stream, clockFrames(stream), false);
        }
        lock.lock();
    }
}

} // namespace

OutputService &service() noexcept {
    return g_service;
}

std::vector<StreamInfo> streams() noexcept {
    std::lock_guard<std::mutex> lock(g_list);
    std::vector<StreamInfo> result;
    for (Stream *stream : g_streams)
        result.push_back(
            {stream, stream->format, stream->paused, stream->volume, stream->framesRendered});
    return result;
}

int32_t pullAll(int32_t frames) noexcept {
    std::lock_guard<std::mutex> render(g_render);
    std::vector<Stream *> all;
    {
        std::lock_guard<std::mutex> lock(g_list);
        all = g_streams;
    }
    int32_t rendered = 0;
    for (Stream *stream : all)
        if (renderOne(stream, frames, true) > 0)
            ++rendered;
    return rendered;
}

int32_t pull(Stream *stream, int32_t frames) noexcept {
    std::lock_guard<std::mutex> render(g_render);
    return renderOne(stream, frames, true);
}

std::vector<int16_t> recorded(Stream *stream) noexcept {
    std::lock_guard<std::mutex> lock(g_list);
    return isOpen(stream) ? stream->pcm : std::vector<int16_t>{};
}

int32_t openCount() noexcept {
    std::lock_guard<std::mutex> lock(g_list);
    return g_opened;
}

int32_t closeCount() noexcept {
    std::lock_guard<std::mutex> lock(g_list);
    return g_closed;
}

void resetCounts() noexcept {
    std::lock_guard<std::mutex> lock(g_list);
    g_opened = g_closed = 0;
}

void startClock() noexcept {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    if (g_clock.joinable())
        return;
    g_clockStop = false;
    g_clock = std::thread(clockLoop);
    // Stopped before the streams' list goes away at exit.
    static const bool registered = std::atexit([] { stopClock(); }) == 0;
    (void)registered;
}

void stopClock() noexcept {
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        if (!g_clock.joinable())
            return;
        g_clockStop = true;
    }
    g_clockWake.notify_all();
    g_clock.join();
}

} // namespace headless
} // namespace tov::host::audio
