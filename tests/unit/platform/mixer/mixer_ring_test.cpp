// The producer side: the command ring's room rule, a sender waiting on a full ring, the
// consumer's reading of the ring, and the checks on what the game passes in.
#include <string>
#include <vector>

#include "config/config.h"
#include "mixer_fixture.h"

namespace tov::testing {
namespace {

using Samples = std::vector<int16_t>;

// Writes the two indices straight into the mixer to put the ring into a chosen state, read index
// first, without going through any push or drain.
void setIndices(CAudioMixer &mixer, int32_t read, int32_t write) {
    mixer.readIndex.store(read);
    mixer.writeIndex.store(write);
}

// Each row gives the read and write index, the word count passed to PushCommand1 and whether the
// push must be accepted. Neighbouring rows differ by one index (read 12 against 13 with write 10,
// read 3 against 4 with write 255) to pin the exact room boundary. The last row has the write
// index just behind the read index, so even a count of zero is refused.
TEST_F(MixerTest, CommandFitsOnlyWithRoomToSpare) {
    const struct {
        int32_t read, write, words;
        bool fits;
    } cases[] = {
        {0, 0, 1, true},    {0, 253, 1, true},   {0, 253, 2, false}, {3, 253, 2, true},
        {2, 253, 2, false}, {12, 10, 1, false},  {13, 10, 1, true},  {4, 255, 1, true},
        {3, 255, 1, false}, {250, 250, 5, true}, {0, 250, 5, false}, {100, 99, 0, false},
    };
    start();
    // A refused push makes the sender run the audio side while it waits; at 2000 ms per tick, one
    // tick already passes the one-second wait, so a refused row costs a single tick.
    output.tickAdvanceMs = 2000;
    for (const auto &c : cases) {
        setIndices(mixer, c.read, c.write);
        int32_t ticks = output.ticks;
        EXPECT_EQ(mixer.PushCommand1(mixer::kCommandStop, c.words, 0), c.fits ? 1 : 0)
            << c.read << " " << c.write << " " << c.words;
        // A push that finds room must not run the audio side at all, so the tick count must stay
        // where it was.
        if (c.fits) {
            EXPECT_EQ(output.ticks, ticks);
        }
    }
    // Puts the ring back to empty after the hand-set states.
    setIndices(mixer, 0, 0);
}

// Room for 127 two-word commands from an empty ring.
int32_t fill(CAudioMixer &mixer) {
    int32_t pushed = 0;
    while (mixer.PushCommand(0, mixer::kCommandStop))
        ++pushed;
    return pushed;
}

TEST_F(MixerTest, FullRingWaitsASecondThenFailsAtOnceFromThenOn) {
    start();
    // At 100 ms a tick, the sender needs 11 ticks (1100 ms) before it passes one second and gives
    // up.
    output.tickAdvanceMs = 100;
    EXPECT_EQ(fill(mixer), 127);
    EXPECT_EQ(output.ticks, 11); // the sender kept the audio side moving for over 1000 ms
    EXPECT_TRUE(mixer.ringFailed());

    // Once the ring is marked failed, a refused push returns 0 at once without ticking the audio
    // side.
    EXPECT_EQ(mixer.PushCommand(0, mixer::kCommandStop), 0);
    EXPECT_EQ(output.ticks, 11);

    // A command that finds room is still queued, and the flag stays.
    mixer.ProcessCommands();
    EXPECT_EQ(mixer.PushCommand(0, mixer::kCommandStop), 1);
    EXPECT_TRUE(mixer.ringFailed());
    // One command was queued just before, so 1 + 126 gives the same 127 as an empty ring.
    EXPECT_EQ(fill(mixer), 126); // the ring keeps one place free before the read index
    // None of the refusals after the flag was set cost a wait.
    EXPECT_EQ(output.ticks, 11);
}

TEST_F(MixerTest, SenderOnAFullRingRunsTheAudioSideUntilThereIsRoom) {
    start();
    // Each tick drains the ring while the clock stands still, so the sender gets room on its first
    // tick and never reaches the one-second limit.
    output.drainOnTick = true;
    output.tickAdvanceMs = 0;
    for (int32_t i = 0; i < 127; ++i)
        ASSERT_EQ(mixer.PushCommand(0, mixer::kCommandStop), 1);
    EXPECT_EQ(output.ticks, 0);
    EXPECT_EQ(mixer.SetVolume(99, 4), 1);
    EXPECT_EQ(output.ticks, 1);
    EXPECT_FALSE(mixer.ringFailed());
    mixer.ProcessCommands();
    // The volume only reaches the channel once the consumer processes the queued command.
    EXPECT_EQ(mixer.channels[4]->targetVolume, 99);
}

TEST_F(MixerTest, DroppedPlayLeavesItsChannelFree) {
    start();
    fill(mixer);
    ASSERT_TRUE(mixer.ringFailed());
    const Samples data(8, 1);
    // Both the any-channel request (-1) and an explicit channel are refused while the ring has
    // failed.
    EXPECT_EQ(mixer.PlaySample(data.data(), data.data() + 8, 1, -1, 0), -1);
    EXPECT_EQ(mixer.PlaySample(data.data(), data.data() + 8, 1, 3, 0), -1);
    // Neither mask keeps a reservation for a refused play, so channel 0 is still the lowest free
    // one.
    EXPECT_EQ(mixer.pendingMask.load(), 0u);
    EXPECT_EQ(mixer.usedMask.load(), 0u);
    EXPECT_EQ(mixer.GetFreeChannel(), 0);
}

TEST_F(MixerTest, CommandsAcrossTheRingsEndArriveWhole) {
    start(44100, 0, 44100);
    const Samples data = {5, 6, 7};
    // Starting at 250, the play's words run to the end of the ring, and the write index wraps to
    // exactly 0.
    setIndices(mixer, 250, 250);
    ASSERT_EQ(mixer.PlaySample(data.data(), data.data() + 3, 1, 0, 0), 0);
    EXPECT_EQ(mixer.writeIndex.load(), 0);
    // The three samples play once and then silence follows, so the wrapped command was read whole.
    EXPECT_EQ(render(4), (Samples{5, 6, 7, 0}));

    // Many rounds over the ring, each drained in turn.
    for (int32_t i = 0; i < 600; ++i) {
        // Volumes run 0..256 and channels 0..23; 600 pushes go round the ring many times.
        ASSERT_EQ(mixer.SetVolume(i % 257, i % 24), 1);
        // Draining every 37 pushes keeps the ring from filling, and checks that the last queued
        // volume landed and that the ring is empty each time.
        if (i % 37 == 0 || i == 599) {
            mixer.ProcessCommands();
            ASSERT_EQ(mixer.channels[i % 24]->targetVolume, i % 257) << i;
            ASSERT_EQ(mixer.readIndex.load(), mixer.writeIndex.load());
        }
    }
    EXPECT_FALSE(mixer.ringFailed());
}

TEST_F(MixerTest, ConsumerSkipsUnknownWordsAndResynchronisesOnTheMarker) {
    start();
    // An unknown command with words of its own, and a stop with two words it does not take.
    int32_t w = mixer.writeIndex.load();
    // Raw words are stored past the write index and published by moving the index, bypassing
    // PushCommand.
    const uintptr_t words[] = {0x130000 | 2, 0x30000 | 5, 123, mixer::kEndMarker};
    for (uintptr_t word : words)
        mixer.ring[w++] = word;
    mixer.writeIndex.store(w);
    // The two extra words are given header-like values so that the consumer, by reading them as
    // arguments, stays in step.
    ASSERT_EQ(mixer.PushCommand(1, mixer::kCommandStop, 0x30000 | 6, 55), 1);
    // Channel numbers past the channels are ignored.
    ASSERT_EQ(mixer.PushCommand(30, mixer::kCommandVolume, 1), 1);
    ASSERT_EQ(mixer.SetVolume(77, 2), 1);
    mixer.ProcessCommands();
    EXPECT_EQ(mixer.readIndex.load(), mixer.writeIndex.load());
    EXPECT_EQ(mixer.channels[1]->stopPending, 1);
    for (int32_t i = 0; i < mixer::kChannelCount; ++i)
        EXPECT_EQ(mixer.channels[i]->targetVolume, i == 2 ? 77 : 256) << i;
}

// A callback of every kind in the next test, whose address also shows which slot still holds it.
int32_t nothing(void *, void *) {
    return 0;
}

TEST_F(MixerTest, ClearCallbacksKeepsTheStereoGenerator) {
    start();
    // Each of the four kinds is registered on channel 9 with user data 1.
    for (uint32_t command : {mixer::kCommandEndCallback, mixer::kCommandMonoGenerator,
                             mixer::kCommandStereoGenerator, mixer::kCommandStopCallback})
        ASSERT_EQ(mixer.PushCommand(9, command, reinterpret_cast<uintptr_t>(&nothing), 1), 1);
    mixer.ProcessCommands();
    CChannelPCM &channel = *mixer.channels[9];
    EXPECT_TRUE(channel.endCallback && channel.monoGenerator && channel.stopCallback);
    // Queued for channel 0, yet it empties channel 9's slots, so the clear is not limited to the
    // channel it names.
    ASSERT_EQ(mixer.PushCommand(0, mixer::kCommandClearCallbacks), 1);
    mixer.ProcessCommands();
    EXPECT_EQ(channel.endCallback, nullptr);
    EXPECT_EQ(channel.monoGenerator, nullptr);
    EXPECT_EQ(channel.stopCallback, nullptr);
    EXPECT_EQ(channel.stopUserData, nullptr);
    // The stereo generator alone survives the clear.
    EXPECT_EQ(channel.stereoGenerator, &nothing);
}

TEST_F(MixerTest, BadArgumentsQueueNothing) {
    start();
    const Samples data(8, 1);
    const int16_t *s = data.data();
    const struct {
        const char *name;
        const int16_t *start, *end;
        int32_t repeat, channel, loopFrom;
    } plays[] = {
        {"channel 24", s, s + 8, 1, 24, 0},        {"channel -2", s, s + 8, 1, -2, 0},
        {"null samples", nullptr, s + 8, 1, 0, 0}, {"no samples", s, s, 1, 0, 0},
        {"end before start", s + 8, s, 1, 0, 0},   {"negative repeat", s, s + 8, -1, 0, 0},
        {"loop before start", s, s + 8, 0, 0, -1}, {"empty loop", s, s + 8, 0, 0, 8},
    };
    // Each refused play returns -1, while the refused setters below return 0.
    for (const auto &p : plays)
        EXPECT_EQ(mixer.PlaySample(p.start, p.end, p.repeat, p.channel, p.loopFrom), -1) << p.name;
    EXPECT_EQ(mixer.SetVolume(100, 24), 0);
    EXPECT_EQ(mixer.SetVolume(100, -1), 0);
    EXPECT_EQ(mixer.SetRate(22050, 24), 0);
    EXPECT_EQ(mixer.SetRate(-1, 0), 0);
    // Rates above 262144 and below 0 are refused; the edges themselves are accepted further down.
    EXPECT_EQ(mixer.SetRate(262145, 0), 0);
    EXPECT_EQ(mixer.SetDefaultRecordedRate(-1), 0);
    EXPECT_EQ(mixer.SetDefaultRecordedRate(262145), 0);
    // Refused defaults leave the starting default of 11000 in place.
    EXPECT_EQ(mixer.GetDefaultRecordedRate(), 11000);
    EXPECT_EQ(mixer.readIndex.load(), mixer.writeIndex.load());
    EXPECT_EQ(mixer.pendingMask.load() | mixer.usedMask.load(), 0u);

    // Accepted edges: the last sample as loop start, rates 0 and 262144.
    EXPECT_EQ(mixer.PlaySample(s, s + 8, 0, 23, 7), 23);
    EXPECT_EQ(mixer.SetRate(0, 0), 1);
    EXPECT_EQ(mixer.SetRate(262144, 0), 1);
    // An over-range volume is accepted and stored clamped to 256, already on the producer side
    // before any processing.
    EXPECT_EQ(mixer.SetVolume(1000, 0), 1);
    EXPECT_EQ(mixer.channels[0]->volumeAsSet, 256);
}

TEST_F(MixerTest, FreeChannelIsTheLowestUnused) {
    start();
    const Samples data(8, 1);
    // Channel 1 is taken by name, so the next two any-channel plays get 0 and then 2, filling the
    // gap first.
    EXPECT_EQ(mixer.PlaySample(data.data(), data.data() + 8, 0, 1, 0), 1);
    EXPECT_EQ(mixer.PlaySample(data.data(), data.data() + 8, 0, -1, 0), 0);
    EXPECT_EQ(mixer.PlaySample(data.data(), data.data() + 8, 0, -1, 0), 2);
    for (int32_t i = 3; i < mixer::kChannelCount; ++i)
        ASSERT_EQ(mixer.PlaySample(data.data(), data.data() + 8, 0, -1, 0), i);
    EXPECT_EQ(mixer.GetFreeChannel(), -1);
    EXPECT_EQ(mixer.PlaySample(data.data(), data.data() + 8, 0, -1, 0), -1);
    render(4);
    // After rendering, all 24 channels are still marked as used.
    EXPECT_EQ(mixer.usedMask.load(), 0xFFFFFFu);
}

TEST_F(MixerTest, DefaultRateReachesOnlyIdleChannels) {
    start();
    const Samples data(64, 1);
    ASSERT_EQ(mixer.PlaySample(data.data(), data.data() + 64, 0, 0, 0), 0);
    render(4);
    ASSERT_EQ(mixer.SetDefaultRecordedRate(22050), 1);
    // Busy channel 0 keeps its rate; idle channel 1 takes the new default without any
    // ProcessCommands.
    EXPECT_EQ(mixer.channels[0]->rate.load(), 11000);
    EXPECT_EQ(mixer.channels[1]->rate.load(), 22050);
    EXPECT_EQ(mixer.GetDefaultRecordedRate(), 22050);
}

TEST_F(MixerTest, MasterVolumeStartsAndStopsTheOutput) {
    start();
    // Subtracts the stops made during start so that only the steps' own stops are counted.
    const int32_t stopsAfterInit = output.stops;
    const struct {
        int32_t set;
        int32_t stored, driverVolume, starts, stops;
    } steps[] = {
        {300, 256, 256, 0, 0}, {256, 256, 256, 0, 0}, {0, 0, 0, 0, 1},
        {-5, 0, 0, 0, 1},      {100, 100, 100, 1, 1}, {50, 50, 50, 1, 1},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(mixer.SetMasterVolume(s.set), 1);
        EXPECT_EQ(mixer.masterVolume.load(), s.stored) << s.set;
        EXPECT_EQ(output.volume, s.driverVolume) << s.set;
        EXPECT_EQ(output.starts, s.starts) << s.set;
        EXPECT_EQ(output.stops - stopsAfterInit, s.stops) << s.set;
    }
}

TEST_F(MixerTest, SettingsGiveTheFadeLengthAndVolumeScale) {
    // The settings are written before the mixer is constructed, because the fade value is already
    // read at construction.
    ASSERT_EQ(tovConfigInit(), 0);
    ASSERT_EQ(tovConfigSetString("TOV", "SoundFadingDuration", "5000", 1), 0);
    ASSERT_EQ(tovConfigSetString("TOV", "SoundVolScale", "150", 1), 0);
    {
        CAudioMixer scaled;
        EXPECT_EQ(CChannelPCM::g_fadingValue.load(), 125);
        ASSERT_EQ(scaled.Init(output.driver()), 1);
        // A scale of 150 is stored as 100.
        EXPECT_EQ(scaled.volumeScale, 100);
        ASSERT_EQ(tovConfigSetString("TOV", "SoundVolScale", "50", 1), 0);
        ASSERT_EQ(scaled.Init(output.driver()), 1);
        scaled.SetMasterVolume(200);
        // With a scale of 50, a master volume of 200 reaches the driver halved, as 100.
        EXPECT_EQ(output.volume, 100);
        scaled.Shutdown();
    }
    tovConfigTerminate();
}

} // namespace
} // namespace tov::testing
