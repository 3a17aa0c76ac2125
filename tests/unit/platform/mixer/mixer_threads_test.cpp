// A game thread queueing commands while the audio side drains and renders on its own thread.
#include <thread>
#include <vector>

#include "mixer_fixture.h"

namespace tov::testing {
namespace {

constexpr int32_t kPlays = 3000;
constexpr int32_t kSamples = 32;

// Ends the sound at the end of its first pass.
int32_t onEnd(void *, void *) {
    return 0;
}

TEST_F(MixerTest, GameThreadAndAudioThreadShareTheRing) {
    start(44100, 0, 11025);
    output.tickAdvanceMs = 0; // a sender waits as long as the audio thread needs

    std::vector<std::vector<int16_t>> buffers(kPlays);
    std::atomic<bool> producing{true};
    std::atomic<int32_t> badOrder{0};

    std::thread audio([&] {
        std::vector<int16_t> out(64);
        uintptr_t seen[mixer::kChannelCount] = {};
        for (;;) {
            const bool last = !producing.load();
            mixer.ProcessCommands();
            mixer.GenerateAudio(out.data(), 64);
            // Registrations arrive in the order they were queued.
            for (int32_t c = 0; c < mixer::kChannelCount; ++c) {
                auto now = reinterpret_cast<uintptr_t>(mixer.channels[c]->endUserData);
                if (now < seen[c])
                    badOrder.fetch_add(1);
                seen[c] = now;
            }
            if (last)
                break;
        }
        // Every sound ends within a few blocks.
        for (int32_t round = 0; round < 100 && mixer.usedMask.load() != 0; ++round)
            mixer.GenerateAudio(out.data(), 64);
    });

    uintptr_t registered[mixer::kChannelCount] = {};
    for (int32_t i = 0; i < kPlays; ++i) {
        // The samples are written just before the play that publishes them.
        buffers[i].assign(kSamples, static_cast<int16_t>(i % 1000 + 1));
        const int32_t want = i % 2 ? -1 : i % mixer::kChannelCount;
        const int32_t channel = mixer.PlaySample(buffers[i].data(), buffers[i].data() + kSamples,
                                                 1 + i % 3, want, i % kSamples);
        if (channel >= 0) {
            registered[channel] = static_cast<uintptr_t>(i + 1);
            ASSERT_EQ(mixer.PushCommand(channel, mixer::kCommandEndCallback,
                                        reinterpret_cast<uintptr_t>(&onEnd), i + 1),
                      1);
        }
        ASSERT_EQ(mixer.SetVolume(i % 257, i % mixer::kChannelCount), 1);
        if (i % 100 == 0) {
            ASSERT_EQ(mixer.SetDefaultRecordedRate(11025 + i), 1);
            ASSERT_EQ(mixer.SetRate(22050, (i / 100) % mixer::kChannelCount), 1);
        }
    }
    producing.store(false);
    audio.join();

    EXPECT_EQ(badOrder.load(), 0);
    EXPECT_FALSE(mixer.ringFailed());
    EXPECT_EQ(mixer.readIndex.load(), mixer.writeIndex.load());
    for (int32_t c = 0; c < mixer::kChannelCount; ++c)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(mixer.channels[c]->endUserData), registered[c]) << c;
    EXPECT_EQ(mixer.pendingMask.load(), 0u);
    EXPECT_EQ(mixer.usedMask.load(), 0u);
}

} // namespace
} // namespace tov::testing
