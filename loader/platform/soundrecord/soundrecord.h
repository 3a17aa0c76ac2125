// The sound recording extension: 16-bit PCM from the host's audio input, handed to the game's
// callback block by block, scaled by the recording volume when it is below full.
#pragma once

#include <atomic>
#include <cstdint>

#include "mixer/mixer.h"
#include "qa/qa.h"
#include "tov/tov_soundrecord.h"

// The extension's globals block (allocated by the registry at the first lookup). Properties
// change only while idle; the capture thread reads them only while recording.
struct tovSoundRecordGlobals {
    std::atomic<uint8_t> recording;
    uint8_t stereo;
    int32_t sampleRate;
    int32_t volume;
    tovSoundRecordCallback callback;
    void *userData;
    tovResampleState scaling; // used only when the volume is not full
    // In stereo a scaled piece can end in the middle of a frame: its last value waits here
    // for the next piece, so that every block holds whole frames.
    int16_t pendingValue;
    uint8_t pendingValid;
};

extern "C" {

void tovSoundRecordRegisterExt() noexcept;
int32_t tovSoundRecordInit() noexcept;
void tovSoundRecordTerminate() noexcept;

// The table's entries.
const char *tovSoundRecordGetErrorString() noexcept;
int32_t tovSoundRecordGetError() noexcept;
int32_t tovSoundRecordGetInt(int32_t property) noexcept;
int32_t tovSoundRecordSetInt(int32_t property, int32_t value) noexcept;
tovResult tovSoundRecordStart_wrap(tovSoundRecordCallback callback, void *userData) noexcept;
tovResult tovSoundRecordStop_wrap() noexcept;

// UI thread.
tovResult tovSoundRecordStart(tovSoundRecordCallback callback, void *userData) noexcept;
tovResult tovSoundRecordStop() noexcept;
void tovSoundRecordInputLost() noexcept;
int32_t tovSoundRecordStart_platform() noexcept;
int32_t tovSoundRecordStop_platform() noexcept;

// Capture thread: one block of count frames recorded at rate; scale 1 applies the volume.
void tovSoundRecordGotData(const int16_t *samples, int32_t count, int32_t reserved, int32_t rate,
                           int32_t scale) noexcept;

} // extern "C"

namespace tov::soundrecord {

inline constexpr uint32_t kExtensionId = tov::qa::djb2Lower("tovSoundRecord");
inline constexpr int32_t kDefaultRate = 44100;
inline constexpr int32_t kFullVolume = 256;
// Frames of one input buffer, and values of one scaled piece.
inline constexpr int32_t kBufferFrames = 512;
inline constexpr int32_t kPieceValues = 1024;

// The globals block while the extension is initialised, else null.
tovSoundRecordGlobals *globals() noexcept;

// Stops a running recording without recording errors (after the game has ended).
void stopIfRecording() noexcept;

// The input driver: whether stopping waits for the input (read at init), and the stop and
// disposal of the input without touching the session.
void setStopSynchronously(bool synchronous) noexcept;
void disposeInput() noexcept;

} // namespace tov::soundrecord
