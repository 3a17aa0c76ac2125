// The recorder with its capture thread running beside the game thread's starts and stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "config/config.h"
#include "host/audio/input.h"
#include "host/audio/session.h"
#include "sound/sound.h"
#include "soundrecord/soundrecord.h"
#include "unit/platform/ext_runtime.h"

namespace {

namespace mic = tov::host::audio::headless_input;
namespace session = tov::host::audio::session;

// Counts every block handed to onBlock across all rounds. Each round compares it with the value
// read just before that round's start. It is atomic because the test thread reads it while the
// capture thread's deliveries are running.
std::atomic<int32_t> g_blocks{0};
// Blocks that fail the shape check in onBlock. This must still be zero once every round is over.
std::atomic<int32_t> g_badBlocks{0};

// A block counts as bad when its status is non-zero, its samples pointer is null, or its count
// falls outside 1..1024; a count of 0 or 1025 is bad, 1024 is not. Every block, bad or not, also
// bumps g_blocks, and the callback always returns 0.
int32_t onBlock(void *data, void *) {
    auto *block = static_cast<tovSoundRecordBlock *>(data);
    if (block->status != 0 || !block->samples || block->count <= 0 || block->count > 1024)
        g_badBlocks.fetch_add(1);
    g_blocks.fetch_add(1);
    return 0;
}

// Resets the session and the headless input and marks input available before Config and the
// runtime start. TearDown undoes these in reverse order.
class SoundRecordThreads : public tovtest::ExtRuntime {
  protected:
    void SetUp() override {
        session::reset();
        mic::reset();
        // Set before ExtRuntime::SetUp runs, so the runtime starts with input already reported
        // available.
        session::state().inputAvailable = 1;
        ASSERT_EQ(tovConfigInit(), 0);
        ExtRuntime::SetUp();
    }
    void TearDown() override {
        ExtRuntime::TearDown();
        tovConfigTerminate();
        mic::reset();
        session::reset();
        // Cleared so that a wish for audio input left by the recorder doesn't carry into the next
        // test.
        g_tovSoundGlobals.audioInputWanted.store(0);
    }
};

TEST_F(SoundRecordThreads, StartsAndStopsWhileTheInputDelivers) {
    // The extension must be fetched before its wrapped start and stop functions are called.
    ASSERT_EQ(tovExtGet("tovSoundRecord", nullptr, 0), TOV_RESULT_SUCCESS);
    std::atomic<bool> done{false};
    // Keeps the headless input delivering for the whole test. When a call delivers nothing
    // (returns 0), the thread yields rather than spinning.
    std::thread capture([&] {
        while (!done.load())
            if (mic::deliver() == 0)
                std::this_thread::yield();
    });
    // Odd rounds set volume 128 and even rounds 256, and rounds 0, 3, 6 and so on ask for stereo,
    // so each start meets a different mix of settings.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(tovSoundRecordSetInt(TOV_SOUNDRECORD_PROP_VOLUME, round % 2 ? 128 : 256), 0);
        ASSERT_EQ(tovSoundRecordSetInt(TOV_SOUNDRECORD_PROP_STEREO, round % 3 == 0), 0);
        const int32_t before = g_blocks.load();
        ASSERT_EQ(tovSoundRecordStart_wrap(onBlock, nullptr), TOV_RESULT_SUCCESS);
        // Waits up to five seconds for at least one block after this round's start. The assert
        // after the stop reports the round if none came.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (g_blocks.load() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(tovSoundRecordStop_wrap(), TOV_RESULT_SUCCESS);
        ASSERT_GT(g_blocks.load(), before) << round;
        // Stopping waits for a block in progress: nothing arrives afterwards.
        const int32_t stopped = g_blocks.load();
        // The yields give the capture thread chances to deliver. Any block that reached the
        // callback after the stop would change the count.
        for (int i = 0; i < 100; ++i)
            std::this_thread::yield();
        EXPECT_EQ(g_blocks.load(), stopped) << round;
    }
    // The capture thread is stopped only after every round and joined before the bad-block count
    // is read, so no delivery races the final check.
    done.store(true);
    capture.join();
    EXPECT_EQ(g_badBlocks.load(), 0);
}

} // namespace
