// The sound recording extension on the headless microphone: the table, properties and errors,
// blocks at full and reduced volume, the session around a recording, the loss of the input and
// the stop at termination.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "config/config.h"
#include "host/audio/input.h"
#include "host/audio/session.h"
#include "sound/sound.h"
#include "soundrecord/soundrecord.h"
#include "unit/platform/ext_runtime.h"

namespace {

namespace audio = tov::host::audio;
namespace mic = tov::host::audio::headless_input;
namespace session = tov::host::audio::session;

// A copy of one recording callback, taken so that checks can run after the callback has returned;
// nullSamples keeps whether the pointer itself was null.
struct Block {
    std::vector<int16_t> values; // count x channels values
    int32_t count;
    int32_t status;
    bool nullSamples;
    void *userData;
};

// channels must match the recording's stereo setting before it starts, because onBlock reads it to
// size each copy.
struct Received {
    int32_t channels = 1;
    std::vector<Block> blocks;
};

// Copies count × channels values, for example 1024 values for a stereo block of 512 frames, and
// returns 0 for every block.
int32_t onBlock(void *data, void *userData) {
    auto *block = static_cast<tovSoundRecordBlock *>(data);
    auto *received = static_cast<Received *>(userData);
    Block b{{}, block->count, block->status, block->samples == nullptr, userData};
    if (block->samples)
        b.values.assign(block->samples, block->samples + block->count * received->channels);
    received->blocks.push_back(std::move(b));
    return 0;
}

// Concatenates the blocks in delivery order, so a dropped or reordered value shows up as a break
// in the sequence.
std::vector<int16_t> joined(const Received &received) {
    std::vector<int16_t> all;
    for (const Block &b : received.blocks)
        all.insert(all.end(), b.values.begin(), b.values.end());
    return all;
}

class SoundRecord : public tovtest::ExtRuntime {
  protected:
    // Input is made available and unwanted before the config and the extension runtime start, so a
    // start succeeds by default. TearDown undoes the steps in reverse order.
    void SetUp() override {
        session::reset();
        mic::reset();
        session::state().inputAvailable = 1;
        g_tovSoundGlobals.audioInputWanted.store(0);
        ASSERT_EQ(tovConfigInit(), 0);
        ExtRuntime::SetUp();
    }
    void TearDown() override {
        ExtRuntime::TearDown();
        tovConfigTerminate();
        mic::reset();
        session::reset();
        g_tovSoundGlobals.audioInputWanted.store(0);
    }
    // Fills table_ with the extension's entries and fails the test if the name is not found.
    void lookUp() {
        ASSERT_EQ(tovExtGet("tovSoundRecord", table_, sizeof table_), TOV_RESULT_SUCCESS);
    }
    // Reading the error also clears it, as the second read in TableDefaultsAndPropertyErrors
    // shows.
    int32_t error() { return tovSoundRecordGetError(); }
    // Volume and stereo are set before the start, and received_ is told the channel count before
    // any block can arrive.
    void startRecording(int32_t volume, int32_t stereo) {
        lookUp();
        ASSERT_EQ(tovSoundRecordSetInt(TOV_SOUNDRECORD_PROP_VOLUME, volume), 0);
        ASSERT_EQ(tovSoundRecordSetInt(TOV_SOUNDRECORD_PROP_STEREO, stereo), 0);
        received_.channels = stereo ? 2 : 1;
        ASSERT_EQ(tovSoundRecordStart_wrap(onBlock, &received_), TOV_RESULT_SUCCESS);
    }
    // Leaves 0 if the session writes no category.
    uint32_t category() {
        uint32_t c = 0;
        session::getCategory(&c);
        return c;
    }

    tovWord table_[TOV_SOUNDRECORD_ENTRY_COUNT] = {};
    Received received_;
};

// The six entries must be these functions, in this order, compared word for word.
TEST_F(SoundRecord, TableDefaultsAndPropertyErrors) {
    lookUp();
    const tovWord expected[TOV_SOUNDRECORD_ENTRY_COUNT] = {
        reinterpret_cast<tovWord>(tovSoundRecordGetErrorString),
        reinterpret_cast<tovWord>(tovSoundRecordGetError),
        reinterpret_cast<tovWord>(tovSoundRecordGetInt),
        reinterpret_cast<tovWord>(tovSoundRecordSetInt),
        reinterpret_cast<tovWord>(tovSoundRecordStart_wrap),
        reinterpret_cast<tovWord>(tovSoundRecordStop_wrap),
    };
    EXPECT_EQ(0, std::memcmp(table_, expected, sizeof table_));
    EXPECT_EQ(tovSoundRecordGetErrorString(), nullptr);

    struct Get {
        int32_t property;
        int32_t value;
        int32_t error;
    } gets[] = {{0, 0, 0}, {1, 256, 0}, {2, 0, 0},  {3, 44100, 0},
                {4, 1, 0}, {5, -1, 1},  {-1, -1, 1}};
    for (const Get &g : gets) {
        EXPECT_EQ(tovSoundRecordGetInt(g.property), g.value) << g.property;
        EXPECT_EQ(error(), g.error) << g.property;
    }
    EXPECT_EQ(error(), 0); // read and cleared

    struct Set {
        int32_t property;
        int32_t value;
        tovResult result;
        int32_t error;
        int32_t readBack;
    } sets[] = {{1, 128, 0, 0, 128},   {2, 7, 0, 0, 1}, {2, 0, 0, 0, 0},
                {3, 8000, 0, 0, 8000}, {0, 1, 1, 1, 0}, {4, 0, 1, 1, 1}};
    for (const Set &s : sets) {
        EXPECT_EQ(tovSoundRecordSetInt(s.property, s.value), s.result) << s.property;
        EXPECT_EQ(error(), s.error) << s.property;
        EXPECT_EQ(tovSoundRecordGetInt(s.property), s.readBack) << s.property;
    }
    session::state().inputAvailable = 0;
    // Input availability is read from the session each time, not cached at start.
    EXPECT_EQ(tovSoundRecordGetInt(TOV_SOUNDRECORD_PROP_INPUT_AVAILABLE), 0);
}

TEST_F(SoundRecord, StartAndStopErrors) {
    lookUp();
    struct Step {
        const char *what;
        bool inputAvailable;
        tovResult (*call)(Received *);
        tovResult result;
        int32_t error;
        int32_t recording;
    } steps[] = {
        {"start without input", false,
         [](Received *r) { return tovSoundRecordStart_wrap(onBlock, r); }, 1, 5, 0},
        {"stop without input", false, [](Received *) { return tovSoundRecordStop_wrap(); }, 1, 5,
         0},
        {"stop while idle", true, [](Received *) { return tovSoundRecordStop_wrap(); }, 1, 14, 0},
        {"start without callback", true,
         [](Received *r) { return tovSoundRecordStart_wrap(nullptr, r); }, 1, 1, 0},
        {"start", true, [](Received *r) { return tovSoundRecordStart_wrap(onBlock, r); }, 0, 0, 1},
        {"second start", true, [](Received *r) { return tovSoundRecordStart_wrap(onBlock, r); }, 1,
         14, 1},
        {"rate while recording", true,
         [](Received *) { return static_cast<tovResult>(tovSoundRecordSetInt(3, 8000)); }, 1, 14,
         1},
        {"stop", true, [](Received *) { return tovSoundRecordStop_wrap(); }, 0, 0, 0},
    };
    for (const Step &s : steps) {
        session::state().inputAvailable = s.inputAvailable ? 1 : 0;
        EXPECT_EQ(s.call(&received_), s.result) << s.what;
        EXPECT_EQ(error(), s.error) << s.what;
        EXPECT_EQ(tovSoundRecordGetInt(TOV_SOUNDRECORD_PROP_RECORDING), s.recording) << s.what;
    }
    // The refused rate change left the rate at 44100.
    EXPECT_EQ(tovSoundRecordGetInt(TOV_SOUNDRECORD_PROP_SAMPLE_RATE), 44100);
    // The microphone never delivered, so the callback never ran.
    EXPECT_TRUE(received_.blocks.empty());
}

TEST_F(SoundRecord, FullVolumeHandsOverTheInputBuffersUnchanged) {
    for (int32_t stereo : {0, 1}) {
        received_.blocks.clear();
        startRecording(256, stereo);
        const mic::Status status = mic::status();
        ASSERT_TRUE(status.recording);
        EXPECT_EQ(status.format.rate, 44100);
        EXPECT_EQ(status.format.channels, stereo ? 2 : 1);
        EXPECT_EQ(status.format.blockFrames, 512);
        // At volume 256 each delivery of 512 frames arrives as one block of 512.
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(mic::deliver(), 512);
        ASSERT_EQ(received_.blocks.size(), 3u) << stereo;
        for (const Block &b : received_.blocks) {
            EXPECT_EQ(b.count, 512);
            EXPECT_EQ(b.status, 0);
            EXPECT_EQ(b.userData, &received_);
        }
        const std::vector<int16_t> all = joined(received_);
        // Value i equals i across all three blocks, so the input comes through whole and in order
        // in both layouts.
        for (size_t i = 0; i < all.size(); ++i)
            ASSERT_EQ(all[i], static_cast<int16_t>(i)) << stereo << " value " << i;
        ASSERT_EQ(tovSoundRecordStop_wrap(), TOV_RESULT_SUCCESS);
        // After the stop the microphone delivers nothing and no block arrives.
        EXPECT_EQ(mic::deliver(), 0);
        EXPECT_EQ(received_.blocks.size(), 3u);
    }
}

TEST_F(SoundRecord, ReducedVolumeScalesWholeFramesInPiecesOfAtMost1024Values) {
    for (int32_t stereo : {0, 1}) {
        received_.blocks.clear();
        startRecording(128, stereo);
        const int32_t blocks = 4;
        for (int i = 0; i < blocks; ++i)
            ASSERT_EQ(mic::deliver(), 512);
        const int32_t channels = stereo ? 2 : 1;
        for (const Block &b : received_.blocks) {
            EXPECT_GT(b.count, 0);
            // A stereo delivery of 512 frames is 1024 values, so every piece stays within one
            // delivery's worth.
            EXPECT_LE(b.count * channels, 1024);
            EXPECT_EQ(b.status, 0);
        }
        // One value is held back for the next block; everything before it arrives halved and
        // in order, so the channels stay in step.
        const std::vector<int16_t> all = joined(received_);
        const size_t recorded = static_cast<size_t>(blocks) * 512 * channels;
        // Up to one frame of the recorded values may still be held back, but the total is always
        // whole frames.
        ASSERT_GE(all.size(), recorded - static_cast<size_t>(channels)) << stereo;
        ASSERT_LE(all.size(), recorded) << stereo;
        EXPECT_EQ(all.size() % channels, 0u);
        for (size_t i = 0; i < all.size(); ++i)
            ASSERT_EQ(all[i], static_cast<int16_t>(i / 2)) << stereo << " value " << i;
        ASSERT_EQ(tovSoundRecordStop_wrap(), TOV_RESULT_SUCCESS);
    }
}

TEST_F(SoundRecord, ANewRecordingCarriesNothingFromTheLastOne) {
    startRecording(128, 0);
    ASSERT_EQ(mic::deliver(), 512);
    ASSERT_EQ(tovSoundRecordStop_wrap(), TOV_RESULT_SUCCESS);
    received_.blocks.clear();
    // Volume 128 is still in force from the previous recording, so one frame is held back again.
    ASSERT_EQ(tovSoundRecordStart_wrap(onBlock, &received_), TOV_RESULT_SUCCESS);
    ASSERT_EQ(mic::deliver(), 512);
    ASSERT_FALSE(received_.blocks.empty());
    EXPECT_EQ(received_.blocks.front().values.front(), 0); // the new input's first value
    // The block starts from 0, so nothing held back from the previous recording leads the new one.
    EXPECT_EQ(received_.blocks.front().count, 511);
}

TEST_F(SoundRecord, SessionIsPlayAndRecordOnlyWhileRecording) {
    lookUp();
    EXPECT_EQ(tovSoundRecordStart_wrap(onBlock, &received_), TOV_RESULT_SUCCESS);
    // While recording, the session is play-and-record and input is wanted; the stop returns both
    // to playback and closes the microphone.
    EXPECT_EQ(category(), session::kCategoryPlayAndRecord);
    EXPECT_EQ(g_tovSoundGlobals.audioInputWanted.load(), 1);
    EXPECT_EQ(tovSoundRecordStop_wrap(), TOV_RESULT_SUCCESS);
    EXPECT_EQ(category(), session::kCategorySoloAmbient);
    EXPECT_EQ(g_tovSoundGlobals.audioInputWanted.load(), 0);
    EXPECT_FALSE(mic::status().open);
}

TEST_F(SoundRecord, AFailedStartLeavesTheExtensionIdleAndTheSessionInPlayback) {
    lookUp();
    struct Case {
        const char *what;
        mic::Script script;
    } cases[] = {{"microphone refused", {mic::Signal::Counter, 440, 8000, true, false}},
                 {"device does not start", {mic::Signal::Counter, 440, 8000, false, true}}};
    for (const Case &c : cases) {
        mic::setScript(c.script);
        // A failed start returns an error result but records no error code, and it leaves the
        // session and the microphone as they were before the start.
        EXPECT_EQ(tovSoundRecordStart_wrap(onBlock, &received_), TOV_RESULT_ERROR) << c.what;
        EXPECT_EQ(error(), 0) << c.what;
        EXPECT_EQ(tovSoundRecordGetInt(TOV_SOUNDRECORD_PROP_RECORDING), 0) << c.what;
        EXPECT_EQ(category(), session::kCategorySoloAmbient) << c.what;
        EXPECT_EQ(g_tovSoundGlobals.audioInputWanted.load(), 0) << c.what;
        EXPECT_FALSE(mic::status().open) << c.what;
    }
    // Clearing the script makes the next start succeed, so the failures left nothing behind.
    mic::setScript({});
    EXPECT_EQ(tovSoundRecordStart_wrap(onBlock, &received_), TOV_RESULT_SUCCESS);
}

TEST_F(SoundRecord, LosingTheInputEndsTheRecordingWithOneStatus5Callback) {
    startRecording(256, 0);
    ASSERT_EQ(mic::deliver(), 512);
    // Initialising the session with the module's callbacks lets the route change below reach them.
    ASSERT_TRUE(session::initialize({interruptionCallback, routeChangeCallback}));
    session::raiseRouteChange(session::kRouteNoSuitableRoute);
    ui_->run([] {}); // the notice has been handled
    // Takes the pending restart with exchange so that no tick also acts on it.
    ASSERT_EQ(g_tovSoundGlobals.inputRestartPending.exchange(0), 1);
    for (int i = 0; i < 2; ++i)
        ui_->run([] { Restart_real(); });
    ASSERT_EQ(received_.blocks.size(), 2u);
    const Block &lost = received_.blocks.back();
    EXPECT_EQ(lost.status, TOV_SOUNDRECORD_STATUS_INPUT_LOST);
    EXPECT_TRUE(lost.nullSamples);
    EXPECT_EQ(lost.count, 0);
    EXPECT_EQ(tovSoundRecordGetInt(TOV_SOUNDRECORD_PROP_RECORDING), 0);
    EXPECT_FALSE(mic::status().open);
    EXPECT_EQ(mic::deliver(), 0);
    // Idle again: a new recording can start.
    EXPECT_EQ(tovSoundRecordStart_wrap(onBlock, &received_), TOV_RESULT_SUCCESS);
}

TEST_F(SoundRecord, TerminationStopsARecordingAsConfigured) {
    struct Case {
        const char *setting; // null: not set
        bool immediate;
    } cases[] = {{nullptr, false}, {"0", false}, {"1", true}};
    for (const Case &c : cases) {
        restart();
        mic::reset();
        if (c.setting) {
            ASSERT_EQ(tovConfigSetString("TOV", "IOSSoundStopRecordingSynchronously", c.setting, 1),
                      0);
        }
        startRecording(256, 0);
        // Terminating in the middle of a recording must stop the microphone exactly once, close it
        // and drop the input request.
        tovExtTerminate();
        const mic::Status status = mic::status();
        EXPECT_FALSE(status.open) << c.setting;
        EXPECT_EQ(status.stops, 1) << c.setting;
        EXPECT_EQ(status.lastStopImmediate, c.immediate) << c.setting;
        EXPECT_EQ(g_tovSoundGlobals.audioInputWanted.load(), 0);
        startRegistry();
    }
}

} // namespace
