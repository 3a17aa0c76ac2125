// Software mixer: 24 PCM channels, fed by a lock-free command ring from the game threads and
// rendered by the audio side into blocks of 16-bit mono or interleaved stereo frames.
#pragma once

#include <atomic>
#include <cstdint>

#include "tov/tov_callbacks.h"
#include "tov/tov_sound.h"

class CAudioMixer;

namespace tov::mixer {

inline constexpr int32_t kChannelSlots = 32;
inline constexpr int32_t kChannelCount = TOV_SOUND_CHANNEL_COUNT;
inline constexpr int32_t kRingWords = 256;
inline constexpr uintptr_t kEndMarker = 0x12345678;
// Command words at or above this are not dispatched.
inline constexpr uintptr_t kFirstUnknownCommandWord = 0x130000;
inline constexpr int32_t kMaxRate = TOV_SOUND_MAX_RATE;
inline constexpr int32_t kMaxVolume = TOV_SOUND_MAX_VOLUME;
inline constexpr int32_t kDefaultRate = 11000;
inline constexpr int32_t kDefaultOutputRate = 44100;
inline constexpr int32_t kDefaultFadeSteps = 15;
inline constexpr int32_t kMaxFadeSteps = 125;
inline constexpr int32_t kFadeStepFrames = 20;
// 12.12 fixed point: one input sample per output sample.
inline constexpr int32_t kNativeStep = 4096;
// How long a sender keeps the audio side moving before it gives up on a full ring.
inline constexpr uint64_t kRingWaitMs = 1000;
// Largest block the mixer renders in one call.
inline constexpr int32_t kMaxFrames = 1 << 20;

enum Command : uint32_t {
    kCommandPlay = 0,
    kCommandStop = 1,
    kCommandStopAll = 2,
    kCommandVolume = 3,
    kCommandMasterVolumeChanged = 4,
    kCommandReserved = 5,
    kCommandPause = 6,
    kCommandResume = 7,
    kCommandPauseAll = 8,
    kCommandResumeAll = 9,
    kCommandRate = 10,
    kCommandEndCallback = 11,
    kCommandMonoGenerator = 12,
    kCommandStereoGenerator = 13,
    kCommandStopCallback = 14,
    kCommandClearCallbacks = 18,
};

// What the mixer needs of the output that plays it. Every member may be null: without a driver
// the output is mono at kDefaultOutputRate and nothing is started or stopped.
struct OutputDriver {
    void *context = nullptr;
    // Takes the mixer as the source of the output; 1 when the output is stereo.
    int32_t (*attach)(void *context, CAudioMixer *mixer) = nullptr;
    // Frames per second of the output.
    int32_t (*outputRate)(void *context) = nullptr;
    // The output is wanted running, or stopped.
    void (*start)(void *context) = nullptr;
    void (*stop)(void *context) = nullptr;
    // The master volume after the volume scale, 0..256.
    void (*setVolume)(void *context, int32_t volume) = nullptr;
    // The master volume went to 0 at now: the silent catch-up starts from there.
    void (*silenced)(void *context, uint64_t now) = nullptr;
    // One round of the audio side, run by a sender that waits for room in the ring.
    void (*tick)(void *context, uint64_t now) = nullptr;
    void (*shutdown)(void *context) = nullptr;
};

} // namespace tov::mixer

// The resampler's view of a channel: the run of channel fields from the position to the carry
// flag, read and written back by GenerateAudioFast.
struct tovResampleState {
    const int16_t *position;  // next input sample; null: the channel is idle
    const int16_t *loopStart; // where a further pass starts
    const int16_t *end;       // one past the last input sample
    int32_t repeatsLeft;      // 1 on the last pass
    int32_t fraction;         // 0..4095, the position's fraction of a sample
    int32_t step;             // input samples per output sample, 12.12 fixed point
    int16_t volume;           // 0..256
    int16_t carried;          // last sample of the previous pass
    int16_t carry;            // 1 while the carried sample is being interpolated
};

extern "C" {
// Linear resampling of state into out (count samples, added with saturation when mix is
// non-zero). Returns the samples written; *endFlag is 1 when the input's end was reached.
int32_t GenerateAudioFast(int16_t *out, int32_t count, int32_t mix, int32_t *endFlag,
                          tovResampleState *state) noexcept;
}

// One channel. Fields marked "producer" are written by the game side; every other field
// belongs to the audio side once the channel exists.
class CChannelPCM {
  public:
    // Fade length in steps of kFadeStepFrames output frames.
    static std::atomic<int32_t> g_fadingValue;
    static void SetFadingValue(int32_t ms) noexcept;

    explicit CChannelPCM(int32_t channelIndex) noexcept;

    void New() noexcept;
    void SetRate(int32_t newRate, int32_t newStep) noexcept;
    void Start(const int16_t *start, const int16_t *end, int32_t repeat,
               const int16_t *loopStart) noexcept;
    void Stop() noexcept;
    void Pause() noexcept;
    void Resume() noexcept;
    // With fades; 1 when it wrote into out.
    int32_t GenerateAudio(int16_t *out, int32_t count, int32_t mix, int32_t stereo) noexcept;
    // Without fades; 1 when the sound ended inside the block.
    int32_t GenerateAudioInternal(int16_t *out, int32_t count, int32_t mix,
                                  int32_t stereo) noexcept;
    // Loop, new data or stop; 1 to continue, 0 when the channel stopped.
    int32_t HandleEndOfSample(int16_t *out, int32_t rest, int32_t mix) noexcept;

    bool isIdle() const noexcept { return state.position == nullptr; }
    bool hasGenerator() const noexcept { return monoGenerator || stereoGenerator; }

    tovCallback endCallback = nullptr; // callback id 0
    void *endUserData = nullptr;
    tovCallback monoGenerator = nullptr; // callback id 1
    void *monoUserData = nullptr;
    tovCallback stereoGenerator = nullptr; // callback id 3
    void *stereoUserData = nullptr;
    void *stopUserData = nullptr;
    tovCallback stopCallback = nullptr;           // callback id 2
    int16_t volumeAsSet = tov::mixer::kMaxVolume; // producer
    int32_t index;
    int16_t targetVolume = tov::mixer::kMaxVolume;
    tovResampleState state;
    std::atomic<uint16_t> paused{0};
    int32_t userWord = 0;                                // producer
    std::atomic<int32_t> rate{tov::mixer::kDefaultRate}; // both sides
    int32_t endless = 0;
    int16_t fadeSteps = 0;
    uint8_t fadeIn = 0;
    uint8_t stopPending = 0;
    int32_t fadeCounter = 0;

  private:
    void callStop() noexcept;
    void startFade(uint8_t in) noexcept;
    // Scales count values by the running fade; *mute turns on once a fade out has finished.
    void applyFade(int16_t *values, int32_t count, int32_t stereo, bool *mute) noexcept;
    int32_t renderFaded(int16_t *out, int32_t count, int32_t mix, int32_t stereo) noexcept;
};

class CAudioMixer {
  public:
    CAudioMixer() noexcept;
    ~CAudioMixer();
    CAudioMixer(const CAudioMixer &) = delete;
    CAudioMixer &operator=(const CAudioMixer &) = delete;

    // Producer side (game threads, serialised by the caller).
    // 1 when every channel was created.
    int32_t Init(const tov::mixer::OutputDriver &driver) noexcept;
    void Shutdown() noexcept;
    // 0 for a rate outside 0..kMaxRate.
    int32_t SetDefaultRecordedRate(int32_t rate) noexcept;
    int32_t GetDefaultRecordedRate() const noexcept { return defaultRate; }
    int32_t GetOutputRate() const noexcept { return outputRate; }
    // Reserves words + 1 ring places and writes the command word; 0 when the ring stayed full.
    int32_t PushCommand1(uint32_t command, int32_t words, int32_t channel) noexcept;
    int32_t PushCommand(int32_t channel, uint32_t command) noexcept;
    int32_t PushCommand(int32_t channel, uint32_t command, uintptr_t a) noexcept;
    int32_t PushCommand(int32_t channel, uint32_t command, uintptr_t a, uintptr_t b) noexcept;
    int32_t PushCommand(int32_t channel, uint32_t command, uintptr_t a, uintptr_t b, uintptr_t c,
                        uintptr_t d) noexcept;
    int32_t PauseAllChannels() noexcept;
    int32_t ResumeAllChannels() noexcept;
    int32_t GetFreeChannel() const noexcept;
    // The channel the sound was queued on; -1 when the arguments are bad, no channel is free
    // or the command could not be queued.
    int32_t PlaySample(const int16_t *start, const int16_t *end, int32_t repeat, int32_t channel,
                       int32_t loopFrom) noexcept;
    int32_t SetMasterVolume(int32_t volume) noexcept;
    // 0 for a bad channel or a command that could not be queued.
    int32_t SetVolume(int32_t volume, int32_t channel) noexcept;
    int32_t SetRate(int32_t rate, int32_t channel) noexcept;
    bool validChannel(int32_t channel) const noexcept {
        return channel >= 0 && channel < channelCount && channel < tov::mixer::kChannelCount;
    }
    bool ringFailed() const noexcept { return ringFailed_ != 0; }

    // Consumer side (the audio side, one thread at a time).
    void ProcessCommands() noexcept;
    void GenerateAudio(int16_t *out, int32_t frames) noexcept;

    // Step of a channel playing at rate: 12.12 input samples per output sample.
    int32_t stepFor(int32_t rate) const noexcept;
    bool isStereo() const noexcept { return stereo != 0; }

    CChannelPCM *channels[tov::mixer::kChannelSlots];
    std::atomic<uint32_t> usedMask{0};
    std::atomic<uint32_t> pendingMask{0};
    std::atomic<int32_t> masterVolume{255};
    int32_t volumeScale = 100;
    std::atomic<int32_t> rateFactor{0};
    int32_t outputRate = 0;
    int32_t channelCount = 0;
    tovCallback stereoGeneratorRegistered = nullptr;
    tovCallback monoGeneratorRegistered = nullptr;
    int32_t defaultRate = tov::mixer::kDefaultRate;
    int16_t *monoScratch = nullptr;
    int32_t monoScratchSize = 0;
    uintptr_t ring[tov::mixer::kRingWords];
    std::atomic<int32_t> readIndex{0};
    std::atomic<int32_t> writeIndex{0};

  private:
    bool fits(int32_t write, int32_t words) const noexcept;
    int32_t pushWords(int32_t channel, uint32_t command, const uintptr_t *args,
                      int32_t count) noexcept;
    void runCommand(uint32_t command, int32_t channel, int32_t *read, int32_t write) noexcept;
    uintptr_t takeWord(int32_t *read, int32_t write) noexcept;

    tov::mixer::OutputDriver driver_;
    uint8_t stereo = 0;
    // Set once a sender gave up on a full ring; later senders that find it full give up at once.
    uint8_t ringFailed_ = 0;
};
