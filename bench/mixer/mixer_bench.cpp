// Rendering one block with all 24 channels busy (endless 11025 Hz sounds on a 44100 Hz output),
// against the same channels resampled one by one by the general-purpose resampler and summed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mixer/mixer.h"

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

void renderMixer(benchmark::State &state, int32_t stereo) {
    tov::mixer::OutputDriver driver;
    driver.context = &stereo;
    driver.attach = [](void *c, CAudioMixer *) { return *static_cast<int32_t *>(c); };
    driver.outputRate = [](void *) { return kOutputRate; };
    CAudioMixer mixer;
    mixer.Init(driver);
    mixer.SetDefaultRecordedRate(kInputRate);
    for (int32_t c = 0; c < tov::mixer::kChannelCount; ++c) {
        const std::vector<int16_t> &sound = sounds()[c];
        mixer.SetVolume(128 + c * 5, c);
        mixer.PlaySample(sound.data(), sound.data() + sound.size(), 0, c, 0);
    }
    mixer.ProcessCommands();
    std::vector<int16_t> out(kFrames * (stereo ? 2 : 1));
    for (auto _ : state) {
        mixer.ProcessCommands();
        mixer.GenerateAudio(out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    mixer.Shutdown();
}

void BM_MixerMono24(benchmark::State &state) {
    renderMixer(state, 0);
}
void BM_MixerStereo24(benchmark::State &state) {
    renderMixer(state, 1);
}
BENCHMARK(BM_MixerMono24);
BENCHMARK(BM_MixerStereo24);

#ifdef TOV_BENCH_SWRESAMPLE
// Each channel through its own resampler (linear filter, as the mixer does), then a saturating
// sum with the channel's volume.
void BM_SwresampleMono24(benchmark::State &state) {
    const int32_t channels = tov::mixer::kChannelCount;
    std::vector<SwrContext *> resamplers(channels, nullptr);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    for (SwrContext *&swr : resamplers) {
        swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, kOutputRate, &mono, AV_SAMPLE_FMT_S16,
                            kInputRate, 0, nullptr);
        av_opt_set_int(swr, "linear_interp", 1, 0);
        av_opt_set_int(swr, "filter_size", 1, 0);
        swr_init(swr);
    }
    const int32_t inputPerBlock = kFrames * kInputRate / kOutputRate;
    std::vector<int32_t> positions(channels, 0);
    std::vector<int16_t> channelOut(kFrames * 2);
    std::vector<int32_t> sum(kFrames);
    std::vector<int16_t> out(kFrames);
    for (auto _ : state) {
        std::fill(sum.begin(), sum.end(), 0);
        for (int32_t c = 0; c < channels; ++c) {
            const std::vector<int16_t> &sound = sounds()[c];
            const int16_t *in = sound.data() + positions[c];
            positions[c] = (positions[c] + inputPerBlock) % (kSoundLength - inputPerBlock);
            const uint8_t *inPlanes[] = {reinterpret_cast<const uint8_t *>(in)};
            uint8_t *outPlanes[] = {reinterpret_cast<uint8_t *>(channelOut.data())};
            int made = swr_convert(resamplers[c], outPlanes, static_cast<int>(channelOut.size()),
                                   inPlanes, inputPerBlock);
            const int32_t volume = 128 + c * 5;
            for (int i = 0; i < made && i < kFrames; ++i)
                sum[i] += (channelOut[i] * volume) >> 8;
        }
        for (int32_t i = 0; i < kFrames; ++i)
            out[i] = static_cast<int16_t>(std::clamp(sum[i], -32768, 32767));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    for (SwrContext *&swr : resamplers)
        swr_free(&swr);
}
BENCHMARK(BM_SwresampleMono24);
#endif

} // namespace
