// One PCM channel of the mixer: native-rate copy, linear resampling, generators, the end of a
// pass (loop, new data or stop) and the fades of stop, pause and resume.
#include <algorithm>
#include <cstring>

#include "mixer/mixer.h"
#include "stackswitch/stackswitch.h"

using namespace tov::mixer;

namespace {

constexpr int32_t kFractionOne = 4096;
// A block gives up after this many passes in a row that end without producing a sample (a
// loop that starts at or past its end, a generator that keeps ending at once).
constexpr int32_t kMaxEmptyPasses = 64;
// Values rendered at a time when a fading channel mixes into a shared buffer.
constexpr int32_t kFadeChunkValues = 512;
// Handed to the stack-switch layer while a generator runs on the audio side.
char g_generatorToken;

inline int16_t saturate(int32_t value) {
    return static_cast<int16_t>(value > 32767 ? 32767 : (value < -32768 ? -32768 : value));
}

// One output sample at volume v: stored, or added with saturation when mixing.
inline void emit(int16_t *out, int32_t x, int32_t v, int32_t mix) {
    if (v == 0) {
        if (!mix)
            *out = 0;
        return;
    }
    int32_t y = (x * v) >> 8;
    *out = mix ? saturate(*out + y) : saturate(y);
}

inline void zeroFill(int16_t *out, int32_t values, int32_t mix) {
    if (!mix && values > 0)
        std::memset(out, 0, static_cast<size_t>(values) * sizeof(int16_t));
}

} // namespace

extern "C" int32_t GenerateAudioFast(int16_t *out, int32_t count, int32_t mix, int32_t *endFlag,
                                     tovResampleState *state) noexcept {
    *endFlag = 0;
    const int16_t *p = state->position;
    if (!p || count <= 0)
        return 0;
    const int16_t *last = state->end - 1;
    const int32_t step = state->step;
    const int32_t v = state->volume;
    int32_t f = state->fraction;
    int32_t written = 0;

    if (state->carry) {
        if (p > last) {
            // Nothing to join the carried sample to.
            state->carry = 0;
            state->carried = 0;
        } else {
            const int32_t c = state->carried;
            while (f < kFractionOne && written < count) {
                emit(out + written++, c + (((p[0] - c) * f) >> 12), v, mix);
                f += step;
            }
            if (f < kFractionOne) {
                state->fraction = f;
                return written;
            }
            p += (f >> 12) - 1;
            f &= kFractionOne - 1;
            state->carry = 0;
            state->carried = 0;
        }
    }

    for (;;) {
        if (p == last) {
            if (state->repeatsLeft != 1) {
                // Another pass follows: join it through the last sample.
                state->carried = *last;
                state->carry = 1;
                *endFlag = 1;
                break;
            }
            // The last pass falls from the last sample to zero.
            const int32_t l = *last;
            while (f < kFractionOne && written < count) {
                emit(out + written++, l + ((l * -f) >> 12), v, mix);
                f += step;
            }
            if (f < kFractionOne)
                break;
            p = state->end + (f >> 12) - 1;
            f &= kFractionOne - 1;
        }
        if (p > last) {
            *endFlag = 1;
            break;
        }
        while (written < count && p < last) {
            emit(out + written++, p[0] + (((p[1] - p[0]) * f) >> 12), v, mix);
            f += step;
            p += f >> 12;
            f &= kFractionOne - 1;
        }
        if (p < last)
            break; // the block is full
    }
    state->position = p;
    state->fraction = f;
    return written;
}

std::atomic<int32_t> CChannelPCM::g_fadingValue{kDefaultFadeSteps};

void CChannelPCM::SetFadingValue(int32_t ms) noexcept {
    int32_t steps = ms > 2500 ? kMaxFadeSteps : std::max(ms, 0) / kFadeStepFrames;
    g_fadingValue.store(steps, std::memory_order_relaxed);
}

CChannelPCM::CChannelPCM(int32_t channelIndex) noexcept : index(channelIndex) {
    state = tovResampleState{nullptr, nullptr, nullptr, 0, 0, 1, kMaxVolume, 0, 0};
}

void CChannelPCM::New() noexcept {
    paused.store(0, std::memory_order_relaxed);
    fadeSteps = 0;
    stopPending = 0;
}

void CChannelPCM::SetRate(int32_t newRate, int32_t newStep) noexcept {
    rate.store(newRate, std::memory_order_relaxed);
    state.step = newStep;
}

void CChannelPCM::Start(const int16_t *start, const int16_t *end, int32_t repeat,
                        const int16_t *loopStart) noexcept {
    stopPending = 0;
    state.position = start;
    state.end = end;
    state.repeatsLeft = repeat;
    state.loopStart = loopStart;
    state.fraction = 0;
    endless = repeat == 0 ? 1 : 0;
    state.carried = 0;
    state.carry = 0;
}

void CChannelPCM::startFade(uint8_t in) noexcept {
    fadeSteps = static_cast<int16_t>(g_fadingValue.load(std::memory_order_relaxed));
    fadeIn = in;
    fadeCounter = 0;
}

// A paused channel is already silent: stopping or pausing it needs no fade.
void CChannelPCM::Stop() noexcept {
    stopPending = 1;
    if (!isIdle() && !paused.load(std::memory_order_relaxed))
        startFade(0);
}

void CChannelPCM::Pause() noexcept {
    bool audible = !isIdle() && !paused.load(std::memory_order_relaxed);
    paused.store(1, std::memory_order_relaxed);
    if (audible)
        startFade(0);
}

void CChannelPCM::Resume() noexcept {
    stopPending = 0;
    paused.store(0, std::memory_order_relaxed);
    if (!isIdle())
        startFade(1);
}

void CChannelPCM::callStop() noexcept {
    if (!stopCallback)
        return;
    tovSoundStopRecord record{};
    record.channel = index;
    stopCallback(&record, stopUserData);
}

int32_t CChannelPCM::HandleEndOfSample(int16_t *out, int32_t rest, int32_t mix) noexcept {
    int32_t repeats = 0;
    if (state.repeatsLeft != 0)
        repeats = --state.repeatsLeft;
    if (endless)
        repeats = state.repeatsLeft = -1;

    intptr_t overshoot = 0;
    if (hasGenerator())
        state.position = state.end;
    else
        overshoot = std::max<intptr_t>(0, state.position - state.end);

    if (endCallback) {
        tovSoundEndRecord record{};
        record.channel = index;
        record.repeatsLeft = repeats;
        if (endCallback(&record, endUserData)) {
            // New data needs a start and at least one sample; anything else loops as usual.
            if (record.newData && record.newCount > 0) {
                state.position = state.loopStart = record.newData + overshoot;
                state.end = record.newData + record.newCount;
            } else {
                state.position = state.loopStart;
            }
            return 1;
        }
        callStop();
        state.position = nullptr;
        return 0;
    }
    if (repeats != 0) {
        state.position = state.loopStart + overshoot;
        return 1;
    }
    state.position = nullptr;
    callStop();
    zeroFill(out, rest, mix);
    return 0;
}

int32_t CChannelPCM::GenerateAudioInternal(int16_t *out, int32_t count, int32_t mix,
                                           int32_t stereo) noexcept {
    const int32_t perFrame = stereo ? 2 : 1;
    int16_t *target = out;
    int32_t left = count;
    int32_t emptyPasses = 0;

    while (left > 0) {
        int32_t produced = 0;
        bool ended = false;
        if (stereo || monoGenerator) {
            tovCallback generator = stereo ? stereoGenerator : monoGenerator;
            void *userData = stereo ? stereoUserData : monoUserData;
            if (!generator)
                break;
            tovSoundFillRecord record{};
            record.channel = index;
            record.target = target;
            record.count = left;
            record.mix = mix;
            record.position = state.position;
            record.samplesLeft = static_cast<int32_t>(state.end - state.position);
            record.stereo = stereo ? 1 : 0;
            tovStackSwitchDisable(&g_generatorToken);
            produced = generator(&record, userData);
            tovStackSwitchDisable(nullptr);
            // Never more than was asked for: the target holds no more.
            produced = std::clamp(produced, 0, left);
            ended = record.endOfSample != 0;
            if (!ended && produced == 0)
                break; // a generator with nothing to give: the rest is silence
        } else if (state.step == kNativeStep) {
            const int32_t v = state.volume;
            const int32_t n =
                static_cast<int32_t>(std::clamp<intptr_t>(state.end - state.position, 0, left));
            const int16_t *in = state.position;
            if (v == 0)
                zeroFill(target, n, mix);
            else if (mix)
                for (int32_t i = 0; i < n; ++i)
                    target[i] = saturate(target[i] + ((in[i] * v) >> 8));
            else
                for (int32_t i = 0; i < n; ++i)
                    target[i] = saturate((in[i] * v) >> 8);
            state.position += n;
            produced = n;
            ended = state.position >= state.end;
        } else {
            int32_t endFlag = 0;
            produced = GenerateAudioFast(target, left, mix, &endFlag, &state);
            ended = endFlag != 0;
        }

        target += produced * perFrame;
        left -= produced;
        if (!ended)
            continue;
        emptyPasses = produced > 0 ? 0 : emptyPasses + 1;
        if (!HandleEndOfSample(target, left * perFrame, mix)) {
            state.carry = 0;
            zeroFill(target, left * perFrame, mix);
            return 1;
        }
        if (emptyPasses >= kMaxEmptyPasses)
            break;
    }
    zeroFill(target, left * perFrame, mix);
    return 0;
}

void CChannelPCM::applyFade(int16_t *values, int32_t count, int32_t stereo, bool *mute) noexcept {
    const int32_t period = stereo ? 2 * kFadeStepFrames : kFadeStepFrames;
    const int32_t length = g_fadingValue.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i) {
        if (*mute) {
            values[i] = 0;
            continue;
        }
        if (fadeSteps <= 0 || length <= 0) {
            // A fade in that has finished leaves the rest at full level.
            fadeSteps = 0;
            if (!fadeIn) {
                *mute = true;
                values[i] = 0;
            }
            continue;
        }
        if (fadeCounter % period == 0 && --fadeSteps == 0) {
            --i; // this value is the first one after the fade
            continue;
        }
        int32_t gain = fadeIn ? length - fadeSteps : fadeSteps;
        gain = std::clamp(gain, 0, length);
        values[i] = static_cast<int16_t>(values[i] * gain / length);
        ++fadeCounter;
    }
}

// A running fade scales only this channel's values: when the channel mixes into a shared
// buffer it renders into a local block first.
int32_t CChannelPCM::renderFaded(int16_t *out, int32_t count, int32_t mix,
                                 int32_t stereo) noexcept {
    const int32_t perFrame = stereo ? 2 : 1;
    bool mute = false;
    if (!mix) {
        if (GenerateAudioInternal(out, count, 0, stereo)) {
            stopPending = 0;
            fadeSteps = 0;
            return 1;
        }
        applyFade(out, count * perFrame, stereo, &mute);
        return 1;
    }
    int16_t block[kFadeChunkValues];
    const int32_t chunkFrames = kFadeChunkValues / perFrame;
    for (int32_t done = 0; done < count;) {
        const int32_t frames = std::min(chunkFrames, count - done);
        const int32_t values = frames * perFrame;
        const bool ended = GenerateAudioInternal(block, frames, 0, stereo) != 0;
        if (ended) {
            stopPending = 0;
            fadeSteps = 0;
        } else if (fadeSteps > 0 || mute) {
            applyFade(block, values, stereo, &mute);
        }
        int16_t *target = out + done * perFrame;
        for (int32_t i = 0; i < values; ++i)
            target[i] = saturate(target[i] + block[i]);
        if (ended)
            return 1;
        done += frames;
    }
    return 1;
}

int32_t CChannelPCM::GenerateAudio(int16_t *out, int32_t count, int32_t mix,
                                   int32_t stereo) noexcept {
    if (fadeSteps == 0) {
        if (stopPending) {
            stopPending = 0;
            callStop();
            state.position = nullptr;
            return 0;
        }
        if (paused.load(std::memory_order_relaxed))
            return 0;
        if (GenerateAudioInternal(out, count, mix, stereo))
            stopPending = 0;
        return 1;
    }
    return renderFaded(out, count, mix, stereo);
}
