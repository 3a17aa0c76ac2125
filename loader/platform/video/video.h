// The Video module: a movie file played in a rectangle of the screen by the movie player on the
// UI thread, or a JPEG image drawn into the surface as a one-frame video, with content detection,
// pause, resume, status, position and a stopped callback.
#pragma once

#include <atomic>
#include <cstdint>

#include "tov/tov_file.h"
#include "tov/tov_video.h"

constexpr int32_t kVideoGlobalsSlot = 18;

// Loader-thread state, under the global lock, except the played time and the run start, which the
// UI thread's notifications keep. The busy flag is the one the Audio module shares
// (tov::audio::media().busy).
struct tovVideoGlobals {
    int32_t scaledVolume;
    int32_t volumeScale;
    int32_t volume;
    int32_t defaultVolume;
    int32_t word; // cleared at every stop
    uint8_t suspended;
    int32_t x, y, width, height; // the last play's rectangle in surface pixels
    std::atomic<uint8_t> fillView;
    std::atomic<int64_t> playedTime; // ms played before the current run
    std::atomic<int64_t> runStart;   // loader ms when playing last started; 0 while not playing
    std::atomic<uint8_t> ownSession;
};
extern tovVideoGlobals g_tovVideoGlobals;

extern "C" {

int32_t tovVideoInit() noexcept;
void tovVideoTerminate() noexcept;
void tovVideoTick() noexcept;
void tovVideoSuspend() noexcept;
void tovVideoDoResume() noexcept;
// The stopped callback: at once inside a play or stop call of a loader thread, else queued.
void tovVideoDidStop() noexcept;
// Detects the content of an open file from its start; 1 when recognised.
int32_t tovVideoGetFileFormat(tovFile *file, int32_t *container, int32_t *video,
                              int32_t *audio) noexcept;
// One box of the walk; 1 to go on, 0 to stop.
int32_t tovVideoParseMP4Box(tovFile *file, int64_t fileSize, int32_t *container, int32_t *video,
                            int32_t *audio) noexcept;

int32_t tovVideoInit_platform() noexcept;
tovResult tovVideoPlay_platform(const char *path, int32_t repeat, int32_t x, int32_t y,
                                int32_t width, int32_t height, int32_t container) noexcept;
tovResult tovVideoPlayFromBuffer_platform(const void *data, uint32_t size, int32_t repeat,
                                          int32_t x, int32_t y, int32_t width, int32_t height,
                                          int32_t container) noexcept;
tovResult tovVideoPlay_ImageFileFromBuffer(const void *data, uint32_t size, int32_t x, int32_t y,
                                           int32_t width, int32_t height) noexcept;
// The width and height of JPEG data; 1 when the header could be read.
int32_t tovVideoGetSizeFromBuffer_iphone(const void *data, uint32_t size, int32_t *width,
                                         int32_t *height) noexcept;
uint8_t tovVideoIsCodecSupported_platform(int32_t code) noexcept;
tovResult tovVideoPause_platform() noexcept;
tovResult tovVideoResume_platform() noexcept;
void tovVideoStop_platform() noexcept;
int32_t tovVideoGetInt_platform(int32_t property) noexcept;
tovResult tovVideoSetInt_platform(int32_t property, int32_t value) noexcept;

void tovMovieNew(const char *path) noexcept;
int32_t tovMovieIsPlaying() noexcept;
int32_t tovMovieIsPaused() noexcept;

} // extern "C"

namespace tov::video {

// The largest image the JPEG display draws (each side), so its bitmap size stays bounded.
inline constexpr int32_t kMaxImageSide = 8192;

void setError(int32_t code) noexcept;

// Settings the platform half reads at play time.
inline constexpr char kKeyShareAudioSession[] = "iPhoneVideoShareAudioSession";
inline constexpr char kKeyShowControls[] = "IOSVideoShowControls";
inline constexpr char kKeySoundResetOnStop[] = "IOSSoundResetOnVideoStop";

// UI thread: the movie's view is laid out again (the surface view changed size).
void layoutActive() noexcept;

} // namespace tov::video
