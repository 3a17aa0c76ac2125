// The mixer: the producer side queues commands in a 256-word ring, the consumer side drains the
// ring and renders every channel into one block of output frames.
#include "mixer/mixer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "config/config.h"
#include "device/device.h"
#include "memory/memory.h"
#include "timer/timer.h"

using namespace tov::mixer;

namespace {

// Config keys: the fade duration in milliseconds, read by the constructor, and the percentage that
// scales the master volume handed to the driver, read by Init.
constexpr char kKeyFadingDuration[] = "SoundFadingDuration";
constexpr char kKeyVolumeScale[] = "SoundVolScale";

// Clamps a 32-bit sum into the 16-bit sample range, so that adding the mono scratch into a stereo
// side that is already near full scale clips instead of wrapping around.
inline int16_t saturate(int32_t value) {
    return static_cast<int16_t>(value > 32767 ? 32767 : (value < -32768 ? -32768 : value));
}

// Ring index modulo kRingWords by masking, which holds only because kRingWords is a power of two:
// wrap(257) gives 1.
inline int32_t wrap(int32_t index) {
    return index & (kRingWords - 1);
}

// Passes a signed argument through a ring word: the cast through intptr_t sign-extends, so -1
// becomes an all-ones word, and wordInt's truncation gives -1 back.
inline uintptr_t intWord(int32_t value) {
    return static_cast<uintptr_t>(static_cast<intptr_t>(value));
}

inline int32_t wordInt(uintptr_t word) {
    return static_cast<int32_t>(word);
}

} // namespace

// Every slot is nulled first, so that the destructor and Shutdown can delete all kChannelSlots
// entries even when Init never ran or stopped early. Without the config key the fade length keeps
// its static default.
CAudioMixer::CAudioMixer() noexcept {
    std::fill(std::begin(channels), std::end(channels), nullptr);
    std::fill(std::begin(ring), std::end(ring), 0);
    int32_t ms = 0;
    if (tovConfigGetIntTOV(kKeyFadingDuration, &ms) == TOV_RESULT_SUCCESS)
        CChannelPCM::SetFadingValue(ms);
}

// Deletes the channels directly; unlike Shutdown it does not call the driver's shutdown hook.
CAudioMixer::~CAudioMixer() {
    for (CChannelPCM *&channel : channels) {
        delete channel;
        channel = nullptr;
    }
    tovFreeOS(monoScratch);
}

int32_t CAudioMixer::Init(const OutputDriver &driver) noexcept {
    driver_ = driver;
    // The volume scale is a percentage: a configured value outside 0..100 is clamped, and without
    // the key it stays 100.
    int32_t scale = 100;
    if (tovConfigGetIntTOV(kKeyVolumeScale, &scale) == TOV_RESULT_SUCCESS)
        scale = std::clamp(scale, 0, 100);
    volumeScale = scale;

    // Without an attach callback, or when attach returns anything but 1, the output is mono; the
    // output is then left stopped.
    stereo = driver_.attach && driver_.attach(driver_.context, this) == 1 ? 1 : 0;
    if (driver_.stop)
        driver_.stop(driver_.context);
    outputRate = driver_.outputRate ? driver_.outputRate(driver_.context) : kDefaultOutputRate;

    // Creation resumes at channelCount, so a second Init after an allocation failure only builds
    // the missing channels; channelCount counts the leading slots that hold a channel.
    for (int32_t i = channelCount; i < kChannelCount; ++i) {
        CChannelPCM *channel = new (std::nothrow) CChannelPCM(i);
        if (!channel)
            return 0;
        channels[i] = channel;
        channelCount = i + 1;
    }
    return 1;
}

// Unlike the destructor, this leaves the mixer reusable: the count is reset and the scratch
// pointer cleared, so a later Init rebuilds every channel and the next stereo block reallocates
// the scratch.
void CAudioMixer::Shutdown() noexcept {
    if (driver_.shutdown)
        driver_.shutdown(driver_.context);
    for (CChannelPCM *&channel : channels) {
        delete channel;
        channel = nullptr;
    }
    channelCount = 0;
    tovFreeOS(monoScratch);
    monoScratch = nullptr;
    monoScratchSize = 0;
}

// A rate equal to the output rate keeps the exact step of one input sample per output sample. Any
// other rate is scaled by rateFactor, set by SetDefaultRecordedRate to 0x100000 / outputRate, then
// shifted and cut to 16 bits. At 44100 Hz output the factor is 23, so 22050 Hz gives 22050 * 23 =
// 507150, shifted right by 8 to a step of 1981.
int32_t CAudioMixer::stepFor(int32_t rate) const noexcept {
    if (rate == outputRate)
        return kNativeStep;
    int64_t product = static_cast<int64_t>(rate) * rateFactor.load(std::memory_order_relaxed);
    return static_cast<int32_t>((product >> 8) & 0xFFFF);
}

int32_t CAudioMixer::SetDefaultRecordedRate(int32_t rate) noexcept {
    if (rate < 0 || rate > kMaxRate)
        return 0;
    defaultRate = rate;
    // The factor that stepFor uses is refreshed here, and only once the output rate is known.
    if (outputRate > 0)
        rateFactor.store(0x100000 / outputRate, std::memory_order_relaxed);
    // The used mask is the game side's view of which channels are idle.
    uint32_t used = usedMask.load(std::memory_order_acquire);
    // Only channels the game side sees as idle take the new rate; a channel that is playing or has
    // a play queued keeps its own.
    for (int32_t i = 0; i < channelCount; ++i)
        if (!(used & (1u << i)))
            channels[i]->rate.store(rate, std::memory_order_relaxed);
    return 1;
}

// A command needs words + 1 places from write; a command that wraps leaves two further places.
bool CAudioMixer::fits(int32_t write, int32_t words) const noexcept {
    // The acquire load pairs with the consumer's release store, so places it frees are done with.
    // Example with write 250, words 5, read 10: after is 256, which does not fit before the end,
    // but 256 - 254 = 2 is below read, so the command fits across the wrap. With write below read
    // the command must end strictly before read, so a full ring never looks like an empty one
    // where write equals read.
    const int32_t read = readIndex.load(std::memory_order_acquire);
    const int32_t after = write + words + 1;
    if (write < read)
        return after < read;
    return after < kRingWords || after - (kRingWords - 2) < read;
}

int32_t CAudioMixer::PushCommand1(uint32_t command, int32_t words, int32_t channel) noexcept {
    // Only the producer moves writeIndex, so a relaxed load is enough here.
    const int32_t write = writeIndex.load(std::memory_order_relaxed);
    if (!fits(write, words)) {
        const uint64_t first = tovTimerGetMs_internal();
        for (;;) {
            if (fits(write, words))
                break;
            const uint64_t now = tovTimerGetMs_internal();
            // Once an earlier sender has timed out, ringFailed_ makes a sender that finds the ring
            // full give up on its first check.
            if (now - first > kRingWaitMs || ringFailed_) {
                ringFailed_ = 1;
                return 0;
            }
            // The audio side may be this very thread: keep it moving while we wait.
            if (driver_.tick)
                driver_.tick(driver_.context, now);
            tovDeviceYield_platform(0);
        }
    }
    // Only the command word is written and writeIndex is not moved: pushWords fills the arguments
    // and end marker and publishes them together. The command sits in the high bits and the
    // channel in the low ones, so a volume command (3) on channel 5 is 0x30005.
    ring[write] = (static_cast<uintptr_t>(command) << 16) | static_cast<uint32_t>(channel);
    return 1;
}

int32_t CAudioMixer::pushWords(int32_t channel, uint32_t command, const uintptr_t *args,
                               int32_t count) noexcept {
    if (!PushCommand1(command, count + 1, channel))
        return 0;
    // The command takes count + 2 places: the command word, the arguments and kEndMarker, matching
    // the count + 1 words plus one that PushCommand1 reserved.
    int32_t at = writeIndex.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i)
        ring[wrap(at + 1 + i)] = args[i];
    ring[wrap(at + 1 + count)] = kEndMarker;
    // Publishes the words above to the consumer.
    writeIndex.store(wrap(at + count + 2), std::memory_order_release);
    return 1;
}

int32_t CAudioMixer::PushCommand(int32_t channel, uint32_t command) noexcept {
    return pushWords(channel, command, nullptr, 0);
}

int32_t CAudioMixer::PushCommand(int32_t channel, uint32_t command, uintptr_t a) noexcept {
    return pushWords(channel, command, &a, 1);
}

int32_t CAudioMixer::PushCommand(int32_t channel, uint32_t command, uintptr_t a,
                                 uintptr_t b) noexcept {
    const uintptr_t args[] = {a, b};
    return pushWords(channel, command, args, 2);
}

int32_t CAudioMixer::PushCommand(int32_t channel, uint32_t command, uintptr_t a, uintptr_t b,
                                 uintptr_t c, uintptr_t d) noexcept {
    const uintptr_t args[] = {a, b, c, d};
    return pushWords(channel, command, args, 4);
}

// Channel 0 only fills the command word's channel field; the all-channel commands ignore it.
int32_t CAudioMixer::PauseAllChannels() noexcept {
    return PushCommand(0, kCommandPauseAll);
}

int32_t CAudioMixer::ResumeAllChannels() noexcept {
    return PushCommand(0, kCommandResumeAll);
}

// Returns the lowest channel whose used bit is clear. A queued play that has not yet run already
// counts as used, since PlaySample sets the bit at once. Returns -1 when every channel is taken.
int32_t CAudioMixer::GetFreeChannel() const noexcept {
    const uint32_t used = usedMask.load(std::memory_order_acquire);
    const int32_t count = std::min(channelCount, kChannelCount);
    for (int32_t i = 0; i < count; ++i)
        if (!(used & (1u << i)))
            return i;
    return -1;
}

int32_t CAudioMixer::PlaySample(const int16_t *start, const int16_t *end, int32_t repeat,
                                int32_t channel, int32_t loopFrom) noexcept {
    if (!start || end <= start || end - start > INT32_MAX || repeat < 0)
        return -1;
    // The loop must hold at least one sample, or a looping sound never produces any. A sound
    // played once never loops: its loop start is kept at the end at the latest.
    if (loopFrom < 0 || (loopFrom >= end - start && repeat != 1))
        return -1;
    // The clamp only matters for a single pass: with 100 samples, loopFrom 150 and repeat 1,
    // loopStart is start + 100.
    const int16_t *loopStart = start + std::min<ptrdiff_t>(loopFrom, end - start);
    if (channel == -1)
        channel = GetFreeChannel();
    if (!validChannel(channel))
        return -1;

    // Marked before the command is published, so that the consumer's clear of the pending bit
    // always comes after this set.
    const uint32_t bit = 1u << channel;
    pendingMask.fetch_or(bit);
    const uint32_t wasUsed = usedMask.fetch_or(bit) & bit;
    if (!PushCommand(channel, kCommandPlay, reinterpret_cast<uintptr_t>(start),
                     reinterpret_cast<uintptr_t>(end), intWord(repeat),
                     reinterpret_cast<uintptr_t>(loopStart))) {
        // On a failed push the pending bit always goes, but the used bit is dropped only when this
        // call set it, so a sound already playing on the channel stays marked.
        pendingMask.fetch_and(~bit);
        if (!wasUsed)
            usedMask.fetch_and(~bit);
        return -1;
    }
    return channel;
}

int32_t CAudioMixer::SetMasterVolume(int32_t volume) noexcept {
    volume = std::clamp(volume, 0, kMaxVolume);
    const int32_t previous = masterVolume.load(std::memory_order_relaxed);
    // An unchanged volume returns 1 without calling the driver or queueing a command.
    if (volume == previous)
        return 1;
    masterVolume.store(volume, std::memory_order_relaxed);
    // Going to 0 reports the time to the driver and stops the output; leaving 0 starts it again.
    // The driver then gets the volume scaled by the percentage, so 200 at a scale of 50 becomes
    // 100, and the queued command makes the consumer re-apply each channel's target volume.
    if (volume == 0) {
        if (driver_.silenced)
            driver_.silenced(driver_.context, tovTimerGetMs_internal());
        if (driver_.stop)
            driver_.stop(driver_.context);
    } else if (previous == 0 && driver_.start) {
        driver_.start(driver_.context);
    }
    if (driver_.setVolume)
        driver_.setVolume(driver_.context, volume * volumeScale / 100);
    return PushCommand(0, kCommandMasterVolumeChanged);
}

int32_t CAudioMixer::SetVolume(int32_t volume, int32_t channel) noexcept {
    if (!validChannel(channel))
        return 0;
    volume = std::clamp(volume, 0, kMaxVolume);
    // volumeAsSet is the producer's copy and changes at once; targetVolume and the live volume
    // change only when the consumer runs the command.
    channels[channel]->volumeAsSet = static_cast<int16_t>(volume);
    return PushCommand(channel, kCommandVolume, intWord(volume));
}

int32_t CAudioMixer::SetRate(int32_t rate, int32_t channel) noexcept {
    if (!validChannel(channel) || rate < 0 || rate > kMaxRate)
        return 0;
    // The rate is stored at once, so SetDefaultRecordedRate and a later Play see it; the step
    // needs stepFor and is computed by the consumer when the command runs.
    channels[channel]->rate.store(rate, std::memory_order_relaxed);
    return PushCommand(channel, kCommandRate, intWord(rate));
}

// Never reads at or past write: a missing word reads as 0.
uintptr_t CAudioMixer::takeWord(int32_t *read, int32_t write) noexcept {
    if (*read == write)
        return 0;
    uintptr_t word = ring[*read];
    *read = wrap(*read + 1);
    return word;
}

void CAudioMixer::runCommand(uint32_t command, int32_t channelNumber, int32_t *read,
                             int32_t write) noexcept {
    // Arguments are always taken before the channel is checked, so a command for a missing channel
    // still consumes its words.
    const int32_t count = std::min(channelCount, kChannelCount);
    // Commands on one channel name it in the low byte; a number past the channels does nothing.
    CChannelPCM *channel = channelNumber < count ? channels[channelNumber] : nullptr;
    switch (command) {
    case kCommandPlay: {
        auto *start = reinterpret_cast<const int16_t *>(takeWord(read, write));
        auto *end = reinterpret_cast<const int16_t *>(takeWord(read, write));
        int32_t repeat = wordInt(takeWord(read, write));
        auto *loopStart = reinterpret_cast<const int16_t *>(takeWord(read, write));
        if (!channel)
            return;
        // New clears pause, fade and stop state; the step is rebuilt from the rate the producer
        // last stored, and the live volume returns to the target, so a play on a paused or fading
        // channel starts cleanly.
        channel->New();
        channel->SetRate(channel->rate.load(std::memory_order_relaxed),
                         stepFor(channel->rate.load(std::memory_order_relaxed)));
        channel->state.volume = channel->targetVolume;
        // The pending bit is cleared only here, once the channel is being set up; until then
        // GenerateAudio keeps folding it into the used mask.
        pendingMask.fetch_and(~(1u << channelNumber));
        channel->Start(start, end, repeat, loopStart);
        return;
    }
    case kCommandStop:
        if (channel)
            channel->Stop();
        return;
    case kCommandStopAll:
        for (int32_t i = 0; i < count; ++i)
            channels[i]->Stop();
        return;
    case kCommandVolume: {
        int32_t volume = std::clamp(wordInt(takeWord(read, write)), 0, kMaxVolume);
        // Both the target and the live volume change, so the next block already plays at the new
        // level.
        if (channel)
            channel->targetVolume = channel->state.volume = static_cast<int16_t>(volume);
        return;
    }
    case kCommandMasterVolumeChanged:
        for (int32_t i = 0; i < count; ++i)
            channels[i]->state.volume = channels[i]->targetVolume;
        return;
    // Carries two argument words that are read and dropped, which keeps the ring aligned.
    case kCommandReserved:
        takeWord(read, write);
        takeWord(read, write);
        return;
    case kCommandPause:
        if (channel)
            channel->Pause();
        return;
    case kCommandResume:
        if (channel)
            channel->Resume();
        return;
    case kCommandPauseAll:
        for (int32_t i = 0; i < count; ++i)
            channels[i]->Pause();
        return;
    case kCommandResumeAll:
        for (int32_t i = 0; i < count; ++i)
            channels[i]->Resume();
        return;
    case kCommandRate: {
        int32_t rate = wordInt(takeWord(read, write));
        if (channel)
            channel->SetRate(rate, stepFor(rate));
        return;
    }
    // These four share one layout, a function and its user data, and each fills its own pair of
    // channel fields.
    case kCommandEndCallback:
    case kCommandMonoGenerator:
    case kCommandStereoGenerator:
    case kCommandStopCallback: {
        auto function = reinterpret_cast<tovCallback>(takeWord(read, write));
        auto *userData = reinterpret_cast<void *>(takeWord(read, write));
        if (!channel)
            return;
        if (command == kCommandEndCallback) {
            channel->endCallback = function;
            channel->endUserData = userData;
        } else if (command == kCommandMonoGenerator) {
            channel->monoGenerator = function;
            channel->monoUserData = userData;
        } else if (command == kCommandStereoGenerator) {
            channel->stereoGenerator = function;
            channel->stereoUserData = userData;
        } else {
            channel->stopCallback = function;
            channel->stopUserData = userData;
        }
        return;
    }
    case kCommandClearCallbacks:
        for (int32_t i = 0; i < count; ++i) {
            CChannelPCM *each = channels[i];
            each->endCallback = nullptr;
            each->endUserData = nullptr;
            each->monoGenerator = nullptr;
            each->monoUserData = nullptr;
            each->stopCallback = nullptr;
            each->stopUserData = nullptr;
        }
        return;
    default:
        return;
    }
}

void CAudioMixer::ProcessCommands() noexcept {
    // write is read once, so commands published while this loop runs wait for the next call.
    const int32_t write = writeIndex.load(std::memory_order_acquire);
    int32_t read = readIndex.load(std::memory_order_relaxed);
    while (read != write) {
        const uintptr_t word = takeWord(&read, write);
        // Words at or above kFirstUnknownCommandWord, that is command 19 and up, are not
        // dispatched. In either case the loop then skips to the end marker, which also drops any
        // argument words a command left unread.
        if (word < kFirstUnknownCommandWord)
            runCommand(static_cast<uint32_t>(word >> 16), static_cast<int32_t>(word & 0xFF), &read,
                       write);
        // Resynchronise on the end marker.
        while (read != write && takeWord(&read, write) != kEndMarker) {
        }
        // The places read so far may be reused by the producer.
        readIndex.store(read, std::memory_order_release);
    }
}

void CAudioMixer::GenerateAudio(int16_t *out, int32_t frames) noexcept {
    if (!out || frames <= 0 || frames > kMaxFrames)
        return;
    // outValues counts int16 values: one per frame in mono, two per frame in stereo.
    const size_t outValues = static_cast<size_t>(frames) * (stereo ? 2 : 1);
    bool scratchReady = false;
    if (stereo) {
        // monoScratchSize is in bytes: frames * 2 bytes hold one mono sample per frame. When
        // reallocation fails the old size is kept, and the check below decides whether the scratch
        // is used.
        const int32_t need = frames * 2;
        if (monoScratchSize < need) {
            void *grown = tovReallocOS(monoScratch, static_cast<size_t>(need), 0);
            if (grown) {
                monoScratch = static_cast<int16_t *>(grown);
                monoScratchSize = need;
            }
        }
        // Without the scratch the mono channels sit out this block.
        scratchReady = monoScratchSize >= need;
        if (scratchReady)
            std::memset(monoScratch, 0, static_cast<size_t>(monoScratchSize));
        // In stereo, out is zeroed up front because mono channels never write it directly; in
        // mono, the first channel to write stores with mix 0 instead.
        std::memset(out, 0, outValues * sizeof(int16_t));
    }

    // playing collects the channels still sounding after this block and becomes the new used mask.
    uint32_t playing = 0;
    int32_t wroteOut = 0;
    int32_t wroteScratch = 0;
    // Channels run from the highest index down. The mix flag passed to each says whether that
    // buffer was already written, so the first writer overwrites and later ones add with
    // saturation.
    for (int32_t i = std::min(channelCount, kChannelCount) - 1; i >= 0; --i) {
        CChannelPCM *channel = channels[i];
        if (channel->isIdle())
            continue;
        // In stereo, a channel with a stereo generator renders interleaved frames straight into
        // out; any other channel renders mono into the scratch.
        if (!stereo)
            wroteOut |= channel->GenerateAudio(out, frames, wroteOut, 0);
        else if (channel->stereoGenerator)
            wroteOut |= channel->GenerateAudio(out, frames, wroteOut, 1);
        else if (scratchReady)
            wroteScratch |= channel->GenerateAudio(monoScratch, frames, wroteScratch, 0);
        if (!channel->isIdle())
            playing |= 1u << i;
    }

    // When nothing was written the block is silent; in mono this is the only zeroing of out.
    if (!wroteOut && !wroteScratch) {
        std::memset(out, 0, outValues * sizeof(int16_t));
    } else if (wroteScratch) {
        for (int32_t i = 0; i < frames; ++i) {
            const int32_t mono = monoScratch[i];
            if (wroteOut) {
                out[2 * i] = saturate(out[2 * i] + mono);
                out[2 * i + 1] = saturate(out[2 * i + 1] + mono);
            } else {
                out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(mono);
            }
        }
    }
    // A play queued while this ran sets its pending bit before its used bit: OR the pending
    // mask in once more after the store, so that the store cannot hide a queued play.
    usedMask.store(playing | pendingMask.load());
    usedMask.fetch_or(pendingMask.load());
}
