// The Audio module: format detection, argument and state errors, and tracks from memory played
// on the headless output (repeats, stopped events, pause, seek).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "audio/audio.h"
#include "callbacks/callbacks.h"
#include "config/config.h"
#include "file/file.h"
#include "host/audio/audio.h"
#include "unit/core/thread/runtime_fixture.h"
#include "unit/long_directory.h"
#include "unit/text_files.h"

namespace {

namespace audio = tov::host::audio;

int32_t takeError() {
    tovErrorSlot &slot = tovDeviceGetTLSRecord()->errors[TOV_DEVICE_ID_AUDIO];
    const int32_t code = slot.code;
    slot = {};
    return code;
}

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> head) {
    std::vector<uint8_t> b(32, 0);
    std::copy(head.begin(), head.end(), b.begin());
    return b;
}
std::vector<uint8_t> text(const char *a, const char *at8 = nullptr) {
    std::vector<uint8_t> b(32, 0);
    std::memcpy(b.data(), a, std::strlen(a));
    if (at8)
        std::memcpy(b.data() + 8, at8, std::strlen(at8));
    return b;
}

// A mono 16-bit WAV of frames frames at rate, every sample value.
std::vector<uint8_t> wav(int32_t rate, int32_t frames, int16_t value) {
    std::vector<uint8_t> out;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    const uint32_t data = static_cast<uint32_t>(frames) * 2;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(36 + data);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16);
    put16(1);
    put16(1);
    put32(static_cast<uint32_t>(rate));
    put32(static_cast<uint32_t>(rate) * 2);
    put16(2);
    put16(16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(data);
    for (int32_t i = 0; i < frames; ++i)
        put16(static_cast<uint16_t>(value));
    return out;
}

TEST(AudioFormat, Signatures) {
    struct Case {
        const char *what;
        std::vector<uint8_t> head;
        int32_t codec;
    } cases[] = {
        {"ID3", text("ID3"), 2},
        {"MPEG frame", bytes({0xFF, 0xFB, 0x90}), 2},
        {"WAV", text("RIFF", "WAVEfmt "), 6},
        {"MIDI", text("MThd"), 1},
        {"QCP", text("RIFF", "QLCMfmt "), 5},
        {"AMR", text("#!AMR\n"), 8},
        {"SPF", text("MMMD"), 7},
        {"ADTS", bytes({0xFF, 0xF1, 0x50}), 3},
        {"ADTS, bad rate bits", bytes({0xFF, 0xF1, 0x00}), 0},
        {"ADTS, top bits set", bytes({0xFF, 0xF1, 0xD0}), 0},
        {"ADIF", text("ADIF"), 3},
        {"RIFF of another kind", text("RIFF", "AVI LIST"), 0},
        {"zeros", bytes({}), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tovAudioDetermineFileFormat(c.head.data(), 32), c.codec) << c.what;
    std::vector<uint8_t> id3 = text("ID3");
    EXPECT_EQ(tovAudioDetermineFileFormat(id3.data(), 31), 0);
}

class AudioTest : public tovtest::CoreRuntime {
  protected:
    void SetUp() override {
        CoreRuntime::SetUp();
        ASSERT_EQ(tovConfigInit(), 0);
        ASSERT_EQ(tovDeviceInit(TOV_MODULE_FILE | TOV_MODULE_AUDIO), TOV_RESULT_SUCCESS);
        stopped().clear();
        ASSERT_EQ(tovAudioRegister(TOV_AUDIO_CALLBACK_STOPPED, onStopped, nullptr), 0);
        takeError();
    }
    void TearDown() override {
        tovDeviceTerminate(TOV_MODULE_AUDIO | TOV_MODULE_FILE);
        tovConfigTerminate();
        CoreRuntime::TearDown();
    }
    static std::vector<int32_t> &stopped() {
        static std::vector<int32_t> channels;
        return channels;
    }
    static int32_t onStopped(void *data, void *) {
        stopped().push_back(*static_cast<int32_t *>(data));
        return 0;
    }
    audio::Stream *trackStream() {
        auto streams = audio::headless::streams();
        return streams.empty() ? nullptr : streams.back().stream;
    }
    // Pulls the track until it stops by itself (bounded).
    int32_t playToTheEnd(int32_t block) {
        audio::Stream *stream = trackStream();
        int32_t frames = 0;
        for (int32_t i = 0; i < 1000 && tovAudioIsPlaying(); ++i) {
            const int32_t before = static_cast<int32_t>(audio::headless::recorded(stream).size());
            audio::headless::pull(stream, block);
            const std::vector<int16_t> pcm = audio::headless::recorded(stream);
            for (size_t k = static_cast<size_t>(before); k < pcm.size(); ++k)
                frames += pcm[k] != 0 ? 1 : 0;
        }
        return frames;
    }
};

TEST_F(AudioTest, ErrorsOfPlayFromBuffer) {
    std::vector<uint8_t> zeros(32, 0);
    std::vector<uint8_t> midi = text("MThd");
    struct Case {
        const char *what;
        void *data;
        uint32_t size;
        int32_t error;
    } cases[] = {
        {"null", nullptr, 100, 1},
        {"31 bytes", zeros.data(), 31, 1},
        {"32 zeros", zeros.data(), 32, 1000},
        {"MIDI", midi.data(), 32, 1000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tovAudioPlayFromBuffer(c.data, c.size, 1), TOV_RESULT_ERROR) << c.what;
        EXPECT_EQ(takeError(), c.error) << c.what;
    }
    EXPECT_EQ(tovAudioPlay("http://example.invalid/a.mp3", 1), TOV_RESULT_ERROR);
    EXPECT_EQ(takeError(), 7);
    EXPECT_EQ(tovAudioPause(), TOV_RESULT_ERROR);
    EXPECT_EQ(takeError(), 1001);
    EXPECT_EQ(tovAudioResume(), TOV_RESULT_ERROR);
    EXPECT_EQ(takeError(), 1001);
    tov::audio::media().busy.store(1);
    std::vector<uint8_t> track = wav(8000, 800, 1000);
    EXPECT_EQ(tovAudioPlayFromBuffer(track.data(), static_cast<uint32_t>(track.size()), 1), 1);
    EXPECT_EQ(takeError(), 1001);
    tov::audio::media().busy.store(0);
}

TEST_F(AudioTest, CodecSupportFollowsTheSettings) {
    EXPECT_EQ(tovAudioIsCodecSupported(1), 0);
    ASSERT_EQ(tovConfigSetString("TOV", "WinMobAudioSupportMIDI", "257", 1), 0);
    EXPECT_EQ(tovAudioIsCodecSupported(1), 1);
    ASSERT_EQ(tovConfigSetString("TOV", "WinMobAudioSupportMP3", "256", 1), 0);
    EXPECT_EQ(tovAudioIsCodecSupported(2), 0);
    EXPECT_EQ(tovAudioIsCodecSupported(6), 1);
    EXPECT_EQ(tovAudioIsCodecSupported(0), 0);
    EXPECT_EQ(tovAudioIsCodecSupported(9), 0);
    EXPECT_EQ(takeError(), 1);
}

TEST_F(AudioTest, PropertiesAndTheirErrors) {
    EXPECT_EQ(tovAudioGetInt(3), 256);
    EXPECT_EQ(tovAudioGetInt(5), 16);
    EXPECT_EQ(tovAudioGetInt(6), 1);
    EXPECT_EQ(tovAudioGetInt(7), 0);
    EXPECT_EQ(tovAudioGetInt(9), 0);
    EXPECT_EQ(tovAudioGetInt(10), -1);
    EXPECT_EQ(takeError(), 1);
    EXPECT_EQ(tovAudioSetInt(4, 16), 1);
    EXPECT_EQ(tovAudioSetInt(4, 3), 0);
    EXPECT_EQ(tovAudioGetInt(4), 3);
    EXPECT_EQ(tovAudioSetInt(0, 300), 0);
    EXPECT_EQ(tovAudioGetInt(0), 256);
    for (int32_t readOnly : {1, 3, 5, 6, 7, 8, 9})
        EXPECT_EQ(tovAudioSetInt(readOnly, 0), 1) << readOnly;
    tovDeviceTerminate(TOV_MODULE_AUDIO);
    EXPECT_EQ(tovAudioGetInt(6), 0);
    EXPECT_EQ(takeError(), 1);
    EXPECT_EQ(tovAudioGetInt(0), 0);
    EXPECT_EQ(takeError(), 5);
}

TEST_F(AudioTest, RepeatTwicePlaysTheTrackTwiceThenOneStoppedEvent) {
    std::vector<uint8_t> track = wav(8000, 800, 1000);
    ASSERT_EQ(tovAudioSetInt(4, 2), 0);
    ASSERT_EQ(tovAudioPlayFromBuffer(track.data(), static_cast<uint32_t>(track.size()), 2), 0);
    EXPECT_EQ(tovAudioGetInt(1), 1);
    EXPECT_EQ(tovAudioGetInt(8), 100);
    EXPECT_EQ(playToTheEnd(256), 1600);
    EXPECT_EQ(tovAudioGetInt(1), 0);
    tovCallbacksDispatch();
    EXPECT_EQ(stopped(), std::vector<int32_t>{2});
}

// A track file of rom:// plays whatever the length of the drive's directory.
TEST_F(AudioTest, ATrackFilePlaysFromAnInstalledDirectoryOfAnyLength) {
    tovtest::TempDirectory root("tov-audio-");
    const std::vector<uint8_t> track = wav(8000, 800, 1000);
    for (const size_t length : {300, 1500}) {
        SCOPED_TRACE(length);
        const std::string rom = tovtest::longDirectory(root.path().string(), length);
        std::ofstream(rom + "/track.wav", std::ios::binary)
            .write(reinterpret_cast<const char *>(track.data()),
                   static_cast<std::streamsize>(track.size()));
        tovFileSetDrivePrefix("rom://", rom.c_str());
        ASSERT_EQ(tovAudioPlay("rom://track.wav", 1), 0) << takeError();
        EXPECT_EQ(playToTheEnd(256), 800);
    }
    tovFileSetDrivePrefix("rom://", nullptr);
}

TEST_F(AudioTest, EmptyEndlessTrackStopsInsteadOfLooping) {
    std::vector<uint8_t> track = wav(8000, 0, 0); // a header and no samples
    if (tovAudioPlayFromBuffer(track.data(), static_cast<uint32_t>(track.size()), 0) != 0)
        GTEST_SKIP() << "the decoder refuses an empty track";
    playToTheEnd(256);
    EXPECT_EQ(tovAudioGetInt(1), 0);
}

TEST_F(AudioTest, NewPlayStopsTheOldTrackWithItsEventFirst) {
    std::vector<uint8_t> track = wav(8000, 8000, 1000);
    ASSERT_EQ(tovAudioPlayFromBuffer(track.data(), static_cast<uint32_t>(track.size()), 0), 0);
    EXPECT_TRUE(stopped().empty());
    ASSERT_EQ(tovAudioPlayFromBuffer(track.data(), static_cast<uint32_t>(track.size()), 0), 0);
    // Raised at once inside the play.
    EXPECT_EQ(stopped(), std::vector<int32_t>{0});
    tovAudioStop();
    EXPECT_EQ(stopped(), (std::vector<int32_t>{0, 0}));
    EXPECT_TRUE(audio::headless::streams().empty());
}

TEST_F(AudioTest, PauseResumeAndSeek) {
    std::vector<uint8_t> track = wav(8000, 24000, 1000); // 3000 ms
    ASSERT_EQ(tovAudioPlayFromBuffer(track.data(), static_cast<uint32_t>(track.size()), 0), 0);
    audio::Stream *stream = trackStream();
    ASSERT_EQ(audio::headless::pull(stream, 800), 800);
    EXPECT_EQ(tovAudioGetInt(2), 100);
    ASSERT_EQ(tovAudioPause(), 0);
    EXPECT_EQ(tovAudioGetInt(1), 2);
    EXPECT_EQ(audio::headless::pull(stream, 800), 0);
    ASSERT_EQ(tovAudioResume(), 0);
    EXPECT_EQ(tovAudioGetInt(1), 1);
    struct Case {
        int32_t seek;
        int32_t position;
    } seeks[] = {{5000, 3000}, {-20, 0}, {1500, 1500}};
    for (const Case &c : seeks) {
        EXPECT_EQ(tovAudioSetInt(2, c.seek), 0);
        EXPECT_EQ(tovAudioGetInt(2), c.position) << c.seek;
    }
}

TEST_F(AudioTest, SuspendResumesOnlyTheChannelsThatPlayed) {
    std::vector<uint8_t> track = wav(8000, 8000, 1000);
    ASSERT_EQ(tovAudioPlayFromBuffer(track.data(), static_cast<uint32_t>(track.size()), 0), 0);
    ASSERT_EQ(tovAudioSetInt(4, 1), 0);
    ASSERT_EQ(tovAudioPlayFromBuffer(track.data(), static_cast<uint32_t>(track.size()), 0), 0);
    ASSERT_EQ(tovAudioPause(), 0);
    tovAudioSuspend();
    ASSERT_EQ(tovAudioSetInt(4, 0), 0);
    EXPECT_EQ(tovAudioGetInt(1), 2);
    tovAudioDoResume();
    EXPECT_EQ(tovAudioGetInt(1), 1);
    ASSERT_EQ(tovAudioSetInt(4, 1), 0);
    EXPECT_EQ(tovAudioGetInt(1), 2);
    EXPECT_EQ(g_tovAudioGlobals.suspended, 0);
}

} // namespace
