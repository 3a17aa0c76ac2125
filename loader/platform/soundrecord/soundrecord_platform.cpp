// The recorder's input driver over the host's audio input: the stream's format, its start and
// stop around the session's play-and-record setting, and the capture callback.
#include <atomic>

#include "host/audio/input.h"
#include "host/audio/session.h"
#include "sound/sound.h"
#include "soundrecord/soundrecord.h"

namespace {

namespace audio = tov::host::audio;

// The four-character format code for linear PCM, written into the stream description at each
// start.
constexpr uint32_t kFormatLinearPcm = audio::session::fourCc('l', 'p', 'c', 'm');
constexpr uint32_t kFlagsSignedPacked = 12;

// Input driver state: the UI thread changes it; the capture thread does not read it.
struct InputDriver {
    tovStreamDescription description;
    audio::InputStream *queue;
    uint32_t bufferSize; // bytes
    // Atomic so it can be set apart from the UI thread's start and stop; it is read afresh at
    // every stop.
    std::atomic<bool> stopSynchronously;
};
InputDriver g_driver;

// Stops (waiting when so configured) and disposes the input.
void stopAndDispose() {
    if (!g_driver.queue)
        return;
    audio::input().stop(g_driver.queue, g_driver.stopSynchronously.load());
    audio::input().close(g_driver.queue);
    g_driver.queue = nullptr;
}

void dropInputWanted() {
    // exchange clears the flag and restarts the session only when it was set, so repeated stops
    // restart it at most once.
    if (g_tovSoundGlobals.audioInputWanted.exchange(0))
        tovAudioSessionStart();
}

// Capture thread: blocks that arrive after the globals are gone or recording has ended are
// dropped; the rest go on with the configured rate and scale 1, so the volume is applied.
void bufferFilled(void *, const int16_t *samples, int32_t frames) {
    tovSoundRecordGlobals *g = tov::soundrecord::globals();
    if (!g || !g->recording.load(std::memory_order_acquire))
        return;
    tovSoundRecordGotData(samples, frames, 0, g->sampleRate, 1);
}

} // namespace

namespace tov::soundrecord {

void setStopSynchronously(bool synchronous) noexcept {
    g_driver.stopSynchronously.store(synchronous);
}

void disposeInput() noexcept {
    stopAndDispose();
}

} // namespace tov::soundrecord

// Returns 0 once the input is running and 1 on any failure; an input left open from an earlier
// start is stopped first, and its input-wanted setting is dropped.
extern "C" int32_t tovSoundRecordStart_platform() noexcept {
    tovSoundRecordGlobals *g = tov::soundrecord::globals();
    if (!g)
        return 1;
    if (g_driver.queue) {
        stopAndDispose();
        dropInputWanted();
    }
    const uint32_t channels = g->stereo ? 2 : 1;
    tovStreamDescription &d = g_driver.description;
    d = {};
    d.sampleRate = g->sampleRate;
    d.formatId = kFormatLinearPcm;
    d.formatFlags = kFlagsSignedPacked;
    d.bitsPerChannel = 16;
    d.framesPerPacket = 1;
    d.channelsPerFrame = channels;
    d.bytesPerFrame = channels * 2;
    d.bytesPerPacket = d.bytesPerFrame;

    tov::sound::setAudioInputEnabled();
    // 1024 bytes per channel at 2 bytes per value gives 512 frames per buffer: stereo is 2048 / 4
    // = 512 and mono is 1024 / 2 = 512.
    g_driver.bufferSize = channels * 1024;
    const audio::StreamFormat format{g->sampleRate, static_cast<int32_t>(channels),
                                     static_cast<int32_t>(g_driver.bufferSize / d.bytesPerFrame)};
    g_driver.queue = audio::input().open(format, bufferFilled, nullptr);
    // A stream that opens but won't start is closed here, so the single check below handles both
    // failures.
    if (g_driver.queue && !audio::input().start(g_driver.queue)) {
        audio::input().close(g_driver.queue);
        g_driver.queue = nullptr;
    }
    if (!g_driver.queue) {
        // Unlike dropInputWanted, this clears the flag whatever its value and always restarts the
        // session.
        g_tovSoundGlobals.audioInputWanted.store(0);
        tovAudioSessionStart();
        return 1;
    }
    return 0;
}

// Always returns 0; with no open input nothing happens.
extern "C" int32_t tovSoundRecordStop_platform() noexcept {
    if (g_driver.queue) {
        stopAndDispose();
        dropInputWanted();
    }
    return 0;
}
