// The Sound module's game API and its start, stop, suspend, resume, tick and catch-up. The
// output driver and the audio session are in sound_platform.cpp.
#include "sound/sound.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "config/config.h"
#include "device/device.h"
#include "error/error.h"
#include "ext/ext_seam.h"
#include "memory/memory.h"
#include "shell/shell.h"
#include "timer/timer.h"

using namespace tov::mixer;

// The module's state, registered under kSoundGlobalsSlot by tovSoundInit and freed by
// tovSoundTerminate.
tovSoundGlobals g_tovSoundGlobals;

namespace {

constexpr char kKeyVolumeDefault[] = "SoundVolDefault";
constexpr char kKeyAllowBackground[] = "AudioAllowBackground";

enum : int32_t {
    kErrorBadArgument = 1,
    kErrorNotStarted = 5,
};

// Property ids of tovSoundGetInt; tovSoundSetInt accepts only the master volume and the default
// rate.
enum : int32_t {
    kPropertyMasterVolume = 0,
    kPropertyOutputRate = 1,
    kPropertyDefaultRate = 2,
    kPropertyChannelCount = 3,
    kPropertyUsedMask = 4,
    kPropertyAlwaysOne = 5,
    kPropertyVolumeDefault = 6,
    kPropertyStereo = 7,
};

// Per-channel property ids; tovSoundChannelSetInt accepts pitch, rate, user word and volume, the
// rest are read only.
enum : int32_t {
    kChannelPitch = 0,
    kChannelRate = 1,
    kChannelUserWord = 2,
    kChannelVolume = 3,
    kChannelUsed = 4,
    kChannelPaused = 5,
};

// Held by whoever renders from the mixer: the output thread through lockConsumer or
// tryLockConsumer, the catch-up, and tovSoundTerminate while it clears the mixer pointers.
std::mutex g_consumer;

void setError(int32_t code, int32_t priority) {
    tovErrorSet_internal(TOV_DEVICE_ID_SOUND, code, priority);
}

// Null until the device reports the Sound module initialised, even when a mixer already exists.
CAudioMixer *startedMixer() {
    if (!tovDeviceIsInitialised(TOV_MODULE_SOUND))
        return nullptr;
    return g_tovSoundGlobals.mixer;
}

tov::mixer::OutputDriver outputDriver() {
    tov::mixer::OutputDriver driver;
    // Stereo is turned on only when SoundStereo is set and SND1_Init answers 1; the mixer is told
    // the resulting stereo flag.
    driver.attach = [](void *, CAudioMixer *mixer) {
        g_tovSoundGlobals.generator = tovSoundGenerateAudio;
        g_tovSoundGlobals.generatorMixer = mixer;
        if (tovConfigGetBool("SoundStereo", 0)) {
            if (SND1_Init(&g_tovSoundGlobals, 1) == 1)
                g_tovSoundGlobals.stereo = 1;
        } else {
            SND1_Init(&g_tovSoundGlobals, 0);
        }
        return static_cast<int32_t>(g_tovSoundGlobals.stereo);
    };
    driver.outputRate = [](void *) { return SND1_GetSamplesPerSecond(); };
    driver.start = [](void *) { tovSoundStart(); };
    driver.stop = [](void *) { tovSoundStop(); };
    driver.setVolume = [](void *, int32_t volume) { SND1_SetMasterVolume(volume); };
    // Silent output still moves the catch-up clock, so tovSoundSuckSamples does not render for
    // time the output has already covered.
    driver.silenced = [](void *, uint64_t now) {
        g_tovSoundGlobals.lastCatchUp.store(static_cast<int64_t>(now));
    };
    driver.tick = [](void *, uint64_t now) { tovSoundTick(now); };
    driver.shutdown = [](void *) { SND1_Shutdown(); };
    return driver;
}

// Output starts only once, never while suspended, and not while the master volume is 0, so a muted
// game keeps the output stopped.
bool outputMayStart() {
    CAudioMixer *mixer = g_tovSoundGlobals.mixer;
    return !g_tovSoundGlobals.outputStarted.load() && !g_tovSoundGlobals.suspended.load() &&
           mixer && mixer->masterVolume.load() != 0;
}

// Caps at kMaxRate only; a negative rate passes through for the mixer to refuse.
int32_t limitRate(int64_t rate) {
    return static_cast<int32_t>(std::min<int64_t>(rate, kMaxRate));
}

} // namespace

namespace tov::sound {

bool tryLockConsumer() noexcept {
    return g_consumer.try_lock();
}
void lockConsumer() noexcept {
    g_consumer.lock();
}
void unlockConsumer() noexcept {
    g_consumer.unlock();
}

} // namespace tov::sound

// Module start and stop.

namespace {

// The device's yield and handshakes and the extension interface's audio-input switch reach this
// module through their hooks, set before any thread runs.
[[maybe_unused]] const bool kHooksInstalled = [] {
    // Runs during static initialisation, so the hooks are set before the device or shell can call
    // them.
    tov::device::Hooks &hooks = tov::device::hooks();
    hooks.soundTick = tovSoundTick;
    hooks.soundSuspend = tovSoundSuspend;
    hooks.soundResume = tovSoundResume;
    tov::ext::seam::hooks().setAudioInputEnabled = tov::sound::setAudioInputEnabled;
    return true;
}();

} // namespace

// Returns 0 on success and 1 on failure; a failed Init leaves no mixer behind, so every later call
// sees the module as not started.
extern "C" int32_t tovSoundInit() noexcept {
    tovInitGlobals(kSoundGlobalsSlot, &g_tovSoundGlobals, sizeof g_tovSoundGlobals);
    auto *mixer = new (std::nothrow) CAudioMixer();
    if (!mixer)
        return 1;
    // Stored before Init, so any start the driver asks for during Init finds the mixer in
    // outputMayStart.
    g_tovSoundGlobals.mixer = mixer;
    if (mixer->Init(outputDriver()) != 1) {
        mixer->Shutdown();
        delete mixer;
        g_tovSoundGlobals.mixer = nullptr;
        return 1;
    }
    mixer->SetDefaultRecordedRate(kDefaultRate);
    tovSoundVolumeInit_platform();
    // The application delegate pauses and resumes the output with the application.
    tov::shell::hooks().pauseSoundAndAudio = PauseSoundAndAudio;
    tov::shell::hooks().resumeSoundAndAudio = ResumeSoundAndAudio;
    return 0;
}

extern "C" void tovSoundVolumeInit_platform() noexcept {
    if (CAudioMixer *mixer = g_tovSoundGlobals.mixer)
        mixer->SetMasterVolume(tovConfigGet(kKeyVolumeDefault, kMaxVolume));
}

extern "C" void tovSoundTerminate() noexcept {
    if (CAudioMixer *mixer = g_tovSoundGlobals.mixer) {
        // The output is shut down first; taking the consumer lock then waits for a render or
        // catch-up already under way before the mixer is deleted.
        mixer->Shutdown();
        // The output is gone: nothing renders from the mixer any more.
        std::lock_guard<std::mutex> lock(g_consumer);
        g_tovSoundGlobals.mixer = nullptr;
        g_tovSoundGlobals.generatorMixer = nullptr;
        delete mixer;
    }
    tovFreeGlobals(kSoundGlobalsSlot, &g_tovSoundGlobals, sizeof g_tovSoundGlobals);
}

extern "C" void tovSoundStart() noexcept {
    if (!outputMayStart())
        return;
    SND1_Start();
    g_tovSoundGlobals.outputStarted.store(1);
}

extern "C" void tovSoundStop() noexcept {
    // exchange makes repeated stops call SND1_Stop only once.
    if (g_tovSoundGlobals.outputStarted.exchange(0))
        SND1_Stop();
}

extern "C" void tovSoundSuspend() noexcept {
    // Background audio, when allowed, keeps the output running; a second suspend changes nothing.
    if (tovConfigGetBool(kKeyAllowBackground, 0) || g_tovSoundGlobals.suspended.load())
        return;
    // suspended is set only when running output was stopped, so tovSoundResume restarts only what
    // a suspend stopped.
    if (g_tovSoundGlobals.outputStarted.load()) {
        g_tovSoundGlobals.suspended.store(1);
        g_tovSoundGlobals.outputStarted.store(0);
        SND1_Stop();
    }
}

extern "C" void tovSoundResume() noexcept {
    if (!g_tovSoundGlobals.suspended.exchange(0))
        return;
    // tovSoundStart checks the volume and the started flag again before restarting.
    tovSoundStart();
}

extern "C" void tovSoundTick(uint64_t now) noexcept {
    SND1_Tick();
    // While the output is stopped the catch-up renders instead, so channels keep moving through
    // their sounds.
    if (!g_tovSoundGlobals.outputStarted.load())
        tovSoundSuckSamples(now);
}

extern "C" void tovSoundGenerateAudio(CAudioMixer *mixer, int16_t *buffer,
                                      int32_t frames) noexcept {
    if (!mixer)
        return;
    // Commands are processed even with no buffer, so queued changes still take effect.
    mixer->ProcessCommands();
    if (buffer)
        mixer->GenerateAudio(buffer, frames);
}

extern "C" void tovSoundSuckSamples(uint64_t now) noexcept {
    CAudioMixer *mixer = g_tovSoundGlobals.mixer;
    if (!mixer)
        return;
    // Wraps to 32 bits; with the minimum gap in milliseconds, a call sooner than kCatchUpMinMs
    // after the last catch-up does nothing.
    const uint32_t elapsed =
        static_cast<uint32_t>(now - static_cast<uint64_t>(g_tovSoundGlobals.lastCatchUp.load()));
    if (elapsed < tov::sound::kCatchUpMinMs)
        return;
    // The output's thread may be rendering: this round is left to it.
    if (!tov::sound::tryLockConsumer())
        return;
    // With no channel in use only the commands run and the clock is not moved, so the next round
    // with a channel in use covers the whole gap up to kCatchUpMaxMs.
    if (mixer->usedMask.load() == 0) {
        mixer->ProcessCommands();
        tov::sound::unlockConsumer();
        return;
    }
    g_tovSoundGlobals.lastCatchUp.store(static_cast<int64_t>(now));
    const uint32_t ms = std::min(elapsed, tov::sound::kCatchUpMaxMs);
    const int64_t product = static_cast<int64_t>(mixer->GetOutputRate()) * ms;
    // For example 44100 frames a second over 50 ms (when kCatchUpMaxMs allows it) gives 2205000,
    // so 2205 frames rendered in chunks; under one frame renders nothing.
    if (product >= 1000) {
        int32_t frames = static_cast<int32_t>(product / 1000);
        // Two samples per frame, enough for stereo output; the rendered audio is discarded.
        int16_t scratch[tov::sound::kCatchUpChunkFrames * 2];
        while (frames > 0) {
            const int32_t chunk = std::min(frames, tov::sound::kCatchUpChunkFrames);
            mixer->ProcessCommands();
            mixer->GenerateAudio(scratch, chunk);
            frames -= chunk;
        }
    }
    tov::sound::unlockConsumer();
}

// Game API.

extern "C" int32_t tovSoundGetInt(int32_t property) noexcept {
    CAudioMixer *mixer = startedMixer();
    if (!mixer) {
        setError(kErrorNotStarted, 1);
        // Before the start, the channel count and the always-one property read 0, every other
        // property -1.
        return property == kPropertyChannelCount || property == kPropertyAlwaysOne ? 0 : -1;
    }
    switch (property) {
    case kPropertyMasterVolume:
        return mixer->masterVolume.load();
    case kPropertyOutputRate:
        return mixer->GetOutputRate();
    case kPropertyDefaultRate:
        return mixer->GetDefaultRecordedRate();
    case kPropertyChannelCount:
        return mixer->channelCount;
    case kPropertyUsedMask: {
        // Every bit from the channel count upwards reads as used.
        const uint32_t unused = mixer->channelCount >= 32 ? 0 : ~0u << mixer->channelCount;
        return static_cast<int32_t>(mixer->usedMask.load() | unused);
    }
    case kPropertyAlwaysOne:
        return 1;
    case kPropertyVolumeDefault:
        return tovConfigGet(kKeyVolumeDefault, kMaxVolume);
    case kPropertyStereo:
        return mixer->isStereo() ? 1 : 0;
    default:
        setError(kErrorBadArgument, 1);
        return -1;
    }
}

extern "C" tovResult tovSoundSetInt(int32_t property, int32_t value) noexcept {
    CAudioMixer *mixer = startedMixer();
    if (!mixer)
        return TOV_RESULT_ERROR;
    switch (property) {
    case kPropertyMasterVolume:
        // Volumes outside 0 to kMaxVolume are clamped rather than refused.
        mixer->SetMasterVolume(std::clamp(value, 0, kMaxVolume));
        return TOV_RESULT_SUCCESS;
    case kPropertyDefaultRate:
        // A default rate of 0 or less would leave pitch without a base to divide by.
        if (value < 1 || value > kMaxRate)
            break;
        mixer->SetDefaultRecordedRate(value);
        return TOV_RESULT_SUCCESS;
    default:
        break;
    }
    setError(kErrorBadArgument, 1);
    return TOV_RESULT_ERROR;
}

extern "C" int32_t tovSoundGetFreeChannel() noexcept {
    CAudioMixer *mixer = startedMixer();
    return mixer ? mixer->GetFreeChannel() : -1;
}

extern "C" void tovSoundStopAllChannels() noexcept {
    // Queued: channels stop when the commands are next processed by a render or catch-up.
    if (CAudioMixer *mixer = startedMixer())
        mixer->PushCommand(0, kCommandStopAll);
}

extern "C" void tovSoundPauseAllChannels() noexcept {
    if (CAudioMixer *mixer = startedMixer())
        mixer->PauseAllChannels();
}

extern "C" void tovSoundResumeAllChannels() noexcept {
    if (CAudioMixer *mixer = startedMixer())
        mixer->ResumeAllChannels();
}

extern "C" tovResult tovSoundChannelPlay(int32_t channel, const int16_t *samples, int32_t count,
                                         int32_t repeat, int32_t loopFrom) noexcept {
    CAudioMixer *mixer = startedMixer();
    if (!mixer)
        return TOV_RESULT_ERROR;
    // A bad channel is reported with priority 2, bad sound arguments with priority 1.
    if (!mixer->validChannel(channel)) {
        setError(kErrorBadArgument, 2);
        return TOV_RESULT_ERROR;
    }
    // A loop must lie inside the sound and hold at least one sample; a sound played once never
    // loops, so its loop start only has to be at or after the start.
    if (!samples || count <= 0 || repeat < 0 || loopFrom < 0 ||
        (loopFrom >= count && repeat != 1)) {
        setError(kErrorBadArgument, 1);
        return TOV_RESULT_ERROR;
    }
    // The output is started, when allowed, before the play is queued so it has something to render
    // it.
    if (outputMayStart())
        tovSoundStart();
    if (mixer->PlaySample(samples, samples + count, repeat, channel, loopFrom) < 0) {
        // The command ring stayed full: the play is lost, and the game is told so.
        setError(kErrorBadArgument, 1);
        return TOV_RESULT_ERROR;
    }
    return TOV_RESULT_SUCCESS;
}

namespace {

tovResult channelCommand(int32_t channel, uint32_t command) {
    CAudioMixer *mixer = startedMixer();
    if (!mixer)
        return TOV_RESULT_ERROR;
    if (!mixer->validChannel(channel)) {
        setError(kErrorBadArgument, 2);
        return TOV_RESULT_ERROR;
    }
    mixer->PushCommand(channel, command);
    return TOV_RESULT_SUCCESS;
}

// Any id not named maps to the stereo generator; callers check the id range before calling.
uint32_t callbackCommand(int32_t id) {
    switch (id) {
    case TOV_SOUND_CALLBACK_END_OF_SAMPLE:
        return kCommandEndCallback;
    case TOV_SOUND_CALLBACK_MONO_GENERATOR:
        return kCommandMonoGenerator;
    case TOV_SOUND_CALLBACK_STOPPED:
        return kCommandStopCallback;
    default:
        return kCommandStereoGenerator;
    }
}

} // namespace

extern "C" tovResult tovSoundChannelStop(int32_t channel) noexcept {
    return channelCommand(channel, kCommandStop);
}

extern "C" tovResult tovSoundChannelPause(int32_t channel) noexcept {
    return channelCommand(channel, kCommandPause);
}

extern "C" tovResult tovSoundChannelResume(int32_t channel) noexcept {
    return channelCommand(channel, kCommandResume);
}

extern "C" tovResult tovSoundChannelRegister(int32_t channel, int32_t id, tovCallback function,
                                             void *userData) noexcept {
    CAudioMixer *mixer = startedMixer();
    if (!mixer)
        return TOV_RESULT_ERROR;
    if (!function || !mixer->validChannel(channel)) {
        setError(kErrorBadArgument, 2);
        return TOV_RESULT_ERROR;
    }
    if (id < 0 || id > TOV_SOUND_CALLBACK_STEREO_GENERATOR) {
        setError(kErrorBadArgument, 1);
        return TOV_RESULT_ERROR;
    }
    if (id == TOV_SOUND_CALLBACK_STEREO_GENERATOR) {
        // A stereo generator goes with a mono one.
        if (!mixer->monoGeneratorRegistered)
            return TOV_RESULT_SUCCESS;
        mixer->stereoGeneratorRegistered = function;
    } else if (id == TOV_SOUND_CALLBACK_MONO_GENERATOR) {
        mixer->monoGeneratorRegistered = function;
    }
    // The function and user data travel through the command queue as plain words.
    mixer->PushCommand(channel, callbackCommand(id), reinterpret_cast<uintptr_t>(function),
                       reinterpret_cast<uintptr_t>(userData));
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovSoundChannelUnRegister(int32_t channel, int32_t id) noexcept {
    CAudioMixer *mixer = startedMixer();
    if (!mixer)
        return TOV_RESULT_ERROR;
    // Channel -1 clears every channel's callbacks whatever id is given.
    if (channel == -1) {
        mixer->PushCommand(0, kCommandClearCallbacks);
        return TOV_RESULT_SUCCESS;
    }
    if (!mixer->validChannel(channel) || id < -1 || id > TOV_SOUND_CALLBACK_STEREO_GENERATOR) {
        setError(kErrorBadArgument, 2);
        return TOV_RESULT_ERROR;
    }
    // Id -1 walks every id from 0 up to TOV_SOUND_CALLBACK_STOPPED.
    const int32_t first = id == -1 ? 0 : id;
    const int32_t last = id == -1 ? TOV_SOUND_CALLBACK_STOPPED : id;
    for (int32_t each = first; each <= last; ++each) {
        if (each == TOV_SOUND_CALLBACK_MONO_GENERATOR && mixer->stereoGeneratorRegistered)
            continue; // the mono generator stays while a stereo one needs it
        if (each == TOV_SOUND_CALLBACK_STEREO_GENERATOR)
            mixer->stereoGeneratorRegistered = nullptr;
        else if (each == TOV_SOUND_CALLBACK_MONO_GENERATOR)
            mixer->monoGeneratorRegistered = nullptr;
        mixer->PushCommand(channel, callbackCommand(each), 0, 0);
    }
    return TOV_RESULT_SUCCESS;
}

extern "C" int32_t tovSoundChannelGetInt(int32_t channel, int32_t property) noexcept {
    CAudioMixer *mixer = startedMixer();
    if (!mixer)
        return -1;
    if (!mixer->validChannel(channel)) {
        setError(kErrorBadArgument, 2);
        return -1;
    }
    CChannelPCM *each = mixer->channels[channel];
    const int32_t rate = each->rate.load();
    switch (property) {
    case kChannelPitch: {
        const uint64_t base = static_cast<uint64_t>(mixer->GetDefaultRecordedRate());
        if (base == 0)
            return 0;
        // Pitch is 16.16 fixed point against the default rate: rate 22050 over base 44100 reads
        // 32768, one half.
        return static_cast<int32_t>((static_cast<uint64_t>(static_cast<uint32_t>(rate)) << 16) /
                                    base);
    }
    case kChannelRate:
        return rate;
    case kChannelUserWord:
        return each->userWord;
    case kChannelVolume:
        // The volume as the game last set it, not the value the mixer applies.
        return each->volumeAsSet;
    case kChannelUsed:
        return (mixer->usedMask.load() >> channel) & 1;
    case kChannelPaused:
        return each->paused.load() ? 1 : 0;
    default:
        setError(kErrorBadArgument, 1);
        return -1;
    }
}

extern "C" tovResult tovSoundChannelSetInt(int32_t channel, int32_t property,
                                           int32_t value) noexcept {
    CAudioMixer *mixer = startedMixer();
    if (!mixer)
        return TOV_RESULT_ERROR;
    if (!mixer->validChannel(channel)) {
        setError(kErrorBadArgument, 2);
        return TOV_RESULT_ERROR;
    }
    switch (property) {
    case kChannelPitch: {
        const int64_t rate =
            static_cast<int64_t>(mixer->GetDefaultRecordedRate()) * (value >> 8) / 256;
        mixer->SetRate(limitRate(rate), channel); // the mixer refuses a negative rate
        return TOV_RESULT_SUCCESS;
    }
    case kChannelRate:
        mixer->SetRate(limitRate(value), channel);
        return TOV_RESULT_SUCCESS;
    case kChannelUserWord:
        mixer->channels[channel]->userWord = value;
        return TOV_RESULT_SUCCESS;
    case kChannelVolume:
        // An unchanged volume queues nothing; a larger one is capped at kMaxVolume.
        if (value != mixer->channels[channel]->volumeAsSet)
            mixer->SetVolume(std::min(value, kMaxVolume), channel);
        return TOV_RESULT_SUCCESS;
    default:
        setError(kErrorBadArgument, 1);
        return TOV_RESULT_ERROR;
    }
}
