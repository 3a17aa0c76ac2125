// FFmpeg is opened when a movie or a compressed track first needs it, never before; a library
// that is missing fails every such use with one line naming it, and start-up never notices.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "audio/audio_decoder.h"
#include "extensions/videodecode/videodecode.h"
#include "host/ffmpeg/ffmpeg.h"
#include "unit/extensions/log_capture.h"

namespace {

const std::string kAvcodec = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);

bool inProcess(const std::string &library) {
    void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// A few bytes that are no media at all: enough to reach the libraries.
const std::vector<uint8_t> kData(64, 0x5A);

class Ffmpeg : public ::testing::Test {
  protected:
    void SetUp() override { tovtest::LogCapture::start(); }
    void TearDown() override {
        tovtest::LogCapture::stop();
        tov::host::ffmpeg::useLibraries(nullptr);
    }
};

// Runs first in its process: nothing the loader links has brought the libraries in.
TEST_F(Ffmpeg, LibrariesAreOpenedOnlyWhenFirstNeeded) {
    EXPECT_FALSE(tov::host::ffmpeg::loaded());
    EXPECT_FALSE(inProcess(kAvcodec));
    tov::audio::TrackDecoder track;
    EXPECT_EQ(track.openMemory(kData.data(), static_cast<uint32_t>(kData.size())),
              tov::audio::OpenResult::Unsupported);
    EXPECT_TRUE(tov::host::ffmpeg::loaded());
    EXPECT_TRUE(inProcess(kAvcodec));
    EXPECT_NE(tov::host::ffmpeg::ff().avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
    EXPECT_TRUE(tovtest::LogCapture::take().empty());
}

// The system's libraries with libavcodec's file missing.
const char *const kMissingCodecs[tov::host::ffmpeg::kLibraryCount] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR), "libtov-missing-codecs.so.1",
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)};

TEST_F(Ffmpeg, AMissingLibraryFailsEveryUseWithOneLineNamingIt) {
    tov::host::ffmpeg::useLibraries(kMissingCodecs);
    tov::audio::TrackDecoder track;
    EXPECT_EQ(track.openMemory(kData.data(), static_cast<uint32_t>(kData.size())),
              tov::audio::OpenResult::Failed);
    EXPECT_EQ(track.openFile("/nonexistent/track.m4a"), tov::audio::OpenResult::Failed);
    EXPECT_FALSE(track.isOpen());
    int32_t width = -1, height = -1;
    EXPECT_EQ(tovFfmpegInitVideo(kData.data(), static_cast<int32_t>(kData.size()), &width, &height),
              0);
    bool ended = false;
    EXPECT_EQ(tovFfmpegGetNextFrame(&ended), nullptr);
    EXPECT_TRUE(ended);
    tovFfmpegReleaseFrames();
    EXPECT_FALSE(tov::host::ffmpeg::loaded());

    std::vector<std::string> lines = tovtest::LogCapture::take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Movies and compressed sound are not available: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("libtov-missing-codecs.so.1"), std::string::npos) << lines[0];

    // The system's libraries serve the next try.
    tov::host::ffmpeg::useLibraries(nullptr);
    EXPECT_EQ(track.openMemory(kData.data(), static_cast<uint32_t>(kData.size())),
              tov::audio::OpenResult::Unsupported);
    EXPECT_TRUE(tov::host::ffmpeg::loaded());
}

// A movie on the UI thread and a track on the loader thread may both be the first use: both
// get the one outcome, and a missing library is said once.
TEST_F(Ffmpeg, TwoFirstUsesAtOnceShareOneOutcome) {
    for (const char *const *files : {kMissingCodecs, static_cast<const char *const *>(nullptr)}) {
        tov::host::ffmpeg::useLibraries(files);
        bool results[2] = {};
        std::thread other([&] { results[1] = tov::host::ffmpeg::load(); });
        results[0] = tov::host::ffmpeg::load();
        other.join();
        EXPECT_EQ(results[0], files == nullptr);
        EXPECT_EQ(results[1], files == nullptr);
        EXPECT_EQ(tovtest::LogCapture::take().size(), files ? 1u : 0u);
    }
}

} // namespace
