// The Audio module: compressed tracks (MP3, AAC, WAV...) played from files or from the game's
// memory on 16 channels, one of them current, with repeats, volume, pause, seek, position and a
// stopped callback.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "tov/tov_audio.h"
#include "tov/tov_file.h"

constexpr int32_t kAudioGlobalsSlot = 6;
constexpr int32_t kAudioChannelCount = 16;

struct tovAudioGlobals {
    int32_t scaledVolumes[kAudioChannelCount];
    int32_t volumes[kAudioChannelCount];
    int32_t stateAtSuspend[kAudioChannelCount];
    int32_t defaultVolume;
    int32_t volumeScale;
    int32_t channelCount;
    int32_t currentChannel;
    uint8_t suspended;
    uint8_t flag;
};
extern tovAudioGlobals g_tovAudioGlobals;

class tovAudioPlayerChannel;
struct tovEvent;
extern tovAudioPlayerChannel *g_AudioPlayer[kAudioChannelCount];

extern "C" {

int32_t tovAudioInit() noexcept;
void tovAudioTerminate() noexcept;
void tovAudioSuspend() noexcept;
void tovAudioDoResume() noexcept;
void tovAudioBeginInterrupt() noexcept;
void tovAudioEndInterrupt() noexcept;
void tovAudioDidStop(int32_t channel) noexcept;
int32_t tovAudioDetermineFileFormat(const uint8_t *bytes, int32_t length) noexcept;
int32_t tovAudioFileGetDuration(const char *path) noexcept;

int32_t tovAudioInit_platform() noexcept;
void tovAudioTerminate_platform() noexcept;
int32_t tovAudioGetInt_platform(int32_t property) noexcept;
tovResult tovAudioSetInt_platform(int32_t property, int32_t value) noexcept;
tovResult tovAudioPause_platform() noexcept;
tovResult tovAudioResume_platform() noexcept;
void tovAudioStop_platform() noexcept;
tovResult tovAudioPlay_platform(const char *path, int32_t repeat, int32_t codec) noexcept;
tovResult tovAudioPlayFromBuffer_platform(const void *data, uint32_t size, int32_t repeat) noexcept;
int32_t tovAudioIsCodecSupported_platform(int32_t codec) noexcept;

} // extern "C"

namespace tov::audio {

// State that compressed audio shares with the video module: one play at a time for both, and
// what the video module offers (each may be null while there is none).
struct MediaState {
    std::atomic<uint8_t> busy{0};
    // Audio code of the video detector (6 AMR, 7 and 10 AAC...), 0 when it knows none.
    std::atomic<int32_t (*)(tovFile *file)> videoGetFileFormat{nullptr};
    std::atomic<void (*)()> videoStop{nullptr};
};
MediaState &media() noexcept;

// Status of a channel (property 1).
enum : int32_t { kStatusStopped = 0, kStatusPlaying = 1, kStatusPaused = 2, kStatusFailed = 3 };

void setError(int32_t code) noexcept;

// A play of compressed audio or of a video, one at a time for both; while it lasts, the playing
// thread's stop callbacks run at once. endPlay passes result through.
void beginPlay() noexcept;
tovResult endPlay(tovResult result) noexcept;

// Opens and closes a game file for the module's own reading.
tovFile *openInternal(const char *path) noexcept;
void closeInternal(tovFile *file) noexcept;

// The path a player is given for a game path. A file that only the game's file system can read
// is passed by its game path; Missing when it cannot be opened at all, TooLong when its game path
// does not fit.
enum class NativePath : uint8_t { Found, Missing, TooLong };
NativePath nativePath(const char *path, int32_t deviceId, char *native, size_t size) noexcept;

// Runs stop with this thread's stop callbacks delivered at once.
void stopNow(void (*stop)()) noexcept;

// A stopped event: delivered at once while this thread plays or stops, else queued.
void deliverStopped(tovEvent *event) noexcept;

} // namespace tov::audio
