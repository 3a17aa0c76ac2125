// The video decoding extension over tiny videos made by the test: frames, order and colours,
// the end of the data, refused and corrupt data, release, and the table run on the UI thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include "ext/ext.h"
#include "extensions/videodecode/videodecode.h"
#include "host/ffmpeg/ffmpeg.h"
#include "unit/extensions/bridge_fixture.h"
#include "unit/extensions/videodecode/video_maker.h"
#include "unit/peak_memory.h"
#include "unit/text_files.h"

namespace {

using tovtest::frameColour;
using tovtest::makeVideo;
using tovtest::Rgb;
using tovtest::VideoRecipe;

// Enough calls for any test video: every call consumes a packet or ends the video.
constexpr int kMaxCalls = 1000;

struct Playback {
    std::vector<Rgb> frames; // the centre pixel of each frame, in the order given
    int emptyCalls = 0;      // null without the end
    const uint8_t *buffer = nullptr;
    bool sameBuffer = true;
    bool ended = false;
};

Playback playToEnd(int32_t width, int32_t height) {
    Playback play;
    for (int i = 0; i < kMaxCalls && !play.ended; ++i) {
        bool ended = true;
        const uint8_t *frame = tovFfmpegGetNextFrame(&ended);
        if (frame) {
            EXPECT_FALSE(ended);
            if (play.buffer && frame != play.buffer)
                play.sameBuffer = false;
            play.buffer = frame;
            const uint8_t *p = frame + (static_cast<size_t>(height / 2) * width + width / 2) * 3;
            play.frames.push_back({p[0], p[1], p[2]});
        } else if (ended) {
            play.ended = true;
        } else {
            ++play.emptyCalls;
        }
    }
    return play;
}

bool near(Rgb a, Rgb b) {
    auto close = [](int x, int y) { return std::abs(x - y) <= 16; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}

class VideoDecode : public ::testing::Test {
  protected:
    void TearDown() override { tovFfmpegTerminate(); }
};

TEST(VideoDecodeReader, StaysInsideTheDataAndAnswersTheSizeQuery) {
    const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    tov::videodecode::MemorySource source{data, data, sizeof data, sizeof data};
    using tov::videodecode::readMemory;
    using tov::videodecode::seekMemory;
    uint8_t buffer[16] = {};

    EXPECT_EQ(seekMemory(&source, 0, AVSEEK_SIZE), 10);
    EXPECT_EQ(source.position, data); // the size query moves nothing
    EXPECT_EQ(readMemory(&source, buffer, 4), 4);
    EXPECT_EQ(readMemory(&source, buffer, 16), 6); // only what is left
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(readMemory(&source, buffer, 16), AVERROR_EOF);

    // Backwards, then everything from the new position to the end.
    EXPECT_EQ(seekMemory(&source, 7, SEEK_SET), 7);
    EXPECT_EQ(readMemory(&source, buffer, 16), 3);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(buffer[2], 9);

    EXPECT_EQ(seekMemory(&source, 10, SEEK_SET), 10); // the end itself is a position
    EXPECT_EQ(readMemory(&source, buffer, 16), AVERROR_EOF);
    EXPECT_EQ(seekMemory(&source, 2, SEEK_SET | AVSEEK_FORCE), 2);
    for (int64_t outside : {int64_t{-1}, int64_t{11}, INT64_MAX, INT64_MIN}) {
        EXPECT_LT(seekMemory(&source, outside, SEEK_SET), 0) << outside;
        EXPECT_EQ(source.position, data + 2);
        EXPECT_EQ(source.remaining, 8u);
    }
}

struct DecodeCase {
    const char *name;
    VideoRecipe recipe;
    bool emptyCalls; // some calls give no frame before the end (audio, reordering delay)
};

class VideoDecodeFrames : public VideoDecode, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(VideoDecodeFrames, GivesEveryFrameInOrderThenEnds) {
    const DecodeCase &c = GetParam();
    if (!tovtest::canEncode(c.recipe.codec))
        GTEST_SKIP() << "no encoder for this codec here";
    std::vector<uint8_t> video = makeVideo(c.recipe);
    ASSERT_FALSE(video.empty());

    int32_t width = -1, height = -1;
    ASSERT_EQ(tovFfmpegInitVideo(video.data(), static_cast<int32_t>(video.size()), &width, &height),
              1);
    EXPECT_EQ(width, c.recipe.width);
    EXPECT_EQ(height, c.recipe.height);

    Playback play = playToEnd(width, height);
    ASSERT_TRUE(play.ended);
    // Pictures the decoder holds back (reordered frames) come out at the end of the data too.
    ASSERT_EQ(play.frames.size(), static_cast<size_t>(c.recipe.frames));
    for (size_t i = 0; i < play.frames.size(); ++i) {
        Rgb got = play.frames[i], want = frameColour(static_cast<int>(i));
        EXPECT_TRUE(near(got, want))
            << "frame " << i << ": " << int(got.r) << "," << int(got.g) << "," << int(got.b);
    }
    EXPECT_TRUE(play.sameBuffer);
    EXPECT_EQ(play.emptyCalls > 0, c.emptyCalls);

    for (int i = 0; i < 3; ++i) { // the end stays
        bool ended = false;
        EXPECT_EQ(tovFfmpegGetNextFrame(&ended), nullptr);
        EXPECT_TRUE(ended);
    }
}

VideoRecipe recipe(const char *container, AVCodecID codec, int width, int height, int bFrames,
                   bool faststart, bool audioFirst) {
    VideoRecipe s;
    s.container = container;
    s.codec = codec;
    s.width = width;
    s.height = height;
    s.bFrames = bFrames;
    s.faststart = faststart;
    s.audioFirst = audioFirst;
    return s;
}

const DecodeCase kDecodeCases[] = {
    // The muxer puts the index after the media: the demuxer seeks forward and back.
    {"IndexAtTheEnd", recipe("mp4", AV_CODEC_ID_MPEG4, 64, 48, 0, false, false), false},
    {"IndexFirst", recipe("mp4", AV_CODEC_ID_MPEG4, 64, 48, 0, true, false), false},
    {"ReorderedFrames", recipe("mp4", AV_CODEC_ID_MPEG4, 64, 48, 2, false, false), true},
    {"H263", recipe("mov", AV_CODEC_ID_H263, 128, 96, 0, false, false), false},
    {"H264", recipe("mp4", AV_CODEC_ID_H264, 64, 48, 2, false, false), true},
    {"OddSize", recipe("mp4", AV_CODEC_ID_MPEG4, 50, 30, 0, false, false), false},
    {"AudioStreamFirst", recipe("mov", AV_CODEC_ID_MPEG4, 64, 48, 0, false, true), true},
};
INSTANTIATE_TEST_SUITE_P(Videos, VideoDecodeFrames, ::testing::ValuesIn(kDecodeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VideoDecode, RefusesDataItCannotDecode) {
    std::vector<uint8_t> garbage(4000);
    std::mt19937 random(7);
    for (uint8_t &b : garbage)
        b = static_cast<uint8_t>(random());
    std::vector<uint8_t> audioOnly = makeVideo(recipe("mov", AV_CODEC_ID_NONE, 0, 0, 0, 0, true));
    std::vector<uint8_t> raw = makeVideo(recipe("mov", AV_CODEC_ID_RAWVIDEO, 32, 16, 0, 0, false));
    std::vector<uint8_t> good = makeVideo(VideoRecipe{});
    std::vector<uint8_t> indexCut(good.begin(), good.begin() + good.size() / 2);
    ASSERT_FALSE(audioOnly.empty());
    ASSERT_FALSE(raw.empty());

    struct Case {
        const char *name;
        const std::vector<uint8_t> &data;
        int32_t width, height; // -1: not written
    } cases[] = {
        {"garbage", garbage, -1, -1},
        {"audio only", audioOnly, -1, -1},
        {"index cut off", indexCut, -1, -1},
        // A video stream without a decoder here still reports its size.
        {"no decoder", raw, 32, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t width = -1, height = -1;
        EXPECT_EQ(
            tovFfmpegInitVideo(c.data.data(), static_cast<int32_t>(c.data.size()), &width, &height),
            0);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        bool ended = false;
        EXPECT_EQ(tovFfmpegGetNextFrame(&ended), nullptr);
        EXPECT_TRUE(ended);
    }

    int32_t width = -1, height = -1;
    const auto size = static_cast<int32_t>(good.size());
    EXPECT_EQ(tovFfmpegInitVideo(nullptr, size, &width, &height), 0);
    EXPECT_EQ(tovFfmpegInitVideo(good.data(), 0, &width, &height), 0);
    EXPECT_EQ(tovFfmpegInitVideo(good.data(), -size, &width, &height), 0);
    EXPECT_EQ(tovFfmpegInitVideo(good.data(), size, nullptr, &height), 0);
    EXPECT_EQ(tovFfmpegInitVideo(good.data(), size, &width, nullptr), 0);
}

TEST_F(VideoDecode, PicturesLargerThanTheBoundAreRefused) {
    struct Case {
        const char *name;
        std::vector<uint8_t> data;
        int32_t result;
    } cases[] = {
        {"4096 wide, at the bound",
         makeVideo(recipe("mp4", AV_CODEC_ID_MPEG4, 4096, 16, 0, false, false)), 1},
        {"4112 wide", makeVideo(recipe("mp4", AV_CODEC_ID_MPEG4, 4112, 16, 0, false, false)), 0},
        {"4112 high", makeVideo(recipe("mp4", AV_CODEC_ID_MPEG4, 16, 4112, 0, false, false)), 0},
        // A few kilobytes whose parameter sets declare 29044 x 8224: refused without a decoder
        // or a frame buffer made for it.
        {"H.264 declaring 29044 x 8224", tovtest::makeDeclaredH264(29044, 8224), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.data.empty());
        int32_t width = 0, height = 0;
        EXPECT_EQ(
            tovFfmpegInitVideo(c.data.data(), static_cast<int32_t>(c.data.size()), &width, &height),
            c.result);
        if (c.result == 1) {
            EXPECT_TRUE(playToEnd(width, height).ended);
        }
        tovFfmpegReleaseFrames();
    }
}

// A file of a thousand bytes whose composition-offset table declares 0x3000000 entries (about
// 400 MB of table) is dealt with without FFmpeg allocating anything near that: no block larger
// than a picture at the bound is handed out, not even address space that is never touched.
TEST_F(VideoDecode, ASmallFileCannotMakeTheDemuxerAllocateHundredsOfMegabytes) {
    const std::string hostile = tovtest::readText(std::string(std::getenv("TOV_FIXTURES")) +
                                                  "/videodecode/ctts_entries.mp4");
    ASSERT_EQ(hostile.size(), 1206u);
    ASSERT_TRUE(tov::host::ffmpeg::load()); // the libraries' own mappings are not counted
    const auto peaks = tovtest::peaksInChild([&hostile] {
        int32_t width = 0, height = 0;
        const int32_t opened =
            tovFfmpegInitVideo(reinterpret_cast<const uint8_t *>(hostile.data()),
                               static_cast<int32_t>(hostile.size()), &width, &height);
        if (opened == 1) {
            bool ended = false;
            for (int i = 0; i < kMaxCalls && !ended; ++i)
                tovFfmpegGetNextFrame(&ended);
            tovFfmpegReleaseFrames();
        }
        return int64_t{opened};
    });
    ASSERT_TRUE(peaks.has_value()) << "the open did not end";
    EXPECT_EQ(peaks->result, 0) << "the table cannot be allocated: the file is refused";
    EXPECT_LT(peaks->address, 100 * tovtest::kMegabyte);
    EXPECT_LT(peaks->resident, 100 * tovtest::kMegabyte);
    std::printf(
        "open of the 1206-byte file: peak address space grew %.1f MB, peak memory %.1f MB\n",
        static_cast<double>(peaks->address) / tovtest::kMegabyte,
        static_cast<double>(peaks->resident) / tovtest::kMegabyte);
}

TEST_F(VideoDecode, NothingToDecodeBeforeAVideoIsOpen) {
    bool ended = false;
    EXPECT_EQ(tovFfmpegGetNextFrame(&ended), nullptr);
    EXPECT_TRUE(ended);
    tovFfmpegReleaseFrames(); // harmless
    EXPECT_EQ(tovFfmpegGetFrameRate(), 25.0);
}

TEST_F(VideoDecode, ReleaseLeavesTheLastFrameBlackAndANewVideoStartsAfresh) {
    std::vector<uint8_t> first = makeVideo(VideoRecipe{});
    VideoRecipe larger;
    larger.width = 96;
    larger.height = 64;
    larger.frames = 4;
    std::vector<uint8_t> second = makeVideo(larger);

    int32_t width = 0, height = 0;
    ASSERT_EQ(tovFfmpegInitVideo(first.data(), static_cast<int32_t>(first.size()), &width, &height),
              1);
    bool ended = false;
    const uint8_t *frame = nullptr;
    for (int i = 0; i < kMaxCalls && !frame && !ended; ++i)
        frame = tovFfmpegGetNextFrame(&ended);
    ASSERT_NE(frame, nullptr);
    const size_t bytes = static_cast<size_t>(width) * height * 3;
    ASSERT_TRUE(std::any_of(frame, frame + bytes, [](uint8_t b) { return b != 0; }));

    tovFfmpegReleaseFrames();
    EXPECT_TRUE(std::all_of(frame, frame + bytes, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(tovFfmpegGetNextFrame(&ended), nullptr);
    EXPECT_TRUE(ended);

    // Open, read part of it, and open the next video without releasing the first.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(
            tovFfmpegInitVideo(first.data(), static_cast<int32_t>(first.size()), &width, &height),
            1);
        ASSERT_EQ(playToEnd(width, height).frames.size(), 10u);
    }
    ASSERT_EQ(tovFfmpegInitVideo(first.data(), static_cast<int32_t>(first.size()), &width, &height),
              1);
    tovFfmpegGetNextFrame(&ended);
    ASSERT_EQ(
        tovFfmpegInitVideo(second.data(), static_cast<int32_t>(second.size()), &width, &height), 1);
    EXPECT_EQ(width, 96);
    Playback play = playToEnd(width, height);
    ASSERT_EQ(play.frames.size(), 4u);
    EXPECT_TRUE(near(play.frames[0], frameColour(0)));
}

// Damaged data gives a refusal or a video that ends: never a crash, a read outside the data
// (the sanitizers watch) or a call sequence that does not end.
TEST_F(VideoDecode, DamagedDataFailsOrEnds) {
    VideoRecipe reordered;
    reordered.bFrames = 2;
    VideoRecipe faststart;
    faststart.faststart = true;
    for (const VideoRecipe &s : {reordered, faststart}) {
        const std::vector<uint8_t> good = makeVideo(s);
        ASSERT_FALSE(good.empty());
        std::vector<std::vector<uint8_t>> damaged;
        for (size_t cut :
             {good.size() / 10, good.size() / 2, good.size() * 9 / 10, good.size() - 1})
            damaged.emplace_back(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
        std::mt19937 random(11);
        for (int i = 0; i < 40; ++i) {
            std::vector<uint8_t> flipped = good;
            for (int j = 0; j < 1 + i % 4; ++j)
                flipped[random() % flipped.size()] ^= static_cast<uint8_t>(1 + random() % 255);
            damaged.push_back(std::move(flipped));
        }
        for (size_t i = 0; i < damaged.size(); ++i) {
            SCOPED_TRACE(i);
            // A copy of exactly the given size, so that reading past it is caught.
            auto *copy = static_cast<uint8_t *>(std::malloc(damaged[i].size()));
            std::memcpy(copy, damaged[i].data(), damaged[i].size());
            int32_t width = 0, height = 0;
            if (tovFfmpegInitVideo(copy, static_cast<int32_t>(damaged[i].size()), &width,
                                   &height) == 1) {
                EXPECT_TRUE(playToEnd(width, height).ended);
            }
            tovFfmpegReleaseFrames();
            std::free(copy);
        }
    }
}

// The table as the game gets it from the registry, its decoding entries run on the UI thread.
class VideoDecodeExtension : public tovtest::BridgeRuntime {
  protected:
    void SetUp() override {
        BridgeRuntime::SetUp();
        tovExtReadConfig(); // runs the registration the unit's static initialiser listed
    }
};

TEST_F(VideoDecodeExtension, TheGameDecodesThroughTheTable) {
    std::vector<uint8_t> video = makeVideo(VideoRecipe{});
    tovWord table[4] = {};
    ASSERT_TRUE(lookUp("tovFfmpeg", table));
    auto initVideo = reinterpret_cast<decltype(&tovFfmpegInitVideo_wrap)>(table[0]);
    auto nextFrame = reinterpret_cast<decltype(&tovFfmpegGetNextFrame_wrap)>(table[1]);
    auto frameRate = reinterpret_cast<decltype(&tovFfmpegGetFrameRate)>(table[2]);
    auto release = reinterpret_cast<decltype(&tovFfmpegReleaseFrames_wrap)>(table[3]);

    EXPECT_EQ(frameRate(), 25.0); // also before a video
    int32_t width = 0, height = 0;
    ASSERT_EQ(initVideo(video.data(), static_cast<int32_t>(video.size()), &width, &height), 1);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    int frames = 0;
    bool ended = false;
    for (int i = 0; i < kMaxCalls && !ended; ++i)
        if (const uint8_t *frame = nextFrame(&ended)) {
            EXPECT_TRUE(near({frame[0], frame[1], frame[2]}, frameColour(frames)));
            ++frames;
        }
    EXPECT_TRUE(ended);
    EXPECT_EQ(frames, 10);
    release();
}

} // namespace
