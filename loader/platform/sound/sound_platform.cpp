// The Sound module's output driver over the host's audio output, and the audio session that
// every sound part shares: category, mixing with other applications, activation, interruptions
// and route changes.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "audio/audio.h"
#include "config/config.h"
#include "device/device.h"
#include "error/error.h"
#include "ext/ext.h"
#include "host/audio/session.h"
#include "qa/qa.h"
#include "shell/shell.h"
#include "sound/sound.h"
#include "thread/run_on_os.h"

namespace session = tov::host::audio::session;
using tov::host::audio::output;

tovSoundOutputData g_Data;

namespace {

constexpr char kKeyOutputFreq[] = "SoundOutputFreq";
constexpr char kKeyAllowBackground[] = "AudioAllowBackground";
constexpr char kRouteSpeaker[] = "Speaker";
constexpr char kExtensionRecorder[] = "tovSoundRecord";

constexpr uint32_t kFormatLinearPcm = session::fourCc('l', 'p', 'c', 'm');
constexpr uint32_t kFlagsSignedInteger = 4;
constexpr uint32_t kFlagsSignedPacked = 12;
constexpr int32_t kDefaultOutputFreq = 44100;
constexpr uint32_t kForegroundBytesPerChannel = 1024;

// The bundle asks to keep playing audio in the background (read by the shell at launch).
bool backgroundAudioMode() {
    return g_tovIPhoneGlobals.audioBackground != 0;
}

uint32_t channels() {
    return g_Data.description.channelsPerFrame;
}

uint32_t backgroundBufferSize() {
    return channels() * tov::sound::kBackgroundBytesPerChannel;
}

// Held while the queue's handle is taken and used, and while the queue is disposed of: pause
// and resume come from the UI thread while the loader thread may dispose of the queue. The
// queue's own render call only tries it, since disposing waits for that call to end.
std::mutex g_queueLock;

// Disposes the queue at once, whatever it was doing.
void disposeQueue() {
    std::lock_guard<std::mutex> lock(g_queueLock);
    g_Data.queueRunning.store(0);
    if (tov::host::audio::Stream *queue = g_Data.queue.exchange(nullptr))
        output().close(queue);
}

// Pauses or resumes the queue when there is one; false when there is none.
bool setQueuePaused(bool paused) {
    std::lock_guard<std::mutex> lock(g_queueLock);
    tov::host::audio::Stream *queue = g_Data.queue.load();
    if (queue)
        output().setPaused(queue, paused);
    return queue != nullptr;
}

void restartOnUiThread() {
    g_Data.startWanted.store(1);
    tovThreadRunOnOS(reinterpret_cast<void *>(&SND1_Start_real), 0);
}

bool sleepMs(uint32_t ms) {
    return usleep(ms * 1000) == 0;
}

} // namespace

namespace tov::sound {

Environment &environment() noexcept {
    static Environment environment;
    return environment;
}

int32_t setAudioInputEnabled() noexcept {
    g_tovSoundGlobals.audioInputWanted.store(1);
    tovAudioSessionStart();
    return 0;
}

} // namespace tov::sound

// Output driver.

extern "C" int32_t SND1_Init(tovSoundGlobals *globals, int32_t stereo) noexcept {
    int32_t rate = tovConfigGet(kKeyOutputFreq, kDefaultOutputFreq);
    if (rate < 1)
        rate = kDefaultOutputFreq; // a device cannot play at no rate at all
    g_Data.mixWithOthers.store(tovConfigGetBool(kKeyAllowBackground, 0) ? 1 : 0);
    tovStreamDescription &description = g_Data.description;
    description = {};
    description.sampleRate = rate;
    description.formatId = kFormatLinearPcm;
    description.formatFlags = kFlagsSignedInteger;
    description.channelsPerFrame = stereo ? 2 : 1;
    description.bytesPerFrame = description.channelsPerFrame * 2;
    description.bytesPerPacket = description.bytesPerFrame;
    description.framesPerPacket = 1;
    description.bitsPerChannel = 16;
    g_Data.bufferSize.store(tov::sound::kBufferFrames * description.bytesPerFrame);
    g_Data.queueRunning.store(0);
    tovThreadRunOnOS(reinterpret_cast<void *>(&tovAudioSessionInit), 0);
    return 1;
}

extern "C" int32_t SND1_GetSamplesPerSecond() noexcept {
    return static_cast<int32_t>(g_Data.description.sampleRate);
}

extern "C" void SND1_SetMasterVolume(int32_t) noexcept {
    // The queue's own volume follows the master volume in HandleOutputBuffer.
}

extern "C" void SND1_Start() noexcept {
    g_Data.startWanted.store(1);
    if (g_Data.queueRunning.load() || g_Data.interrupted.load())
        return;
    tovThreadRunOnOS(reinterpret_cast<void *>(&SND1_Start_real), 0);
}

extern "C" tovWord SND1_Start_real() noexcept {
    g_Data.description.formatFlags = kFlagsSignedPacked;
    if (g_Data.queueRunning.load() || g_Data.interrupted.load())
        return 0;
    g_tovSoundGlobals.lastQueueVolume.store(-1);
    tovAudioSessionStart();
    const tov::host::audio::StreamFormat format{
        static_cast<int32_t>(g_Data.description.sampleRate),
        static_cast<int32_t>(g_Data.description.channelsPerFrame),
        static_cast<int32_t>(g_Data.bufferSize.load() / g_Data.description.bytesPerFrame)};
    tov::host::audio::Stream *queue = output().open(format, HandleOutputBuffer, nullptr);
    if (!queue)
        return 0;
    std::lock_guard<std::mutex> lock(g_queueLock);
    g_Data.queue.store(queue);
    g_Data.queueRunning.store(1);
    output().setPaused(queue, false);
    return 0;
}

extern "C" void HandleOutputBuffer(void *, int16_t *buffer, int32_t frames) noexcept {
    tov::sound::lockConsumer();
    if (g_tovSoundGlobals.generator && g_tovSoundGlobals.generatorMixer)
        g_tovSoundGlobals.generator(g_tovSoundGlobals.generatorMixer, buffer, frames);
    const bool interrupted = g_Data.interrupted.load();
    CAudioMixer *mixer = g_tovSoundGlobals.generatorMixer;
    const int32_t volume = mixer ? mixer->masterVolume.load() : 0;
    tov::sound::unlockConsumer();
    if (interrupted) {
        // Not handed to the output: it plays nothing.
        std::memset(buffer, 0, static_cast<size_t>(frames) * channels() * sizeof(int16_t));
        return;
    }
    if (volume != g_tovSoundGlobals.lastQueueVolume.load()) {
        // While the queue is being disposed of, the volume waits for a later buffer.
        std::unique_lock<std::mutex> lock(g_queueLock, std::try_to_lock);
        if (!lock.owns_lock())
            return;
        if (tov::host::audio::Stream *queue = g_Data.queue.load())
            output().setVolume(queue, static_cast<float>(volume / 255.0));
        g_tovSoundGlobals.lastQueueVolume.store(volume);
    }
}

extern "C" void SND1_Stop() noexcept {
    if (g_Data.queueRunning.load())
        disposeQueue();
}

extern "C" void SND1_Shutdown() noexcept {
    if (g_Data.queueRunning.load())
        disposeQueue();
    // Nothing is left for the next start: no start wanted, no interruption, and a session
    // whose notices no longer reach this module until it is set up again.
    g_Data.startWanted.store(0);
    g_Data.interrupted.store(0);
    if (g_Data.sessionInitialised.exchange(0))
        session::finish();
}

extern "C" void resetSound() noexcept {
    g_tovSoundGlobals.outputStarted.store(0);
    disposeQueue();
}

extern "C" void SND1_Tick() noexcept {
    if (!tovDeviceIsInitialised(TOV_MODULE_SOUND)) {
        tovErrorSet_internal(TOV_DEVICE_ID_SOUND, 5, 1);
        return;
    }
    if (g_Data.interrupted.load() || !g_Data.queueRunning.load() ||
        g_tovDeviceGlobals.terminating.load()) {
        // Nothing plays: commands are still taken and callbacks still fire.
        if (tov::sound::tryLockConsumer()) {
            int16_t scratch[tov::sound::kTickScratchFrames * 2];
            if (g_tovSoundGlobals.generator)
                g_tovSoundGlobals.generator(g_tovSoundGlobals.generatorMixer, scratch,
                                            tov::sound::kTickScratchFrames);
            tov::sound::unlockConsumer();
        }
    }
    if (g_tovSoundGlobals.inputRestartPending.exchange(0))
        tovThreadRunOnOS(reinterpret_cast<void *>(&Restart_real), 0);
}

extern "C" tovWord Restart_real() noexcept {
    if (tovExtIsInitialised(tov::ext::nameHash(kExtensionRecorder)))
        if (void (*lost)() = tov::sound::environment().recordInputLost.load())
            lost();
    return 0;
}

// Audio session.

extern "C" tovWord tovAudioSessionInit() noexcept {
    if (g_Data.sessionInitialised.exchange(1))
        return 0;
    session::initialize({interruptionCallback, routeChangeCallback});
    return 0;
}

extern "C" int32_t tovAudioSessionStart() noexcept {
    const int32_t mix = g_Data.mixWithOthers.load();
    uint32_t category = session::kCategorySoloAmbient;
    if (backgroundAudioMode())
        category = session::kCategoryMediaPlayback;
    else if (mix)
        category = session::kCategoryAmbient;
    int32_t available = 0;
    if (g_tovSoundGlobals.audioInputWanted.load() && session::inputAvailable(&available) &&
        available)
        category = session::kCategoryPlayAndRecord;

    uint32_t current = 0;
    if ((!session::getCategory(&current) || current != category) && !session::setCategory(category))
        return 1;
    if (category == session::kCategoryMediaPlayback ||
        category == session::kCategoryPlayAndRecord) {
        int32_t currentMix = 0;
        if ((!session::getMixWithOthers(&currentMix) || currentMix != mix) &&
            !session::setMixWithOthers(mix))
            return 1;
    }
    if (category == session::kCategoryPlayAndRecord) {
        char route[64] = "";
        session::getRoute(route, sizeof route);
        const int32_t wanted = QaStrcmp(route, kRouteSpeaker) != 0 ? 1 : 0;
        int32_t speaker = 0;
        if (!session::getSpeakerOverride(&speaker) || speaker != wanted)
            session::setSpeakerOverride(wanted);
    }
    const auto first = std::chrono::steady_clock::now();
    while (!session::setActive(true)) {
        const auto waited = std::chrono::steady_clock::now() - first;
        if (waited >= std::chrono::milliseconds(tov::sound::kActivationRetryMs))
            return 1;
        sleepMs(10);
    }
    return 0;
}

extern "C" int32_t tovAudioInputIsAvailable() noexcept {
    int32_t available = 0;
    return session::inputAvailable(&available) && available ? 1 : 0;
}

extern "C" void PauseSoundAndAudio(int32_t) noexcept {
    if (backgroundAudioMode()) {
        // Keeps playing in the background, with larger buffers.
        if (g_Data.queueRunning.load() && !g_Data.interrupted.load()) {
            g_Data.bufferSize.store(backgroundBufferSize());
            disposeQueue();
            restartOnUiThread();
        }
        return;
    }
    tovAudioBeginInterrupt();
    if (!g_Data.interrupted.load() && g_Data.queueRunning.load()) {
        g_Data.interrupted.store(1);
        // Stopped at once; the queue stays for the return.
        setQueuePaused(true);
    }
}

extern "C" void ResumeSoundAndAudio(int32_t force) noexcept {
    tov::sound::Environment &environment = tov::sound::environment();
    if (environment.videoOwnSession.load() && !force) {
        int32_t (*playing)() = environment.movieIsPlaying.load();
        if (playing && playing())
            return; // the movie's end brings the sound back
    }
    tovAudioEndInterrupt();
    if (!g_Data.startWanted.load())
        return;
    if (backgroundAudioMode() && g_Data.bufferSize.load() == backgroundBufferSize()) {
        g_Data.bufferSize.store(channels() * kForegroundBytesPerChannel);
        disposeQueue();
        restartOnUiThread();
    }
    if (g_Data.interrupted.load() && tovDeviceIsInitialised(TOV_MODULE_SOUND)) {
        tovAudioSessionStart();
        g_Data.interrupted.store(0);
        // The next buffers of a kept queue are generated afresh.
        if (!setQueuePaused(false))
            SND1_Start_real();
    }
}

// The session's notices come on the UI thread as its lifecycle notices do and are handled as
// they are: not once teardown has begun, which waits for a handler still running (see
// tov::device::LifecycleHandler).
extern "C" void interruptionCallback(int32_t state) noexcept {
    tov::device::LifecycleHandler handler;
    if (!handler)
        return;
    if (state == session::kInterruptionBegan)
        PauseSoundAndAudio(0);
    else if (state == session::kInterruptionEnded)
        ResumeSoundAndAudio(0);
}

extern "C" void routeChangeCallback(int32_t reason) noexcept {
    tov::device::LifecycleHandler handler;
    if (!handler || reason != session::kRouteNoSuitableRoute)
        return;
    tovAudioSessionStart();
    session::setActive(true);
    g_tovSoundGlobals.inputRestartPending.store(1);
}
