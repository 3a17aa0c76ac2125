// A mixer on a scripted output: no audio device, a fake clock, and helpers that run the audio
// side by hand.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "mixer/mixer.h"
#include "timer/timer.h"

namespace tov::testing {

// The loader clock while a test runs: advanced only by the test.
inline std::atomic<uint64_t> g_fakeNs{1'000'000'000};
inline uint64_t fakeClock() {
    return g_fakeNs.load();
}
inline void advanceMs(uint64_t ms) {
    g_fakeNs.fetch_add(ms * 1'000'000);
}

// What the mixer asked of its output.
struct ScriptedOutput {
    int32_t rate = 44100;
    int32_t stereo = 0;
    int32_t starts = 0;
    int32_t stops = 0;
    int32_t volume = -1;
    int32_t ticks = 0;
    uint64_t tickAdvanceMs = 100; // the clock moves this far in each tick
    bool drainOnTick = false;     // each tick runs the audio side's commands
    CAudioMixer *mixer = nullptr;

    mixer::OutputDriver driver() {
        mixer::OutputDriver d;
        d.context = this;
        d.attach = [](void *c, CAudioMixer *m) {
            auto *self = static_cast<ScriptedOutput *>(c);
            self->mixer = m;
            return self->stereo;
        };
        d.outputRate = [](void *c) { return static_cast<ScriptedOutput *>(c)->rate; };
        d.start = [](void *c) { ++static_cast<ScriptedOutput *>(c)->starts; };
        d.stop = [](void *c) { ++static_cast<ScriptedOutput *>(c)->stops; };
        d.setVolume = [](void *c, int32_t v) { static_cast<ScriptedOutput *>(c)->volume = v; };
        d.tick = [](void *c, uint64_t) {
            auto *self = static_cast<ScriptedOutput *>(c);
            ++self->ticks;
            advanceMs(self->tickAdvanceMs);
            if (self->drainOnTick)
                self->mixer->ProcessCommands();
        };
        return d;
    }
};

class MixerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        timer::setRawClock(fakeClock);
        CChannelPCM::SetFadingValue(300);
    }
    void TearDown() override {
        mixer.Shutdown();
        timer::setRawClock(nullptr);
        CChannelPCM::SetFadingValue(300);
    }

    // Creates the channels on the scripted output, with the default rate the Sound module sets.
    void start(int32_t rate = 44100, int32_t stereo = 0, int32_t defaultRate = 11000) {
        output.rate = rate;
        output.stereo = stereo;
        ASSERT_EQ(mixer.Init(output.driver()), 1);
        ASSERT_EQ(mixer.SetDefaultRecordedRate(defaultRate), 1);
    }

    // One round of the audio side: the queued commands, then one block.
    std::vector<int16_t> render(int32_t frames) {
        std::vector<int16_t> out(static_cast<size_t>(frames) * (mixer.isStereo() ? 2 : 1), 0x5A5A);
        mixer.ProcessCommands();
        mixer.GenerateAudio(out.data(), frames);
        return out;
    }

    // Several rounds, the blocks joined.
    std::vector<int16_t> renderBlocks(int32_t frames, int32_t block) {
        std::vector<int16_t> all;
        for (int32_t done = 0; done < frames; done += block) {
            std::vector<int16_t> part = render(std::min(block, frames - done));
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }

    ScriptedOutput output;
    CAudioMixer mixer;
};

} // namespace tov::testing
