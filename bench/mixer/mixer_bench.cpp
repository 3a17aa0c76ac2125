// Rendering one block with all 24 channels busy (endless 11025 Hz sounds on a 44100 Hz output),
// mono against the same channels resampled one by one by the general-purpose resampler and
// summed, the two run in turn; stereo alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "mixer/mixer.h"
#include "paired.h"

#ifdef TOV_BENCH_SWRESAMPLE
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}
#endif

namespace {

constexpr int32_t kFrames = 512;
constexpr int32_t kInputRate = 11025;
constexpr int32_t kOutputRate = 44100;
constexpr int32_t kSoundLength = 4096;

// One sound per channel: a sine of its own pitch, at 1/18 of full scale, so that the 24 at their
// volumes never clip (a clipped sum would depend on the order the channels are added in).
const std::vector<std::vector<int16_t>> &sounds() {
    static const std::vector<std::vector<int16_t>> all = [] {
        std::vector<std::vector<int16_t>> out(tov::mixer::kChannelCount);
        for (size_t c = 0; c < out.size(); ++c) {
            out[c].resize(kSoundLength);
            for (int32_t i = 0; i < kSoundLength; ++i)
                out[c][i] =
                    static_cast<int16_t>(1800.0 * std::sin(i * 0.01 * static_cast<double>(c + 1)));
        }
        return out;
    }();
    return all;
}

// A channel's volume (of 256).
int32_t volume(size_t channel) {
    return 128 + static_cast<int32_t>(channel) * 5;
}

// What is wrong with a block off the exact sum of the channels by error on average a frame (empty
// when nothing). It may be off by two steps a channel: each channel's value is rounded down twice
// (at its place between two samples, or by its resampler, and at its volume).
std::string wrongBy(double error) {
    return error <= 2.0 * static_cast<double>(sounds().size())
               ? std::string()
               : "the block is off the channels' sum by " +
                     std::to_string(static_cast<int>(error)) + " a frame";
}

// What is wrong with a mono block of every channel's sound resampled linearly and summed (empty
// when nothing): the block starts at output frame first of the sounds' first pass, and a frame
// moves on by pace input samples.
std::string wrongMix(const std::vector<int16_t> &block, int32_t first, double pace) {
    if ((first + kFrames) * pace + 1 >= kSoundLength)
        return "the block is not in the sounds' first pass";
    double error = 0;
    for (int32_t i = 0; i < kFrames; ++i) {
        const double t = (first + i) * pace;
        const auto at = static_cast<size_t>(t);
        const double fraction = t - static_cast<double>(at);
        double sum = 0;
        for (size_t c = 0; c < sounds().size(); ++c) {
            const std::vector<int16_t> &sound = sounds()[c];
            sum += (sound[at] + (sound[at + 1] - sound[at]) * fraction) * volume(c) / 256;
        }
        error += std::abs(block[static_cast<size_t>(i)] - sum);
    }
    return wrongBy(error / kFrames);
}

constexpr int32_t kBlocksPerTurn = 8;

// What is wrong with a first turn that made done of its turnBlocks blocks.
std::string wrongCount(int32_t done, int32_t turnBlocks) {
    return "the turn made " + std::to_string(done) + " of its " + std::to_string(turnBlocks) +
           " blocks";
}

// The mixer with every channel playing its sound endlessly, at its own volume.
class BusyMixer {
  public:
    explicit BusyMixer(int32_t stereo) : stereo_(stereo), out_(kFrames * (stereo ? 2 : 1)) {
        tov::mixer::OutputDriver driver;
        driver.context = &stereo_;
        driver.attach = [](void *c, CAudioMixer *) { return *static_cast<int32_t *>(c); };
        driver.outputRate = [](void *) { return kOutputRate; };
        mixer_.Init(driver);
        mixer_.SetDefaultRecordedRate(kInputRate);
        for (int32_t c = 0; c < tov::mixer::kChannelCount; ++c) {
            const std::vector<int16_t> &sound = sounds()[c];
            mixer_.SetVolume(volume(static_cast<size_t>(c)), c);
            mixer_.PlaySample(sound.data(), sound.data() + sound.size(), 0, c, 0);
        }
        mixer_.ProcessCommands();
    }
    ~BusyMixer() { mixer_.Shutdown(); }
    void blocks(int32_t count) {
        for (int32_t k = 0; k < count; ++k) {
            mixer_.ProcessCommands();
            mixer_.GenerateAudio(out_.data(), kFrames);
            benchmark::DoNotOptimize(out_.data());
            ++made_;
        }
    }
    // What is wrong after the first turn, of turnBlocks blocks (mono only; empty when nothing):
    // blocks left out, or the last block, at the pace the mixer plays the sounds at (its step, in
    // 4096ths of an input sample a frame).
    std::string check(int32_t turnBlocks) const {
        if (made_ != turnBlocks)
            return wrongCount(made_, turnBlocks);
        return wrongMix(out_, (turnBlocks - 1) * kFrames, mixer_.stepFor(kInputRate) / 4096.0);
    }

  private:
    int32_t stereo_;
    CAudioMixer mixer_;
    std::vector<int16_t> out_;
    int32_t made_ = 0;
};

void BM_MixerStereo24(benchmark::State &state) {
    BusyMixer mixer(1);
    for (auto _ : state)
        mixer.blocks(1);
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_MixerStereo24);

#ifdef TOV_BENCH_SWRESAMPLE
// A resampler from the sounds' rate to the output's, with a filter of one tap.
SwrContext *newResampler() {
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext *swr = nullptr;
    swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, kOutputRate, &mono, AV_SAMPLE_FMT_S16,
                        kInputRate, 0, nullptr);
    av_opt_set_int(swr, "linear_interp", 1, 0);
    av_opt_set_int(swr, "filter_size", 1, 0);
    swr_init(swr);
    return swr;
}

constexpr int32_t kInputPerBlock = kFrames * kInputRate / kOutputRate;

// Each channel through its own resampler (newResampler), then a saturating sum with the
// channel's volume.
class ResampledSum {
  public:
    ResampledSum()
        : resamplers_(tov::mixer::kChannelCount, nullptr), positions_(resamplers_.size()) {
        for (SwrContext *&swr : resamplers_)
            swr = newResampler();
    }
    ~ResampledSum() {
        for (SwrContext *&swr : resamplers_)
            swr_free(&swr);
    }
    void blocks(int32_t count) {
        const int32_t inputPerBlock = kInputPerBlock;
        for (int32_t k = 0; k < count; ++k) {
            std::fill(sum_.begin(), sum_.end(), 0);
            for (size_t c = 0; c < resamplers_.size(); ++c) {
                const std::vector<int16_t> &sound = sounds()[c];
                const int16_t *in = sound.data() + positions_[c];
                positions_[c] = (positions_[c] + inputPerBlock) % (kSoundLength - inputPerBlock);
                const uint8_t *inPlanes[] = {reinterpret_cast<const uint8_t *>(in)};
                uint8_t *outPlanes[] = {reinterpret_cast<uint8_t *>(channelOut_.data())};
                int made =
                    swr_convert(resamplers_[c], outPlanes, static_cast<int>(channelOut_.size()),
                                inPlanes, inputPerBlock);
                const int32_t v = volume(c);
                for (int i = 0; i < made && i < kFrames; ++i)
                    sum_[i] += (channelOut_[i] * v) >> 8;
            }
            for (int32_t i = 0; i < kFrames; ++i)
                out_[i] = static_cast<int16_t>(std::clamp(sum_[i], -32768, 32767));
            benchmark::DoNotOptimize(out_.data());
            ++made_;
        }
    }
    // What is wrong after the first turn, of turnBlocks blocks (empty when nothing): blocks left
    // out, or the last block of the sounds' first pass: the sum of the channels resampled is the
    // channels' sum resampled, so the block is compared with what one more resampler makes of the
    // sum of the sounds at their volumes.
    std::string check(int32_t turnBlocks) const {
        if (made_ != turnBlocks)
            return wrongCount(made_, turnBlocks);
        if (made_ * kInputPerBlock >= kSoundLength - kInputPerBlock)
            return "the block is not in the sounds' first pass";
        std::vector<int16_t> mixed(static_cast<size_t>(made_ * kInputPerBlock));
        for (size_t j = 0; j < mixed.size(); ++j) {
            double sum = 0;
            for (size_t c = 0; c < sounds().size(); ++c)
                sum += sounds()[c][j] * volume(c) / 256.0;
            mixed[j] = static_cast<int16_t>(std::lround(sum));
        }
        SwrContext *swr = newResampler();
        std::vector<int16_t> block(channelOut_.size());
        int made = 0;
        for (int32_t k = 0; k < made_; ++k) {
            const uint8_t *inPlanes[] = {
                reinterpret_cast<const uint8_t *>(mixed.data() + k * kInputPerBlock)};
            uint8_t *outPlanes[] = {reinterpret_cast<uint8_t *>(block.data())};
            made = swr_convert(swr, outPlanes, static_cast<int>(block.size()), inPlanes,
                               kInputPerBlock);
        }
        swr_free(&swr);
        if (made < kFrames)
            return std::string("the resampler made less than a block");
        double error = 0;
        for (int32_t i = 0; i < kFrames; ++i)
            error += std::abs(out_[static_cast<size_t>(i)] - block[static_cast<size_t>(i)]);
        return wrongBy(error / kFrames);
    }

  private:
    std::vector<SwrContext *> resamplers_;
    std::vector<int32_t> positions_;
    std::vector<int16_t> channelOut_ = std::vector<int16_t>(kFrames * 2);
    std::vector<int32_t> sum_ = std::vector<int32_t>(kFrames);
    std::vector<int16_t> out_ = std::vector<int16_t>(kFrames);
    int32_t made_ = 0;
};
#endif

// A mono block of 24 channels by the mixer and, in turn with it (bench/paired) where the
// general-purpose resampler is present, by that resampler and a sum; 8 blocks a turn each, the
// last block of each side's first turn checked against the channels' sum (the mixer's against
// the sounds resampled linearly at the mixer's pace, the resampler's against the sounds' sum
// through the resampler). Reported: nanoseconds per
// output frame (mixer_ns, swresample_ns) and the mixer's time over the resampler's
// (mixer_over_swresample).
void BM_Mono24PairedMixerVsSwresample(benchmark::State &state) {
    BusyMixer mixer(0);
    std::vector<tov::bench::Side> sides = {{.name = "mixer",
                                            .work = [&] { mixer.blocks(kBlocksPerTurn); },
                                            .check = [&] { return mixer.check(kBlocksPerTurn); }}};
#ifdef TOV_BENCH_SWRESAMPLE
    ResampledSum resampled;
    sides.push_back({.name = "swresample",
                     .work = [&] { resampled.blocks(kBlocksPerTurn); },
                     .check = [&] { return resampled.check(kBlocksPerTurn); }});
#endif
    tov::bench::compareInTurn(state, kFrames * kBlocksPerTurn, sides);
}
BENCHMARK(BM_Mono24PairedMixerVsSwresample);

} // namespace
