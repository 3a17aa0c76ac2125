// The Audio module: format detection, argument and state errors, and tracks from memory played
// on the headless output (repeats, stopped events, pause, seek); tracks whose layout or rate
// changes part-way, damaged ones and ones whose rate keeps changing, through the decoder, the
// module and a movie's sound; odd rates on the headless clock, as a run without a sound device
// plays them, and on SDL's dummy driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_decoder.h"
#include "callbacks/callbacks.h"
#include "config/config.h"
#include "file/file.h"
#include "host/audio/audio.h"
#include "unit/core/thread/runtime_fixture.h"
#include "unit/long_directory.h"
#include "unit/peak_memory.h"
#include "unit/platform/audio/track_maker.h"
#include "unit/platform/video/media_fixture.h"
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

std::vector<uint8_t> wav(int32_t rate, int32_t frames, int16_t value) {
    return tovtest::makeWav(static_cast<uint32_t>(rate), frames, value);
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

// What a decoder gives from a track to its end.
struct Decoded {
    tov::audio::OpenResult opened = tov::audio::OpenResult::Failed;
    int32_t rate = 0;
    int32_t channels = 0;
    int64_t frames = 0;   // frames read
    int64_t sounding = 0; // frames with a sample that is not 0
    int32_t last = 1;     // the last read's answer: 0 at the end, -1 on an error
    int32_t rateSetups = 0;
    int32_t mostRateSetupsInARead = 0; // what a stop may wait for
};

Decoded decodeToTheEnd(const std::vector<uint8_t> &track) {
    tov::audio::TrackDecoder decoder;
    Decoded d;
    d.opened = decoder.openMemory(track.data(), static_cast<uint32_t>(track.size()));
    if (d.opened != tov::audio::OpenResult::Ok)
        return d;
    d.rate = decoder.rate();
    d.channels = decoder.channels();
    constexpr int32_t kBlock = 1000;
    std::vector<int16_t> block(static_cast<size_t>(kBlock) * 2);
    for (int i = 0; i < 100000 && d.last > 0; ++i) {
        const int32_t setupsBefore = decoder.rateSetups();
        d.last = decoder.read(block.data(), kBlock);
        d.mostRateSetupsInARead =
            std::max(d.mostRateSetupsInARead, decoder.rateSetups() - setupsBefore);
        for (int32_t f = 0; f < d.last; ++f)
            for (int32_t c = 0; c < d.channels; ++c)
                if (block[static_cast<size_t>(f) * d.channels + c] != 0) {
                    ++d.sounding;
                    break;
                }
        d.frames += std::max(d.last, 0);
    }
    d.rateSetups = decoder.rateSetups();
    return d;
}

// A track whose layout, sample format or rate changes part-way goes on in the layout and rate
// it opened with, to its end: MPEG audio streams of two parts and chained Ogg streams.
TEST(TrackDecoder, ALayoutThatChangesPartWayKeepsTheTracksOwnToItsEnd) {
    struct Case {
        const char *what;
        const char *muxer;
        tovtest::Tone first, second;
    } cases[] = {
        {"MP3 stereo 48 kHz, then mono 44.1 kHz",
         "mp3",
         {"libmp3lame", 48000, 2, 300},
         {"libmp3lame", 44100, 1, 600}},
        {"MP3 mono 22.05 kHz, then stereo 48 kHz",
         "mp3",
         {"libmp3lame", 22050, 1, 300},
         {"libmp3lame", 48000, 2, 600}},
        {"Ogg Vorbis stereo 48 kHz, then mono 44.1 kHz",
         "ogg",
         {"libvorbis", 48000, 2, 300},
         {"libvorbis", 44100, 1, 600}},
        {"Ogg Opus stereo, then mono",
         "ogg",
         {"libopus", 48000, 2, 300},
         {"libopus", 48000, 1, 600}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // MP3 encoding is always there; Vorbis and Opus may be left out of a build.
        if (!tovtest::canEncode(c.first.encoder)) {
            EXPECT_STRNE(c.muxer, "mp3") << "no encoder " << c.first.encoder;
            continue;
        }
        const std::vector<uint8_t> track = tovtest::joined(
            {tovtest::makeTrack(c.muxer, c.first, 1), tovtest::makeTrack(c.muxer, c.second, 2)});
        const Decoded d = decodeToTheEnd(track);
        ASSERT_EQ(d.opened, tov::audio::OpenResult::Ok);
        // The layout and rate of a part the reader looked at when the track opened.
        EXPECT_TRUE(d.rate == c.first.rate || d.rate == c.second.rate) << d.rate;
        EXPECT_TRUE(d.channels == c.first.channels || d.channels == c.second.channels);
        EXPECT_EQ(d.last, 0);
        // Both parts, at that rate; an encoder pads each part a little.
        const int64_t expected = static_cast<int64_t>(c.first.ms + c.second.ms) * d.rate / 1000;
        EXPECT_GE(d.frames, expected * 95 / 100);
        EXPECT_LE(d.frames, expected * 115 / 100);
        EXPECT_GE(d.sounding, expected * 90 / 100);
    }
}

// A part at a lower or higher rate than the track's is converted to the track's rate, from up to
// 16 times below it or above it (8 and 96 kHz, the rates furthest apart that MPEG audio parts use,
// are 12 apart). A part further away ends the track with its error: below, a frame of a few bytes
// would stand for minutes of sound, or days, and take its whole length in memory at once; above, a
// fraction of a frame would cost a filter of tens of millions of coefficients.
TEST(TrackDecoder, APartFarBelowOrAboveTheTracksRateEndsTheTrack) {
    const struct {
        const char *what;
        uint32_t trackRate; // a FLAC stream's
        uint32_t rate;      // a part's
        bool converted;
    } cases[] = {
        {"24 kHz in 384 kHz", 384000, 24000, true},    {"1536 Hz in 384 kHz", 384000, 1536, false},
        {"1 Hz in 384 kHz", 384000, 1, false},         {"16490 Hz in 1031 Hz", 1031, 16490, true},
        {"655350 Hz in 1031 Hz", 1031, 655350, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // 4096 frames at the stream's rate, then a frame of 65535 at the part's.
        const std::vector<uint8_t> track =
            tovtest::makeFlac(c.trackRate, {{0, 4096, 1, 20}, {c.rate, 65535, 1, 20}});
        Decoded d;
        const int64_t grown = tovtest::residentPeakGrowth([&] { d = decodeToTheEnd(track); });
        ASSERT_EQ(d.opened, tov::audio::OpenResult::Ok);
        EXPECT_EQ(d.rate, static_cast<int32_t>(c.trackRate));
        EXPECT_EQ(d.last, c.converted ? 0 : -1);
        EXPECT_EQ(d.rateSetups, c.converted ? 1 : 0);
        const int64_t expected = 4096 + (c.converted ? int64_t{65535} * c.trackRate / c.rate : 0);
        EXPECT_GE(d.frames, expected * 99 / 100);
        EXPECT_LE(d.frames, expected * 101 / 100);
        EXPECT_GE(d.sounding, expected * 95 / 100);
        EXPECT_LT(grown, 32 * tovtest::kMegabyte);
    }
}

// Each setup of the resampler for another rate computes a filter, up to tens of milliseconds of
// work; a track pays for each with its sound, so that one whose rate keeps changing ends rather
// than cost far more than it plays, and no read (which a stop waits for) does more than one. Parts
// that change as chained streams, tracks laid end to end and damaged frames do play whole.
TEST(TrackDecoder, ATrackWhoseRateKeepsChangingEndsBeforeItCostsMoreThanItsSound) {
    // Frames of 16 at the stream's rate, each followed by one at the rate given. A frame that
    // names no rate of its own takes the one before's, so each names its rate.
    auto alternating = [](uint32_t trackRate, uint32_t rate, int pairs) {
        std::vector<tovtest::FlacPart> parts;
        for (int i = 0; i < pairs; ++i) {
            parts.push_back({trackRate, 16, 1, 20});
            parts.push_back({rate, 16, 1, 20});
        }
        return parts;
    };
    const struct {
        const char *what;
        uint32_t trackRate;
        std::vector<tovtest::FlacPart> parts;
        bool whole;         // plays to its end; otherwise ends with an error, having read little
        int32_t rateSetups; // for a part at a rate other than the track's
    } cases[] = {
        {"1031 Hz, 16 frames at a time alternating with 655350 Hz", 1031,
         alternating(1031, 655350, 5), false, 0},
        {"1031 Hz, 16 frames at a time alternating with 16 kHz", 1031,
         alternating(1031, 16000, 200), false, 1},
        {"1031 Hz, four seconds at a time alternating with 16 kHz",
         1031,
         {{1031, 4096, 1, 20},
          {16000, 65535, 1, 20},
          {1031, 4096, 1, 20},
          {16000, 65535, 1, 20},
          {1031, 4096, 1, 20}},
         true,
         2},
        {"44.1 kHz, a frame at 22.05 kHz and one at 48 kHz a second apart",
         44100,
         {{44100, 4096, 11, 20},
          {22050, 1152, 1, 20},
          {44100, 4096, 11, 20},
          {48000, 1152, 1, 20},
          {44100, 4096, 11, 20}},
         true,
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> track = tovtest::makeFlac(c.trackRate, c.parts);
        const Decoded d = decodeToTheEnd(track);
        ASSERT_EQ(d.opened, tov::audio::OpenResult::Ok);
        EXPECT_EQ(d.rateSetups, c.rateSetups);
        EXPECT_LE(d.mostRateSetupsInARead, 1);
        if (!c.whole) {
            EXPECT_EQ(d.last, -1);
            EXPECT_LT(d.frames, 100);
            continue;
        }
        EXPECT_EQ(d.last, 0);
        int64_t expected = 0;
        for (const tovtest::FlacPart &part : c.parts)
            expected += int64_t{part.frames} * part.blockSize * c.trackRate / part.rate;
        EXPECT_GE(d.frames, expected * 99 / 100);
        EXPECT_LE(d.frames, expected * 101 / 100);
    }
}

// Converting from another rate is paid for by the track's data, a bounded amount of work for each
// byte of it. Frames of 65535 samples that take a few bytes each, as an encoder codes silence,
// 16 times below the track's rate stand for 24 s of sound at it each, a track of a few kilobytes
// for hours: the track ends after the first of them. Silence in frames of 4096 at half the
// track's rate plays whole, as do frames of 65535 16 times above it.
TEST(TrackDecoder, ConvertingAPartCostsNoMoreWorkThanItsDataPaysFor) {
    const struct {
        const char *what;
        uint32_t trackRate;
        tovtest::FlacPart part;
        bool whole;
    } cases[] = {
        {"65535 at a time, 16 times below", 44100, {2757, 65535, 40, 20, true}, false},
        {"4096 at a time, at half the rate", 44100, {22050, 4096, 200, 20, true}, true},
        {"65535 at a time, 16 times above", 2756, {44096, 65535, 40, 20, true}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = decodeToTheEnd(tovtest::makeFlac(c.trackRate, {c.part}));
        ASSERT_EQ(d.opened, tov::audio::OpenResult::Ok);
        const int64_t frame = int64_t{c.part.blockSize} * c.trackRate / c.part.rate;
        if (!c.whole) {
            EXPECT_EQ(d.last, -1);
            EXPECT_LE(d.frames, frame + 100);
            continue;
        }
        EXPECT_EQ(d.last, 0);
        EXPECT_GE(d.frames, frame * c.part.frames * 99 / 100);
        EXPECT_LE(d.frames, frame * c.part.frames * 101 / 100);
        EXPECT_GE(d.sounding, d.frames * 95 / 100);
    }
}

// A seek keeps the resampler's filter: seeking again and again within a part at another rate
// sets nothing up and never ends the track, as a game that sets the position often into such a
// part (two MP3 files of different rates laid end to end) expects.
TEST(TrackDecoder, SeeksWithinAPartAtAnotherRateKeepTheTrack) {
    const struct {
        const char *what;
        tovtest::Tone first, second;
    } cases[] = {
        {"44.1 kHz, then 8 kHz", {"libmp3lame", 44100, 1, 400}, {"libmp3lame", 8000, 1, 4000}},
        {"44.1 kHz, then 48 kHz", {"libmp3lame", 44100, 2, 400}, {"libmp3lame", 48000, 2, 4000}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> track = tovtest::joined(
            {tovtest::makeTrack("mp3", c.first, 1), tovtest::makeTrack("mp3", c.second, 2)});
        tov::audio::TrackDecoder decoder;
        ASSERT_EQ(decoder.openMemory(track.data(), static_cast<uint32_t>(track.size())),
                  tov::audio::OpenResult::Ok);
        // The part at a rate other than the one the track opened with.
        const bool firstIsOther = decoder.rate() != c.first.rate;
        const int32_t other = firstIsOther ? c.first.rate : c.second.rate;
        ASSERT_NE(decoder.rate(), other);
        std::vector<int16_t> block(static_cast<size_t>(decoder.rate()) / 100 * 2);
        for (int i = 0; i < 50; ++i) {
            SCOPED_TRACE(i);
            const int64_t at = firstIsOther ? 100 + i % 4 * 50 : c.first.ms + 1000 + i * 50;
            ASSERT_TRUE(decoder.seekMs(at));
            // 10 ms, as an output reads between two seeks.
            ASSERT_EQ(decoder.read(block.data(), decoder.rate() / 100), decoder.rate() / 100);
        }
        EXPECT_EQ(decoder.rateSetups(), 1);
    }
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

// What the two-part track of the issue gives through the module: it plays to its end, then one
// stopped event.
TEST_F(AudioTest, ATrackWhoseLayoutChangesPartWayPlaysToItsEnd) {
    std::vector<uint8_t> track =
        tovtest::joined({tovtest::makeTrack("mp3", {"libmp3lame", 48000, 2, 300}),
                         tovtest::makeTrack("mp3", {"libmp3lame", 44100, 1, 600})});
    ASSERT_EQ(tovAudioPlayFromBuffer(track.data(), static_cast<uint32_t>(track.size()), 1), 0)
        << takeError();
    const audio::StreamFormat format = audio::headless::streams().back().format;
    // Both parts, in the stream's layout and rate.
    EXPECT_GE(playToTheEnd(4800), 900 * format.rate / 1000 * format.channels * 90 / 100);
    EXPECT_EQ(tovAudioGetInt(1), 0);
    tovCallbacksDispatch();
    EXPECT_EQ(stopped(), std::vector<int32_t>{0});
}

// Short stereo MP3s with twenty bytes changed at random, among them frames that say mono or
// another rate: each plays to its end or is refused.
TEST_F(AudioTest, DamagedStereoMp3sPlayToTheirEndOrAreRefused) {
    const std::vector<uint8_t> clean = tovtest::makeTrack("mp3", {"libmp3lame", 44100, 2, 100});
    ASSERT_FALSE(clean.empty());
    std::mt19937 random(36);
    for (int n = 0; n < 150; ++n) {
        std::vector<uint8_t> track = clean;
        for (int i = 0; i < 20; ++i)
            track[random() % track.size()] = static_cast<uint8_t>(random());
        if (tovAudioPlayFromBuffer(track.data(), static_cast<uint32_t>(track.size()), 1) != 0) {
            EXPECT_NE(takeError(), 0) << n;
            continue;
        }
        playToTheEnd(2048);
        EXPECT_EQ(tovAudioGetInt(1), 0) << n;
    }
}

// As a run without a sound device plays: on the headless clock.
class AudioOnTheClockTest : public AudioTest {
  protected:
    void SetUp() override {
        AudioTest::SetUp();
        audio::headless::startClock();
    }
    void TearDown() override {
        audio::headless::stopClock();
        AudioTest::TearDown();
    }
    // Dispatches the stopped events until count have come; false after five seconds.
    static bool stoppedReach(size_t count) {
        for (int i = 0; i < 500 && stopped().size() < count; ++i) {
            tovCallbacksDispatch();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        tovCallbacksDispatch();
        return stopped().size() >= count;
    }
};

// A WAV that declares 100 MHz is refused when it is opened and costs no memory afterwards.
TEST_F(AudioOnTheClockTest, AWavDeclaringARateNoAudioUsesIsRefused) {
    std::vector<uint8_t> track = wav(100000000, 100, 1000);
    // The libraries loaded and a track opened once before the memory is measured.
    std::vector<uint8_t> warm = wav(8000, 800, 1000);
    ASSERT_EQ(tovAudioPlayFromBuffer(warm.data(), static_cast<uint32_t>(warm.size()), 1), 0);
    tovAudioStop();
    tovResult played = TOV_RESULT_SUCCESS;
    const int64_t growth = tovtest::residentPeakGrowth([&] {
        played = tovAudioPlayFromBuffer(track.data(), static_cast<uint32_t>(track.size()), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    EXPECT_EQ(played, TOV_RESULT_ERROR);
    EXPECT_EQ(takeError(), 1000);
    EXPECT_TRUE(audio::headless::streams().empty());
    if (growth >= 0) {
        EXPECT_LT(growth, 8 * tovtest::kMegabyte);
    }
}

// Tracks below 100 Hz, a frame every few clock blocks, play to their end side by side.
TEST_F(AudioOnTheClockTest, TracksBelowOneHundredHertzPlayToTheirEnd) {
    struct Case {
        int32_t rate;
        int32_t frames;
    } cases[] = {{5, 1}, {50, 10}, {99, 20}};
    std::vector<std::vector<uint8_t>> tracks;
    for (int32_t channel = 0; channel < 3; ++channel) {
        tracks.push_back(wav(cases[channel].rate, cases[channel].frames, 1000));
        ASSERT_EQ(tovAudioSetInt(4, channel), 0);
        ASSERT_EQ(tovAudioPlayFromBuffer(tracks.back().data(),
                                         static_cast<uint32_t>(tracks.back().size()), 1),
                  0)
            << cases[channel].rate << " Hz: " << takeError();
    }
    ASSERT_TRUE(stoppedReach(3)) << stopped().size() << " of 3 ended";
    std::vector<int32_t> ended = stopped();
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended, (std::vector<int32_t>{0, 1, 2}));
}

// As a run with SDL's audio plays, on its dummy driver, which paces itself as a sound card would;
// in a child of its own, as SDL starts once a process. Tracks of a few hertz play to their end one
// after another (the driver opens one device at a time), and a stop returns and tells the game at
// once. A device that slept for a period of 4000 frames (more than an hour at 1 Hz) would keep
// them past the alarm.
TEST_F(AudioTest, OnSdlsOutputTracksOfAFewHertzEndAndAStopReturnsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto playOnSdl = [] {
        alarm(30);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        audio::OutputService *sdl = audio::sdlOutput();
        if (!sdl) {
            std::fprintf(stderr, "SDL's dummy driver did not start\n");
            _exit(1);
        }
        audio::setOutput(sdl);
        const struct {
            int32_t rate;
            int32_t frames;
        } cases[] = {{1, 1}, {5, 1}, {50, 10}, {99, 20}};
        for (const auto &c : cases) {
            std::fprintf(stderr, "%d Hz\n", c.rate); // the last one shown is where a hang was
            std::vector<uint8_t> track = wav(c.rate, c.frames, 1000);
            stopped().clear();
            if (tovAudioPlayFromBuffer(track.data(), static_cast<uint32_t>(track.size()), 1) != 0)
                _exit(2);
            while (stopped().empty()) {
                tovCallbacksDispatch();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        std::fprintf(stderr, "a stop\n");
        std::vector<uint8_t> track = wav(99, 990, 1000);
        stopped().clear();
        if (tovAudioPlayFromBuffer(track.data(), static_cast<uint32_t>(track.size()), 0) != 0)
            _exit(2);
        tovAudioStop();
        std::fflush(nullptr);
        _exit(stopped() == std::vector<int32_t>{0} && !tovAudioIsPlaying() ? 0 : 3);
    };
    EXPECT_EXIT(playOnSdl(), testing::ExitedWithCode(0), "");
}

// A movie's sound on the headless clock, as a run without a sound device plays it.
class MovieSoundTest : public tovtest::MediaRuntime {
  protected:
    void TearDown() override {
        audio::headless::stopClock();
        MediaRuntime::TearDown();
    }
};

// A movie whose sound changes layout part-way plays its sound past the change and ends.
TEST_F(MovieSoundTest, AMovieWhoseSoundChangesLayoutPartWayPlaysToItsEnd) {
    ASSERT_TRUE(tovtest::makeMovie(root_ + "/rom/movie.mp4", 800,
                                   {{"libmp3lame", 48000, 2, 300}, {"libmp3lame", 44100, 1, 500}}));
    startMedia();
    stopped() = 0;
    ASSERT_EQ(tovVideoRegister(TOV_VIDEO_CALLBACK_STOPPED, onStopped, nullptr), 0);
    audio::headless::startClock();
    ASSERT_EQ(tovVideoPlay("rom://movie.mp4", 1, 0, 0, 0, 0), 0);
    uint64_t sound = 0; // frames of the movie's sound rendered
    EXPECT_TRUE(yieldUntil([&] {
        for (const audio::headless::StreamInfo &each : audio::headless::streams())
            sound = std::max(sound, each.framesRendered);
        return stopped() == 1;
    }));
    // Past the change at 300 ms.
    EXPECT_GT(sound, 400u * 48);
}

} // namespace
