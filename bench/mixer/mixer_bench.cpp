// Rendering one block with all 24 channels busy (endless 11025 Hz sounds on a 44100 Hz output),
// mono against the same channels resampled one by one by the general-purpose resampler and
// summed, the two run in turn; stereo alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// One sound per channel: a sine of its own pitch, at a third of full scale.
const std::vector<std::vector<int16_t>> &sounds() {
    static const std::vector<std::vector<int16_t>> all = [] {
        std::vector<std::vector<int16_t>> out(tov::mixer::kChannelCount);
        for (size_t c = 0; c < out.size(); ++c) {
            out[c].resize(kSoundLength);
            for (int32_t i = 0; i < kSoundLength; ++i)
                out[c][i] =
                    static_cast<int16_t>(10000.0 * std::sin(i * 0.01 * static_cast<double>(c + 1)));
        }
        return out;
    }();
    return all;
}

constexpr int32_t kBlocksPerTurn = 8;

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
            mixer_.SetVolume(128 + c * 5, c);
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
        }
    }

  private:
    int32_t stereo_;
    CAudioMixer mixer_;
    std::vector<int16_t> out_;
};

void BM_MixerStereo24(benchmark::State &state) {
    BusyMixer mixer(1);
    for (auto _ : state)
        mixer.blocks(1);
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_MixerStereo24);

#ifdef TOV_BENCH_SWRESAMPLE
// Each channel through its own resampler (linear filter, as the mixer does), then a saturating
// sum with the channel's volume.
class ResampledSum {
  public:
    ResampledSum()
        : resamplers_(tov::mixer::kChannelCount, nullptr), positions_(resamplers_.size()) {
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        for (SwrContext *&swr : resamplers_) {
            swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, kOutputRate, &mono,
                                AV_SAMPLE_FMT_S16, kInputRate, 0, nullptr);
            av_opt_set_int(swr, "linear_interp", 1, 0);
            av_opt_set_int(swr, "filter_size", 1, 0);
            swr_init(swr);
        }
    }
    ~ResampledSum() {
        for (SwrContext *&swr : resamplers_)
            swr_free(&swr);
    }
    void blocks(int32_t count) {
        const int32_t inputPerBlock = kFrames * kInputRate / kOutputRate;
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
                const int32_t volume = 128 + static_cast<int32_t>(c) * 5;
                for (int i = 0; i < made && i < kFrames; ++i)
                    sum_[i] += (channelOut_[i] * volume) >> 8;
            }
            for (int32_t i = 0; i < kFrames; ++i)
                out_[i] = static_cast<int16_t>(std::clamp(sum_[i], -32768, 32767));
            benchmark::DoNotOptimize(out_.data());
        }
    }

  private:
    std::vector<SwrContext *> resamplers_;
    std::vector<int32_t> positions_;
    std::vector<int16_t> channelOut_ = std::vector<int16_t>(kFrames * 2);
    std::vector<int32_t> sum_ = std::vector<int32_t>(kFrames);
    std::vector<int16_t> out_ = std::vector<int16_t>(kFrames);
};
#endif

// A mono block of 24 channels by the mixer and, in turn with it (bench/paired) where the
// general-purpose resampler is present, by that resampler and a sum; 8 blocks a turn each.
// Reported: nanoseconds per output frame (mixer_ns, swresample_ns) and the mixer's time over
// the resampler's (mixer_over_swresample).
void BM_Mono24PairedMixerVsSwresample(benchmark::State &state) {
    BusyMixer mixer(0);
    std::vector<tov::bench::Side> sides = {{"mixer", [&] { mixer.blocks(kBlocksPerTurn); }}};
#ifdef TOV_BENCH_SWRESAMPLE
    ResampledSum resampled;
    sides.push_back({"swresample", [&] { resampled.blocks(kBlocksPerTurn); }});
#endif
    tov::bench::compareInTurn(state, kFrames * kBlocksPerTurn, sides);
}
BENCHMARK(BM_Mono24PairedMixerVsSwresample);

} // namespace
