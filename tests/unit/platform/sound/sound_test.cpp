// The Sound module on the headless output: the API's answers and errors, the output's start
// and stop, the silent catch-up, the session settings, interruptions and the background-audio
// extension.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "config/config.h"
#include "host/audio/audio.h"
#include "host/audio/session.h"
#include "shell/shell.h"
#include "sound/sound.h"
#include "timer/timer.h"
#include "unit/core/thread/runtime_fixture.h"

namespace {

namespace audio = tov::host::audio;
namespace session = tov::host::audio::session;

// Code and priority as held in the sound device's error slot; the defaulted equality lets
// EXPECT_EQ compare both at once, and {0, 0} means nothing was recorded.
struct ErrorPair {
    int32_t code;
    int32_t priority;
    bool operator==(const ErrorPair &) const = default;
};

// Reads the calling thread's sound error slot and then clears it, so each check sees only the
// error raised since the previous call.
ErrorPair takeError() {
    tovDeviceTLSRecord *record = tovDeviceGetTLSRecord();
    tovErrorSlot &slot = record->errors[TOV_DEVICE_ID_SOUND];
    ErrorPair pair{slot.code, slot.priority};
    slot = {};
    return pair;
}

// A constant signal makes the mixed output predictable, for example two channels of 700 summing to
// 1400.
std::vector<int16_t> constantSamples(int32_t count, int16_t value) {
    return std::vector<int16_t>(static_cast<size_t>(count), value);
}

class SoundTest : public tovtest::CoreRuntime {
  protected:
    // Resets the audio session and the headless output's counters before the config starts, so
    // counts and session state seen in a test come only from that test; the UI thread is created
    // last so that interruption and route-change notices have a thread to run on.
    void SetUp() override {
        CoreRuntime::SetUp();
        session::reset();
        audio::headless::resetCounts();
        ASSERT_EQ(tovConfigInit(), 0);
        ui_ = std::make_unique<tovtest::UiThread>();
    }
    // Terminates the module while the UI thread is still running, then clears the config and the
    // background flag that SessionCategory sets, so the next test starts from the defaults.
    void TearDown() override {
        tovDeviceTerminate(TOV_MODULE_SOUND);
        ui_->stop();
        tovConfigTerminate();
        g_tovIPhoneGlobals.audioBackground = 0;
        session::reset();
        CoreRuntime::TearDown();
    }
    // Must run before startSound for the value to reach startup, as PropertiesAfterStart does with
    // the default volume.
    void setting(const char *key, const char *value) {
        ASSERT_EQ(tovConfigSetString("TOV", key, value, 1), 0);
    }
    // Discards any error left by the start so each test begins with an empty slot.
    void startSound() {
        ASSERT_EQ(tovDeviceInit(TOV_MODULE_SOUND), TOV_RESULT_SUCCESS);
        takeError();
    }
    // The output opens lazily on the first play and closes at volume zero, so null here means the
    // output is stopped.
    audio::Stream *soundStream() {
        auto streams = audio::headless::streams();
        return streams.empty() ? nullptr : streams.front().stream;
    }
    // Runs a UI-thread notice and waits until it has been handled.
    void interruption(int32_t state) {
        session::raiseInterruption(state);
        ui_->run([] {});
    }

    // Owned here so TearDown can stop it after the module has terminated.
    std::unique_ptr<tovtest::UiThread> ui_;
};

// Before the module starts, play, set, free-channel and channel reads return their failure values
// but leave the slot empty; only tovSoundGetInt records an error, {5, 1}, and properties 3 and 5
// still answer 0 rather than -1.
TEST_F(SoundTest, NotStartedEntriesFailWithoutErrorsExceptGetInt) {
    const int16_t samples[4] = {};
    EXPECT_EQ(tovSoundChannelPlay(0, samples, 4, 1, 0), TOV_RESULT_ERROR);
    EXPECT_EQ(tovSoundSetInt(0, 10), TOV_RESULT_ERROR);
    EXPECT_EQ(tovSoundGetFreeChannel(), -1);
    EXPECT_EQ(tovSoundChannelGetInt(0, 1), -1);
    EXPECT_EQ(takeError(), (ErrorPair{0, 0}));
    struct Case {
        int32_t property;
        int32_t expected;
    } cases[] = {{0, -1}, {3, 0}, {5, 0}, {7, -1}};
    for (const Case &c : cases) {
        EXPECT_EQ(tovSoundGetInt(c.property), c.expected) << c.property;
        EXPECT_EQ(takeError(), (ErrorPair{5, 1})) << c.property;
    }
}

// The configured default volume of 200 shows up as both property 0 and property 6; property 8 is
// unknown, so it gives -1 and leaves {1, 1}.
TEST_F(SoundTest, PropertiesAfterStart) {
    setting("SoundVolDefault", "200");
    startSound();
    EXPECT_EQ(tovSoundGetInt(0), 200);
    EXPECT_EQ(tovSoundGetInt(1), 44100);
    EXPECT_EQ(tovSoundGetInt(2), 11000);
    EXPECT_EQ(tovSoundGetInt(3), 24);
    EXPECT_EQ(static_cast<uint32_t>(tovSoundGetInt(4)), 0xFF000000u);
    EXPECT_EQ(tovSoundGetInt(5), 1);
    EXPECT_EQ(tovSoundGetInt(6), 200);
    EXPECT_EQ(tovSoundGetInt(7), 0);
    EXPECT_EQ(tovSoundGetInt(8), -1);
    EXPECT_EQ(takeError(), (ErrorPair{1, 1}));

    struct Case {
        int32_t property;
        int32_t value;
        tovResult result;
    } sets[] = {{1, 8000, 1}, {3, 1, 1}, {2, 262145, 1}, {2, 0, 1}, {2, -5, 1}, {2, 22050, 0}};
    for (const Case &c : sets) {
        EXPECT_EQ(tovSoundSetInt(c.property, c.value), c.result) << c.property << " " << c.value;
        EXPECT_EQ(takeError(), (c.result ? ErrorPair{1, 1} : ErrorPair{0, 0}));
    }
    EXPECT_EQ(tovSoundGetInt(2), 22050);
    // An over-large master volume is clamped to 256 instead of being refused, so the call returns
    // 0 and no error is recorded.
    EXPECT_EQ(tovSoundSetInt(0, 999), 0);
    EXPECT_EQ(tovSoundGetInt(0), 256);
}

TEST_F(SoundTest, ArgumentErrors) {
    startSound();
    const int16_t samples[8] = {};
    // Static so that the captureless lambdas in the table can use it; they must stay captureless
    // to convert to the plain function pointer in Case::call.
    static int32_t (*const callback)(void *, void *) = [](void *, void *) { return 0; };
    struct Case {
        const char *what;
        tovResult result;
        ErrorPair error;
        tovResult (*call)(const int16_t *);
    } cases[] = {
        {"channel 24",
         1,
         {1, 2},
         [](const int16_t *s) { return tovSoundChannelPlay(24, s, 8, 1, 0); }},
        {"channel -1",
         1,
         {1, 2},
         [](const int16_t *s) { return tovSoundChannelPlay(-1, s, 8, 1, 0); }},
        {"no samples",
         1,
         {1, 1},
         [](const int16_t *s) { return tovSoundChannelPlay(0, s, 0, 1, 0); }},
        {"null samples",
         1,
         {1, 1},
         [](const int16_t *) { return tovSoundChannelPlay(0, nullptr, 8, 1, 0); }},
        {"loop past the end",
         1,
         {1, 1},
         [](const int16_t *s) { return tovSoundChannelPlay(0, s, 8, 0, 8); }},
        {"negative loop",
         1,
         {1, 1},
         [](const int16_t *s) { return tovSoundChannelPlay(0, s, 8, 0, -1); }},
        {"stop channel 24", 1, {1, 2}, [](const int16_t *) { return tovSoundChannelStop(24); }},
        {"register null",
         1,
         {1, 2},
         [](const int16_t *) { return tovSoundChannelRegister(0, 0, nullptr, nullptr); }},
        {"register id 4",
         1,
         {1, 1},
         [](const int16_t *) { return tovSoundChannelRegister(0, 4, callback, nullptr); }},
        {"unregister id 4",
         1,
         {1, 2},
         [](const int16_t *) { return tovSoundChannelUnRegister(0, 4); }},
        {"unregister id -2",
         1,
         {1, 2},
         [](const int16_t *) { return tovSoundChannelUnRegister(0, -2); }},
        {"stereo before mono",
         0,
         {0, 0},
         [](const int16_t *) { return tovSoundChannelRegister(0, 3, callback, nullptr); }},
        {"unregister all",
         0,
         {0, 0},
         [](const int16_t *) { return tovSoundChannelUnRegister(-1, 77); }},
        {"set property 4",
         1,
         {1, 1},
         [](const int16_t *) { return tovSoundChannelSetInt(0, 4, 1); }},
    };
    // An out-of-range channel, a null callback or a bad unregister id records priority 2, while
    // bad sample arguments record priority 1.
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(samples), c.result) << c.what;
        EXPECT_EQ(takeError(), c.error) << c.what;
    }
    // Channel property 6 does not exist, so the read gives -1 and {1, 1}.
    EXPECT_EQ(tovSoundChannelGetInt(0, 6), -1);
    EXPECT_EQ(takeError(), (ErrorPair{1, 1}));
    // The stereo generator registered before a mono one was not kept.
    EXPECT_EQ(g_tovSoundGlobals.mixer->stereoGeneratorRegistered, nullptr);
}

// A single play accepts any loop start from 0 up, even far past the end. A negative one is
// refused, and repeating or endless plays refuse a loop start equal to the sample count.
TEST_F(SoundTest, AOneShotPlayIgnoresItsLoopStart) {
    startSound();
    const std::vector<int16_t> samples = constantSamples(256, 700);
    struct Case {
        const char *what;
        int32_t repeat, loopFrom;
        tovResult result;
    } cases[] = {
        {"once, loop at the end", 1, 256, 0},
        {"once, loop far past the end", 1, INT32_MAX, 0},
        {"once, negative loop", 1, -1, 1},
        {"twice, loop at the end", 2, 256, 1},
        {"endless, loop at the end", 0, 256, 1},
    };
    int32_t channel = 0;
    for (const Case &c : cases) {
        // Sets each channel to the output rate of 44100, so one sample fills one output frame and
        // 256 samples cover exactly frames 0 to 255.
        ASSERT_EQ(tovSoundChannelSetInt(channel, 1, 44100), 0);
        EXPECT_EQ(tovSoundChannelPlay(channel, samples.data(), 256, c.repeat, c.loopFrom),
                  c.result)
            << c.what;
        EXPECT_EQ(takeError(), (c.result ? ErrorPair{1, 1} : ErrorPair{0, 0})) << c.what;
        // The channel moves on only after an accepted play, so the two accepted sounds land on
        // channels 0 and 1 and a refused play retries the same channel.
        channel += c.result == 0 ? 1 : 0;
    }
    // The two accepted sounds play once, side by side, and their channels come free.
    audio::Stream *stream = soundStream();
    ASSERT_NE(stream, nullptr);
    // Frames 0 to 255 carry both sounds summed (700 + 700 = 1400). Frames 256 to 511 are silent
    // because both one-shot sounds have ended.
    ASSERT_EQ(audio::headless::pull(stream, 512), 512);
    const std::vector<int16_t> pcm = audio::headless::recorded(stream);
    EXPECT_EQ(pcm[0], 1400);
    EXPECT_EQ(pcm[255], 1400);
    EXPECT_EQ(pcm[256], 0);
    EXPECT_EQ(pcm[511], 0);
    // Property 4 reads 0 once a channel's sound has finished.
    EXPECT_EQ(tovSoundChannelGetInt(0, 4), 0);
    EXPECT_EQ(tovSoundChannelGetInt(1, 4), 0);
}

// Property 0 is a rate factor in which 65536 gives the module's 11000 Hz and 2 × 65536 gives
// 22000. A direct rate of 500000 clamps to 262144, property 2 keeps -42 unchanged, and property 3
// clamps 400 to 256.
TEST_F(SoundTest, ChannelProperties) {
    startSound();
    EXPECT_EQ(tovSoundChannelSetInt(3, 0, 65536), 0);
    EXPECT_EQ(tovSoundChannelGetInt(3, 1), 11000);
    EXPECT_EQ(tovSoundChannelGetInt(3, 0), 65536);
    EXPECT_EQ(tovSoundChannelSetInt(3, 0, 2 * 65536), 0);
    EXPECT_EQ(tovSoundChannelGetInt(3, 1), 22000);
    EXPECT_EQ(tovSoundChannelSetInt(3, 1, 500000), 0);
    EXPECT_EQ(tovSoundChannelGetInt(3, 1), 262144);
    EXPECT_EQ(tovSoundChannelSetInt(3, 2, -42), 0);
    EXPECT_EQ(tovSoundChannelGetInt(3, 2), -42);
    EXPECT_EQ(tovSoundChannelSetInt(3, 3, 400), 0);
    EXPECT_EQ(tovSoundChannelGetInt(3, 3), 256);
    EXPECT_EQ(tovSoundChannelGetInt(3, 4), 0);
    EXPECT_EQ(tovSoundChannelGetInt(3, 5), 0);
}

TEST_F(SoundTest, FirstPlayStartsTheOutputAndItPlaysTheSound) {
    startSound();
    // Starting the module opens no stream; only the first play does.
    EXPECT_TRUE(audio::headless::streams().empty());
    std::vector<int16_t> samples = constantSamples(44100, 1000);
    ASSERT_EQ(tovSoundChannelSetInt(0, 1, 44100), 0);
    ASSERT_EQ(tovSoundChannelPlay(0, samples.data(), 44100, 1, 0), 0);
    audio::Stream *stream = soundStream();
    ASSERT_NE(stream, nullptr);
    // The stream runs at 44100 Hz in blocks of 512 frames.
    EXPECT_EQ(audio::headless::streams().front().format.rate, 44100);
    EXPECT_EQ(audio::headless::streams().front().format.blockFrames, 512);
    ASSERT_EQ(audio::headless::pull(stream, 512), 512);
    std::vector<int16_t> pcm = audio::headless::recorded(stream);
    ASSERT_EQ(pcm.size(), 512u);
    EXPECT_EQ(pcm[100], 1000);
    // The 44100-sample sound lasts far longer than the 512 frames pulled, so the channel still
    // reads as playing.
    EXPECT_EQ(tovSoundChannelGetInt(0, 4), 1);
}

TEST_F(SoundTest, MasterVolumeZeroStopsTheOutputAndBackRestartsIt) {
    startSound();
    std::vector<int16_t> samples = constantSamples(1000, 10);
    // A repeat count of 0 plays endlessly, which keeps the channel in use across the volume
    // changes below.
    ASSERT_EQ(tovSoundChannelPlay(0, samples.data(), 1000, 0, 0), 0);
    ASSERT_EQ(audio::headless::streams().size(), 1u);
    // Master volume 0 closes the stream, and a nonzero volume reopens it while a channel is still
    // in use.
    ASSERT_EQ(tovSoundSetInt(0, 0), 0);
    EXPECT_TRUE(audio::headless::streams().empty());
    ASSERT_EQ(tovSoundSetInt(0, 128), 0);
    EXPECT_EQ(audio::headless::streams().size(), 1u);
}

TEST_F(SoundTest, SilentOutputAdvancesTheSoundInTheTick) {
    // Static so the captureless callback can count into it, and reset because the static outlives
    // the test.
    static int32_t stops = 0;
    stops = 0;
    setting("SoundVolDefault", "0");
    startSound();
    // Registers callback id 2 on channel 0; the test expects it to run exactly once, when the
    // sound ends.
    tovSoundChannelRegister(
        0, 2, [](void *, void *) { return ++stops, 0; }, nullptr);
    // 0.2 s at 11000 Hz.
    std::vector<int16_t> samples = constantSamples(2200, 10);
    ASSERT_EQ(tovSoundChannelPlay(0, samples.data(), 2200, 1, 0), 0);
    // At volume 0 no stream is open, so only tovSoundTick can move the sound forward.
    EXPECT_TRUE(audio::headless::streams().empty());
    const uint64_t start = 1'000'000;
    // Pins the catch-up time so the elapsed times below are known exactly.
    g_tovSoundGlobals.lastCatchUp.store(static_cast<int64_t>(start));
    tovSoundTick(start + 10); // under 20 ms: only the tick's own 50 frames
    // A 10 ms step leaves the catch-up time unchanged.
    EXPECT_EQ(g_tovSoundGlobals.lastCatchUp.load(), static_cast<int64_t>(start));
    uint64_t now = start;
    // Ten 100 ms steps cover a full second, well past the 0.2 s sound, and the loop stops early
    // once channel 0 goes idle.
    for (int32_t i = 0; i < 10 && tovSoundChannelGetInt(0, 4); ++i) {
        now += 100;
        tovSoundTick(now);
    }
    EXPECT_EQ(tovSoundChannelGetInt(0, 4), 0);
    EXPECT_EQ(stops, 1);
    // Nothing in use: the catch-up time stays.
    const int64_t last = g_tovSoundGlobals.lastCatchUp.load();
    // With no channel in use, even a 500 ms step does not move the catch-up time and does not open
    // a stream.
    tovSoundTick(now + 500);
    EXPECT_EQ(g_tovSoundGlobals.lastCatchUp.load(), last);
    EXPECT_TRUE(audio::headless::streams().empty());
}

TEST_F(SoundTest, SuspendStopsTheOutputUnlessBackgroundAudioIsAllowed) {
    // Each pass restarts the module, so the background setting is read again at startSound.
    for (const char *allow : {"0", "1"}) {
        setting("AudioAllowBackground", allow);
        startSound();
        std::vector<int16_t> samples = constantSamples(1000, 10);
        ASSERT_EQ(tovSoundChannelPlay(0, samples.data(), 1000, 0, 0), 0);
        tovSoundSuspend();
        // Suspending closes the stream only when background audio is not allowed, while resuming
        // leaves exactly one stream either way.
        EXPECT_EQ(audio::headless::streams().size(), allow[0] == '1' ? 1u : 0u) << allow;
        tovSoundResume();
        EXPECT_EQ(audio::headless::streams().size(), 1u) << allow;
        tovDeviceTerminate(TOV_MODULE_SOUND);
        EXPECT_TRUE(audio::headless::streams().empty());
    }
}

TEST_F(SoundTest, InterruptionPausesTheQueueAndItsEndResumesIt) {
    startSound();
    std::vector<int16_t> samples = constantSamples(44100, 500);
    ASSERT_EQ(tovSoundChannelPlay(0, samples.data(), 44100, 0, 0), 0);
    audio::Stream *stream = soundStream();
    // The start of an interruption pauses the stream in place, and a paused stream yields 0 frames
    // when pulled.
    interruption(session::kInterruptionBegan);
    EXPECT_TRUE(audio::headless::streams().front().paused);
    EXPECT_EQ(audio::headless::pull(stream, 64), 0);
    interruption(session::kInterruptionEnded);
    // The end of the interruption resumes the same stream instead of opening a new one, and it
    // renders the 500-valued sound again.
    ASSERT_EQ(soundStream(), stream);
    EXPECT_FALSE(audio::headless::streams().front().paused);
    EXPECT_EQ(audio::headless::pull(stream, 64), 64);
    EXPECT_NE(audio::headless::recorded(stream).back(), 0);
}

// A run that ends during an interruption leaves nothing behind: the next start plays, and the
// session's notices reach it.
TEST_F(SoundTest, AStartAfterAnInterruptedRunBeginsAfresh) {
    startSound();
    std::vector<int16_t> samples = constantSamples(44100, 500);
    ASSERT_EQ(tovSoundChannelPlay(0, samples.data(), 44100, 0, 0), 0);
    interruption(session::kInterruptionBegan);
    tovDeviceTerminate(TOV_MODULE_SOUND);
    // Terminating in the middle of an interruption also uninitialises the session.
    EXPECT_FALSE(session::state().initialised);

    startSound();
    ASSERT_EQ(tovSoundChannelPlay(0, samples.data(), 44100, 0, 0), 0);
    audio::Stream *stream = soundStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(audio::headless::pull(stream, 64), 64);
    // The new run's session receives interruption notices again.
    interruption(session::kInterruptionBegan);
    EXPECT_TRUE(audio::headless::streams().front().paused);
    interruption(session::kInterruptionEnded);
}

// Background mode gives media playback whatever the allow setting says. Otherwise allow "1" gives
// ambient. Play-and-record needs input both wanted and available; wanted input with no available
// input stays solo ambient.
TEST_F(SoundTest, SessionCategory) {
    struct Case {
        uint8_t background;
        const char *allow;
        uint8_t inputWanted;
        int32_t inputAvailable;
        uint32_t category;
        int32_t speaker;
    } cases[] = {
        {1, "0", 0, 0, session::kCategoryMediaPlayback, 0},
        {0, "1", 0, 0, session::kCategoryAmbient, 0},
        {0, "0", 0, 0, session::kCategorySoloAmbient, 0},
        {0, "0", 1, 0, session::kCategorySoloAmbient, 0},
        {0, "0", 1, 1, session::kCategoryPlayAndRecord, 0},
    };
    for (const Case &c : cases) {
        // Resets the session for each case so the previous category and activation do not carry
        // over.
        session::reset();
        setting("AudioAllowBackground", c.allow);
        g_tovIPhoneGlobals.audioBackground = c.background;
        startSound();
        // Both input values are set just before tovAudioSessionStart, which chooses the category.
        session::state().inputAvailable = c.inputAvailable;
        g_tovSoundGlobals.audioInputWanted.store(c.inputWanted);
        EXPECT_EQ(tovAudioSessionStart(), 0);
        EXPECT_EQ(session::state().category, c.category);
        EXPECT_TRUE(session::state().active);
        tovDeviceTerminate(TOV_MODULE_SOUND);
    }
}

TEST_F(SoundTest, SessionActivationRetriesAndFailedCategoryLeavesItInactive) {
    startSound();
    // The first three activations fail, so the start succeeds on the fourth attempt.
    session::state().failActivations = 3;
    EXPECT_EQ(tovAudioSessionStart(), 0);
    EXPECT_EQ(session::state().activations, 4);
    EXPECT_TRUE(session::state().active);

    session::reset();
    session::state().failCategory = true;
    // A category change is needed for the forced category failure to apply; with it the start
    // returns 1 and the session stays inactive.
    g_Data.mixWithOthers.store(1); // asks for another category than the current one
    EXPECT_EQ(tovAudioSessionStart(), 1);
    EXPECT_FALSE(session::state().active);
}

TEST_F(SoundTest, RouteChangeWithoutSuitableRouteRestartsTheRecorderInput) {
    static int32_t lost = 0;
    lost = 0;
    // The static counter lets the captureless hook count calls; the hook is cleared at the end so
    // no later test calls into it.
    tov::sound::environment().recordInputLost.store([] { ++lost; });
    startSound();
    tovtest::UiThread *ui = ui_.get();
    session::raiseRouteChange(1);
    // The empty UI task returns only after the route notice queued before it has been handled.
    ui->run([] {});
    // A route change for reason 1 does not ask for an input restart; only the no-suitable-route
    // reason does.
    EXPECT_EQ(g_tovSoundGlobals.inputRestartPending.load(), 0);
    session::raiseRouteChange(session::kRouteNoSuitableRoute);
    ui->run([] {});
    EXPECT_EQ(g_tovSoundGlobals.inputRestartPending.load(), 1);
    tovSoundTick(tovTimerGetMs_internal());
    // The next tick takes the pending restart and clears it.
    EXPECT_EQ(g_tovSoundGlobals.inputRestartPending.load(), 0);
    // The recorder is not running in this test, so it is not told.
    EXPECT_EQ(lost, 0);
    tov::sound::environment().recordInputLost.store(nullptr);
}

// An output that holds a pause request until the stream is closed or 200 ms have passed, and
// notes a pause that finds its stream closed.
class HoldingOutput final : public audio::OutputService {
  public:
    // Allocates one byte per stream only to get a distinct handle, and records it as open.
    audio::Stream *open(const audio::StreamFormat &, audio::Render, void *) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto *stream = reinterpret_cast<audio::Stream *>(new char(0));
        open_.push_back(stream);
        return stream;
    }
    // Only the first pause after holdPause is set is held. It signals pauseEntered and then waits
    // up to 200 ms for a close, releasing the mutex meanwhile so close can run on another thread.
    // Afterwards it checks whether its stream is still open.
    void setPaused(audio::Stream *stream, bool paused) noexcept override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (paused && holdPause) {
            holdPause = false;
            pauseEntered = true;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::milliseconds(200), [this] { return closing_; });
        }
        if (std::find(open_.begin(), open_.end(), stream) == open_.end())
            pausedAfterClose = true;
    }
    void setVolume(audio::Stream *, float) noexcept override {}
    // Expects a stream from open that has not yet been closed; it wakes any held pause before
    // removing and freeing the handle.
    void close(audio::Stream *stream) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        changed_.notify_all();
        open_.erase(std::find(open_.begin(), open_.end(), stream));
        delete reinterpret_cast<char *>(stream);
    }
    // Waits until a held pause has begun; false after five seconds.
    bool waitForPause() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return pauseEntered; });
    }

    // Set by the test thread before the pause is posted; setPaused clears it under the mutex.
    bool holdPause = false;
    bool pauseEntered = false;
    bool pausedAfterClose = false;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<audio::Stream *> open_;
    // Set by close so that a held pause stops waiting early.
    bool closing_ = false;
};

TEST_F(SoundTest, APauseOnTheUiThreadNeverUsesAQueueTheLoaderClosed) {
    HoldingOutput output;
    // Replaces the headless output for this test; the default is restored at the end, after
    // terminate.
    audio::setOutput(&output);
    startSound();
    std::vector<int16_t> samples = constantSamples(1000, 10);
    ASSERT_EQ(tovSoundChannelPlay(0, samples.data(), 1000, 0, 0), 0);
    output.holdPause = true;
    // The pause runs on the UI thread and stays held in setPaused while the test thread goes on.
    ui_->post([] { PauseSoundAndAudio(0); }); // an interruption begins
    ASSERT_TRUE(output.waitForPause());
    SND1_Stop(); // the loader stops the output meanwhile
    // Waits for the posted pause to finish. The flag stays false only if the stop's close did not
    // take the stream while the pause held it, and no later pause reached the closed stream.
    ui_->run([] {});
    EXPECT_FALSE(output.pausedAfterClose);
    interruption(session::kInterruptionEnded);
    tovDeviceTerminate(TOV_MODULE_SOUND);
    audio::setOutput(nullptr);
}

TEST_F(SoundTest, BackgroundAudioMixRestartsTheQueueOnlyWhenItChanges) {
    startSound();
    std::vector<int16_t> samples = constantSamples(1000, 10);
    ASSERT_EQ(tovSoundChannelPlay(0, samples.data(), 1000, 0, 0), 0);
    const int32_t opened = audio::headless::openCount();
    // Setting the mix to a value it already has returns 1 and does not reopen the stream.
    EXPECT_EQ(tovIOSBackgroundAudioSetMix(0), 1);
    EXPECT_EQ(audio::headless::openCount(), opened);
    // A nonzero mix reads back as 1 and reopens the stream exactly once, still leaving a single
    // stream.
    EXPECT_EQ(tovIOSBackgroundAudioSetMix(7), 1);
    EXPECT_EQ(tovIOSBackgroundAudioGetMix(), 1);
    EXPECT_EQ(audio::headless::openCount(), opened + 1);
    EXPECT_EQ(audio::headless::streams().size(), 1u);

    struct Case {
        int32_t state;
        int32_t playing;
    } states[] = {{0, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 1}, {5, 1}};
    for (const Case &c : states) {
        session::state().musicState = c.state;
        EXPECT_EQ(tovIOSBackgroundAudioIsPlaying(), c.playing) << c.state;
    }
}

} // namespace
