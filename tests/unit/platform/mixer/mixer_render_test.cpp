// Rendering: native copy, volume, saturation, resampling, passes and their callbacks, fades and
// stereo output.
#include <string>
#include <vector>

#include "mixer_fixture.h"

namespace tov::testing {
namespace {

using Samples = std::vector<int16_t>;

// A run of count copies of value.
Samples constant(size_t count, int16_t value) {
    return Samples(count, value);
}

// The first count samples of a render, so the tail can be checked apart.
Samples prefix(const Samples &all, size_t count) {
    return Samples(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
}

// Calls seen by the channel callbacks of one test.
struct Journal {
    // repeatsLeft as seen at each end callback, in order.
    std::vector<int32_t> endRepeats;
    // The channel reported by each stop callback.
    std::vector<int32_t> stopped;
    // Data handed out by the end-of-sample callback, one entry per call; null ends the sound.
    std::vector<Samples *> feed;
    // Index of the next feed entry to hand out.
    size_t fed = 0;
    // What onEnd returns once the feed is used up.
    int32_t keepGoing = 1;
};

// Each call hands out the next feed entry as new data and returns 1. A null entry returns 0, which
// ends the sound and brings the stop callback. Once the feed is used up, it returns keepGoing.
int32_t onEnd(void *system, void *user) {
    auto *record = static_cast<tovSoundEndRecord *>(system);
    auto *journal = static_cast<Journal *>(user);
    journal->endRepeats.push_back(record->repeatsLeft);
    if (journal->fed < journal->feed.size()) {
        Samples *next = journal->feed[journal->fed++];
        if (!next)
            return 0;
        record->newData = next->data();
        record->newCount = static_cast<int32_t>(next->size());
        return 1;
    }
    return journal->keepGoing;
}

int32_t onStop(void *system, void *user) {
    static_cast<Journal *>(user)->stopped.push_back(
        static_cast<tovSoundStopRecord *>(system)->channel);
    return 0;
}

// The callbacks travel as commands carrying the function and the journal as integers; they take
// effect when the next render processes the queue. The ASSERTs return only from this helper, not
// from the test.
void registerCallbacks(CAudioMixer &mixer, int32_t channel, Journal *journal, bool end) {
    if (end) {
        ASSERT_EQ(mixer.PushCommand(channel, mixer::kCommandEndCallback,
                                    reinterpret_cast<uintptr_t>(&onEnd),
                                    reinterpret_cast<uintptr_t>(journal)),
                  1);
    }
    ASSERT_EQ(mixer.PushCommand(channel, mixer::kCommandStopCallback,
                                reinterpret_cast<uintptr_t>(&onStop),
                                reinterpret_cast<uintptr_t>(journal)),
              1);
}

// The expected steps fit ms / 20 with any fraction dropped, clamped to 0..125: 300 gives 15 and 19
// gives 0, while 2501 and 5000 stop at 125. Being a plain TEST, it restores 300 itself.
TEST(MixerFading, FadeLengthFromMilliseconds) {
    const struct {
        int32_t ms;
        int32_t steps;
    } cases[] = {{300, 15}, {0, 0},      {-1, 0},     {19, 0},
                 {40, 2},   {2500, 125}, {2501, 125}, {5000, 125}};
    for (const auto &c : cases) {
        CChannelPCM::SetFadingValue(c.ms);
        EXPECT_EQ(CChannelPCM::g_fadingValue.load(), c.steps) << c.ms;
    }
    CChannelPCM::SetFadingValue(300);
}

// The expected values fit step = rate × floor(1048576 / output) / 256, truncated, with 4096 (one
// whole sample) when the rates match. At 44100 Hz the factor is 23, so 11000 gives 253000 / 256 =
// 988. At 22050 Hz it is 47, so 11025 gives 2024. Rate 0 gives 0.
TEST_F(MixerTest, StepFollowsTheTruncatedRateFactor) {
    const struct {
        int32_t output;
        int32_t rate;
        int32_t step;
    } cases[] = {{44100, 44100, 4096}, {44100, 11000, 988},  {44100, 22050, 1981},
                 {22050, 22050, 4096}, {22050, 11025, 2024}, {44100, 262144, 23552},
                 {44100, 0, 0}};
    for (const auto &c : cases) {
        CAudioMixer m;
        ScriptedOutput out;
        out.rate = c.output;
        ASSERT_EQ(m.Init(out.driver()), 1);
        ASSERT_EQ(m.SetDefaultRecordedRate(11000), 1);
        EXPECT_EQ(m.stepFor(c.rate), c.step) << c.output << " " << c.rate;
        m.Shutdown();
    }
}

TEST_F(MixerTest, IdleMixerIsSilentAndUsedEqualsPending) {
    start();
    // The 0x5A5A fill in render comes back as zeros, so an idle mixer still writes every value of
    // the block.
    EXPECT_EQ(render(64), constant(64, 0));
    EXPECT_EQ(mixer.usedMask.load(), 0u);

    // A play still queued keeps its channel used while the audio side renders.
    Samples data = constant(16, 100);
    ASSERT_EQ(mixer.PlaySample(data.data(), data.data() + data.size(), 1, 5, 0), 5);
    Samples out(32, 0x5A5A);
    // GenerateAudio alone does not process the queued play, so the block is silent, yet channel 5
    // already counts as used through the pending mask.
    mixer.GenerateAudio(out.data(), 32);
    EXPECT_EQ(out, constant(32, 0));
    EXPECT_EQ(mixer.usedMask.load(), mixer.pendingMask.load());
    EXPECT_EQ(mixer.usedMask.load(), 1u << 5);
}

TEST_F(MixerTest, NativeRateCopiesAtTheChannelVolume) {
    const Samples data = {1000, -1000, 3, -3, 32767, -32768, 0, 1};
    const struct {
        int32_t volume;
        Samples expected;
    } cases[] = {{256, data}, {128, {500, -500, 1, -2, 16383, -16384, 0, 0}}, {0, constant(8, 0)}};
    start(44100, 0, 44100);
    for (const auto &c : cases) {
        ASSERT_EQ(mixer.SetVolume(c.volume, 0), 1);
        ASSERT_EQ(mixer.PlaySample(data.data(), data.data() + data.size(), 1, 0, 0), 0);
        Samples out = render(12);
        EXPECT_EQ(prefix(out, 8), c.expected) << c.volume;
        EXPECT_EQ(Samples(out.begin() + 8, out.end()), constant(4, 0)) << c.volume;
        // One more round before the mask check, after which the finished channel no longer counts
        // as used.
        render(1);
        EXPECT_EQ(mixer.usedMask.load(), 0u);
    }
}

TEST_F(MixerTest, TwoFullScaleChannelsSaturate) {
    start(44100, 0, 44100);
    const Samples a = {32767, -32768, 30000, -30000};
    const Samples b = {32767, -32768, 30000, 100};
    ASSERT_EQ(mixer.PlaySample(a.data(), a.data() + a.size(), 1, 0, 0), 0);
    ASSERT_EQ(mixer.PlaySample(b.data(), b.data() + b.size(), 1, 1, 0), 1);
    // Sums clamp to the int16 range: 60000 becomes 32767 and -65536 becomes -32768, while -30000 +
    // 100 = -29900 fits as it is.
    EXPECT_EQ(render(4), (Samples{32767, -32768, 32767, -29900}));
}

// At output 16384 Hz the rate factor is 64, so 8192 Hz steps half a sample at a time.
class MixerResampling : public MixerTest, public ::testing::WithParamInterface<int32_t> {};

// Each output value is the mean of the two source samples around it. After 4000 the last pass
// pairs with 0, giving 2000. Between passes it pairs with the carried first sample, giving (4000 +
// 1000) / 2 = 2500. Block sizes 1, 3 and 7 cut the stream at many points and must not change the
// result.
TEST_P(MixerResampling, LastPassFallsToZeroAndPassesJoinThroughTheCarriedSample) {
    start(16384, 0, 8192);
    const Samples data = {1000, 2000, 3000, 4000};
    const Samples once = {1000, 1500, 2000, 2500, 3000, 3500, 4000, 2000};
    const Samples twice = {1000, 1500, 2000, 2500, 3000, 3500, 4000, 2500,
                           1000, 1500, 2000, 2500, 3000, 3500, 4000, 2000};
    const int32_t block = GetParam();

    ASSERT_EQ(mixer.PlaySample(data.data(), data.data() + 4, 1, 0, 0), 0);
    Samples out = renderBlocks(24, block);
    EXPECT_EQ(prefix(out, once.size()), once);
    EXPECT_EQ(Samples(out.begin() + 8, out.end()), constant(16, 0));

    ASSERT_EQ(mixer.PlaySample(data.data(), data.data() + 4, 2, 0, 0), 0);
    out = renderBlocks(24, block);
    EXPECT_EQ(prefix(out, twice.size()), twice);
    EXPECT_EQ(Samples(out.begin() + 16, out.end()), constant(8, 0));
    EXPECT_EQ(mixer.usedMask.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, MixerResampling, ::testing::Values(64, 1, 3, 7),
                         ::testing::PrintToStringParamName());

TEST_F(MixerTest, ResamplingScalesByVolumeAndMixes) {
    start(16384, 0, 8192);
    const Samples data = {1000, 2000, 3000, 4000};
    const Samples flat = constant(4, 100);
    ASSERT_EQ(mixer.SetVolume(128, 0), 1);
    ASSERT_EQ(mixer.PlaySample(data.data(), data.data() + 4, 1, 0, 0), 0);
    ASSERT_EQ(mixer.SetRate(16384, 1), 1);
    ASSERT_EQ(mixer.PlaySample(flat.data(), flat.data() + 4, 1, 1, 0), 1);
    // Channel 0 is halved by volume and resampled: 500, 750, … 2000, then 1000 at the end. Channel
    // 1 plays at the output rate, adding 100 to the first four values only.
    EXPECT_EQ(render(8), (Samples{600, 850, 1100, 1350, 1500, 1750, 2000, 1000}));
}

TEST_F(MixerTest, EndlessSoundLoopsFromTheLoopStartUntilStopped) {
    start(44100, 0, 44100);
    CChannelPCM::SetFadingValue(0);
    const Samples data = {1, 2, 3};
    Journal journal;
    registerCallbacks(mixer, 2, &journal, true);
    ASSERT_EQ(mixer.PlaySample(data.data(), data.data() + 3, 0, 2, 1), 2);
    // A repeat count of 0 plays endlessly. After the first pass, playback restarts at offset 1
    // (the loop start), so 1, 2, 3 is followed by 2, 3 pairs. The end callback fires after each
    // pass, three times in eight frames, always with repeatsLeft -1.
    EXPECT_EQ(render(8), (Samples{1, 2, 3, 2, 3, 2, 3, 2}));
    EXPECT_EQ(journal.endRepeats, (std::vector<int32_t>{-1, -1, -1}));
    ASSERT_EQ(mixer.PushCommand(2, mixer::kCommandStop), 1);
    // With no fade length, the stop silences the very next block and raises the stop callback
    // once.
    EXPECT_EQ(render(4), constant(4, 0));
    EXPECT_EQ(journal.stopped, std::vector<int32_t>{2});
    EXPECT_EQ(mixer.usedMask.load(), 0u);
}

TEST_F(MixerTest, RepeatCountPlaysThatManyTimesThenStops) {
    start(44100, 0, 44100);
    const Samples data = {1, 2};
    Journal journal;
    registerCallbacks(mixer, 0, &journal, false);
    ASSERT_EQ(mixer.PlaySample(data.data(), data.data() + 2, 3, 0, 0), 0);
    // Three passes of two samples fill six frames; the channel then stops and reports its stop.
    EXPECT_EQ(render(8), (Samples{1, 2, 1, 2, 1, 2, 0, 0}));
    EXPECT_EQ(journal.stopped, std::vector<int32_t>{0});
}

TEST_F(MixerTest, EndCallbackSwitchesToNewDataOrStops) {
    start(44100, 0, 44100);
    const Samples first = {1, 2, 3};
    Samples second = {7, 8};
    Journal journal;
    journal.feed = {&second, nullptr};
    registerCallbacks(mixer, 4, &journal, true);
    ASSERT_EQ(mixer.PlaySample(first.data(), first.data() + 3, 1, 4, 0), 4);
    // The end of the first data switches to {7, 8}. The next end gets a null feed entry, returns
    // 0, and the channel stops. Both end calls see repeatsLeft 0.
    EXPECT_EQ(render(8), (Samples{1, 2, 3, 7, 8, 0, 0, 0}));
    EXPECT_EQ(journal.endRepeats, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(journal.stopped, std::vector<int32_t>{4});
    EXPECT_EQ(mixer.usedMask.load(), 0u);
}

// The stop and pause fades of one channel, cut into blocks of any size.
class MixerFade : public MixerTest, public ::testing::WithParamInterface<int32_t> {};

// Fading 300 gives 15 steps of 20 frames each; the level falls by a fifteenth at each step. 1500 ×
// 14/15 = 1400 for frames 0–19, down to 100 for frames 260–279, and silence from frame 280 on.
// With blocks of 50, frame 280 lies in the block starting at 250, so the stop callback shows after
// the block starting at 300.
TEST_P(MixerFade, StopFadesOverFifteenStepsThenStopsInTheNextBlock) {
    start(44100, 0, 44100);
    const int32_t block = GetParam();
    const Samples data = constant(64, 1500);
    Journal journal;
    registerCallbacks(mixer, 0, &journal, false);
    ASSERT_EQ(mixer.PlaySample(data.data(), data.data() + 64, 0, 0, 0), 0);
    EXPECT_EQ(render(10), constant(10, 1500));

    ASSERT_EQ(mixer.PushCommand(0, mixer::kCommandStop), 1);
    int32_t stoppedAt = -1;
    for (int32_t done = 0; done < 500; done += block) {
        Samples out = render(block);
        if (stoppedAt < 0 && !journal.stopped.empty())
            stoppedAt = done;
        for (int32_t i = 0; i < block; ++i) {
            int32_t at = done + i;
            ASSERT_EQ(out[i], at < 280 ? 100 * (14 - at / 20) : 0) << at;
        }
    }
    // The fade ends at value 280; the stop follows at the start of the next block.
    EXPECT_EQ(stoppedAt, (280 / block + 1) * block);
    EXPECT_EQ(journal.stopped, std::vector<int32_t>{0});
    EXPECT_EQ(mixer.usedMask.load(), 0u);
}

TEST_P(MixerFade, ResumeFadesInAndPauseKeepsThePosition) {
    start(44100, 0, 44100);
    const Samples data = constant(2000, 3000);
    ASSERT_EQ(mixer.PlaySample(data.data(), data.data() + data.size(), 1, 0, 0), 0);
    render(100);
    ASSERT_EQ(mixer.PauseAllChannels(), 1);
    // 400 frames cover the 280-frame fade in any of the block sizes.
    renderBlocks(400, GetParam());
    const int16_t *held = mixer.channels[0]->state.position;
    EXPECT_EQ(render(50), constant(50, 0));
    // While paused, renders are silent, the position does not move and the channel stays used,
    // with its paused flag set.
    EXPECT_EQ(mixer.channels[0]->state.position, held);
    EXPECT_EQ(mixer.usedMask.load(), 1u);
    EXPECT_EQ(mixer.channels[0]->paused.load(), 1);

    ASSERT_EQ(mixer.ResumeAllChannels(), 1);
    Samples out = renderBlocks(320, GetParam());
    for (int32_t i = 0; i < 320; ++i)
        ASSERT_EQ(out[i], i < 280 ? 3000 * (1 + i / 20) / 15 : 3000) << i;
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, MixerFade, ::testing::Values(400, 50, 7),
                         ::testing::PrintToStringParamName());

TEST_F(MixerTest, WithoutFadeLengthStopTakesEffectInTheNextBlock) {
    start(44100, 0, 44100);
    CChannelPCM::SetFadingValue(0);
    const Samples data = constant(64, 1500);
    Journal journal;
    registerCallbacks(mixer, 3, &journal, false);
    ASSERT_EQ(mixer.PlaySample(data.data(), data.data() + 64, 0, 3, 0), 3);
    render(10);
    ASSERT_EQ(mixer.PushCommand(3, mixer::kCommandStop), 1);
    // Without a fade length, the block right after the stop is already silent and the stop is
    // reported.
    EXPECT_EQ(render(10), constant(10, 0));
    EXPECT_EQ(journal.stopped, std::vector<int32_t>{3});
}

// The fading channel renders after the other one (lower index) and so mixes into a block that
// already holds the other channel's values, over more than one local chunk.
TEST_F(MixerTest, PausingOneChannelLeavesTheOthersLevel) {
    start(44100, 0, 44100);
    const Samples loud = constant(64, 1000);
    const Samples quiet = constant(64, 750);
    ASSERT_EQ(mixer.PlaySample(quiet.data(), quiet.data() + 64, 0, 0, 0), 0);
    ASSERT_EQ(mixer.PlaySample(loud.data(), loud.data() + 64, 0, 1, 0), 1);
    EXPECT_EQ(render(10), constant(10, 1750));
    ASSERT_EQ(mixer.PushCommand(0, mixer::kCommandPause), 1);
    // Only channel 0 fades: 750 × gain / 15 = 50 × gain over the steady 1000 of channel 1. After
    // the fade, channel 1 plays on alone.
    Samples out = render(1200);
    for (int32_t i = 0; i < 1200; ++i) {
        int32_t gain = i < 280 ? 14 - i / 20 : 0;
        ASSERT_EQ(out[i], 1000 + 50 * gain) << i;
    }
    EXPECT_EQ(render(100), constant(100, 1000));
}

// seen is a copy of the record from the first call only; give beyond the frames asked for still
// writes no more than that count.
struct Generated {
    tovSoundFillRecord seen{};
    int32_t calls = 0;
    int32_t give = -1; // frames produced per call; -1: all asked for
    bool endAtOnce = false;
};

int32_t generate(void *system, void *user) {
    auto *record = static_cast<tovSoundFillRecord *>(system);
    auto *g = static_cast<Generated *>(user);
    if (g->calls++ == 0)
        g->seen = *record;
    if (g->endAtOnce) {
        record->endOfSample = 1;
        return 0;
    }
    int32_t frames = g->give < 0 ? record->count : g->give;
    int32_t values = std::min(frames, record->count) * (record->stereo ? 2 : 1);
    for (int32_t i = 0; i < values; ++i)
        record->target[i] = static_cast<int16_t>(record->stereo ? (i % 2 ? -200 : 200) : 300);
    return frames;
}

TEST_F(MixerTest, MonoGeneratorFillsTheBlockThroughItsRecord) {
    start(44100, 0, 44100);
    const Samples data = constant(10, 5);
    Generated g;
    ASSERT_EQ(mixer.PushCommand(6, mixer::kCommandMonoGenerator,
                                reinterpret_cast<uintptr_t>(&generate),
                                reinterpret_cast<uintptr_t>(&g)),
              1);
    ASSERT_EQ(mixer.PlaySample(data.data(), data.data() + 10, 1, 6, 0), 6);
    // The generator fills all 16 frames although the data holds only 10. Its first record shows
    // channel 6, 16 frames asked, mix 0, the data start as position and 10 samples left.
    EXPECT_EQ(render(16), constant(16, 300));
    EXPECT_EQ(g.seen.channel, 6);
    EXPECT_EQ(g.seen.count, 16);
    EXPECT_EQ(g.seen.mix, 0);
    EXPECT_EQ(g.seen.position, data.data());
    EXPECT_EQ(g.seen.samplesLeft, 10);
    EXPECT_EQ(g.seen.stereo, 0);
}

// Whatever a generator returns, the block holds its share and the audio side moves on.
TEST_F(MixerTest, GeneratorResultsAreKeptWithinTheBlock) {
    const struct {
        const char *name;
        int32_t give;
        bool endAtOnce;
        int16_t level;
    } cases[] = {{"nothing", 0, false, 0}, {"ends at once forever", 0, true, 0}};
    start(44100, 0, 44100);
    const Samples data = constant(10, 5);
    Journal journal;
    journal.keepGoing = 1; // the end callback always asks for more
    registerCallbacks(mixer, 0, &journal, true);
    for (const auto &c : cases) {
        Generated g;
        g.give = c.give;
        g.endAtOnce = c.endAtOnce;
        ASSERT_EQ(mixer.PushCommand(0, mixer::kCommandMonoGenerator,
                                    reinterpret_cast<uintptr_t>(&generate),
                                    reinterpret_cast<uintptr_t>(&g)),
                  1);
        ASSERT_EQ(mixer.PlaySample(data.data(), data.data() + 10, 0, 0, 0), 0);
        // 40 values for a 32-frame block: the last 8 must keep their fill, so nothing is written
        // past the block.
        std::vector<int16_t> out(40, 0x5A5A);
        mixer.ProcessCommands();
        mixer.GenerateAudio(out.data(), 32);
        EXPECT_EQ(prefix(out, 32), constant(32, c.level)) << c.name;
        EXPECT_EQ(Samples(out.begin() + 32, out.end()), constant(8, 0x5A5A)) << c.name;
        ASSERT_EQ(mixer.PushCommand(0, mixer::kCommandStop), 1);
        // Stop with no fade and render once, so the channel is free before the next case installs
        // its generator; the default fade is then restored.
        CChannelPCM::SetFadingValue(0);
        render(1);
        CChannelPCM::SetFadingValue(300);
    }
}

TEST_F(MixerTest, StereoOutputDuplicatesMonoChannelsAndTakesStereoGenerators) {
    start(44100, 1, 44100);
    ASSERT_TRUE(mixer.isStereo());
    const Samples data = {100, -100, 32700, 7};
    Generated g;
    ASSERT_EQ(mixer.PushCommand(1, mixer::kCommandMonoGenerator,
                                reinterpret_cast<uintptr_t>(&generate),
                                reinterpret_cast<uintptr_t>(&g)),
              1);
    ASSERT_EQ(mixer.PushCommand(1, mixer::kCommandStereoGenerator,
                                reinterpret_cast<uintptr_t>(&generate),
                                reinterpret_cast<uintptr_t>(&g)),
              1);

    // A mono channel alone: the same samples on both sides.
    ASSERT_EQ(mixer.PlaySample(data.data(), data.data() + 4, 1, 0, 0), 0);
    // Each mono sample is written to both sides of its frame.
    EXPECT_EQ(render(4), (Samples{100, 100, -100, -100, 32700, 32700, 7, 7}));

    // Beside a stereo generator: added to both sides, with saturation.
    ASSERT_EQ(mixer.PlaySample(data.data(), data.data() + 4, 1, 0, 0), 0);
    ASSERT_EQ(mixer.PlaySample(data.data(), data.data() + 4, 1, 1, 0), 1);
    // The generator's 200 and -200 are added to each side: 100 + 200 = 300 and 100 - 200 = -100.
    // 32700 + 200 clamps to 32767, and 7 - 200 = -193.
    EXPECT_EQ(render(4), (Samples{300, -100, 100, -300, 32767, 32500, 207, -193}));
    // The first generator call reports a stereo record asking for 4 frames.
    EXPECT_EQ(g.seen.stereo, 1);
    EXPECT_EQ(g.seen.count, 4);
}

} // namespace
} // namespace tov::testing
