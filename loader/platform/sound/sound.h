// The Sound module: the game's 24 PCM channels in front of the software mixer, the output driver
// that plays the mixer through the host's audio output, the tick that keeps the mixer moving
// while nothing plays, the audio session shared by every sound part, and the background-audio
// extension.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/audio/audio.h"
#include "mixer/mixer.h"
#include "tov/tov_sound.h"

constexpr int32_t kSoundGlobalsSlot = 12;

using tovSoundGenerator = void (*)(CAudioMixer *mixer, int16_t *buffer, int32_t frames);

// Flags shared between the game side, the UI thread and the audio thread are atomics.
struct tovSoundGlobals {
    tovSoundGenerator generator;
    CAudioMixer *generatorMixer;
    std::atomic<uint8_t> suspended;
    uint8_t stereo;
    std::atomic<int64_t> lastCatchUp;
    uint8_t ringFailed;
    std::atomic<uint8_t> outputStarted;
    std::atomic<int32_t> lastQueueVolume;
    int32_t otherAudioPlaying;
    std::atomic<int32_t> inputRestartPending;
    std::atomic<uint8_t> audioInputWanted;
    CAudioMixer *mixer;
};
extern tovSoundGlobals g_tovSoundGlobals;

// The output's data format: 16-bit signed PCM, one frame per packet.
struct tovStreamDescription {
    double sampleRate;
    uint32_t formatId;
    uint32_t formatFlags;
    uint32_t bytesPerPacket;
    uint32_t framesPerPacket;
    uint32_t bytesPerFrame;
    uint32_t channelsPerFrame;
    uint32_t bitsPerChannel;
};

// The output driver's record. The queue is the host output stream.
struct tovSoundOutputData {
    tovStreamDescription description;
    std::atomic<tov::host::audio::Stream *> queue;
    std::atomic<uint32_t> bufferSize;
    std::atomic<int32_t> mixWithOthers;
    std::atomic<uint8_t> queueRunning;
    std::atomic<uint8_t> interrupted;
    std::atomic<uint8_t> startWanted;
    std::atomic<uint8_t> sessionInitialised;
};
extern tovSoundOutputData g_Data;

extern "C" {

int32_t tovSoundInit() noexcept;
void tovSoundTerminate() noexcept;
void tovSoundStart() noexcept;
void tovSoundStop() noexcept;
void tovSoundSuspend() noexcept;
void tovSoundResume() noexcept;
void tovSoundTick(uint64_t now) noexcept;
void tovSoundSuckSamples(uint64_t now) noexcept;
void tovSoundGenerateAudio(CAudioMixer *mixer, int16_t *buffer, int32_t frames) noexcept;
void tovSoundVolumeInit_platform() noexcept;

// Output driver.
int32_t SND1_Init(tovSoundGlobals *globals, int32_t stereo) noexcept;
void SND1_Start() noexcept;
tovWord SND1_Start_real() noexcept;
void SND1_Stop() noexcept;
void SND1_Shutdown() noexcept;
void SND1_Tick() noexcept;
int32_t SND1_GetSamplesPerSecond() noexcept;
void SND1_SetMasterVolume(int32_t volume) noexcept;
void HandleOutputBuffer(void *user, int16_t *buffer, int32_t frames) noexcept;
void resetSound() noexcept;

// Audio session.
tovWord tovAudioSessionInit() noexcept;
// 0 when the session was set and activated, 1 when a setting failed.
int32_t tovAudioSessionStart() noexcept;
int32_t tovAudioInputIsAvailable() noexcept;
void PauseSoundAndAudio(int32_t reason) noexcept;
void ResumeSoundAndAudio(int32_t force) noexcept;
void interruptionCallback(int32_t state) noexcept;
void routeChangeCallback(int32_t reason) noexcept;
tovWord Restart_real() noexcept;

// Background-audio extension.
void tovIOSBackgroundAudioRegisterExt() noexcept;
int32_t tovIOSBackgroundAudioIsPlaying() noexcept;
int32_t tovIOSBackgroundAudioSetMix(int32_t mix) noexcept;
int32_t tovIOSBackgroundAudioGetMix() noexcept;

} // extern "C"

namespace tov::sound {

// Buffers of the output: 512 frames in the foreground, channels x 4096 bytes in the background.
inline constexpr uint32_t kBufferFrames = 512;
inline constexpr uint32_t kBackgroundBytesPerChannel = 4096;
inline constexpr int32_t kTickScratchFrames = 50;
inline constexpr int32_t kCatchUpChunkFrames = 128;
inline constexpr uint32_t kCatchUpMinMs = 20;
inline constexpr uint32_t kCatchUpMaxMs = 100;
inline constexpr uint64_t kActivationRetryMs = 500;

// What the sound parts need from the video module and the recorder; each is a plain
// flag or function that its owner sets (tests set them too).
struct Environment {
    std::atomic<uint8_t> videoOwnSession{0}; // the movie player uses a session of its own
    std::atomic<int32_t (*)()> movieIsPlaying{nullptr};
    std::atomic<void (*)()> recordInputLost{nullptr}; // the recorder lost its input
};
Environment &environment() noexcept;

// The consumer side of the mixer runs on one thread at a time: the output's thread holds this
// while it renders; the tick and the catch-up only try it.
bool tryLockConsumer() noexcept;
void lockConsumer() noexcept;
void unlockConsumer() noexcept;

// Sets the audio-input-wanted flag and applies the session settings again.
int32_t setAudioInputEnabled() noexcept;

} // namespace tov::sound
