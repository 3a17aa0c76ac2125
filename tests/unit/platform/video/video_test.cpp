// The Video module on the headless back ends: content detection over small box fixtures, the
// play checks and their errors, JPEG images drawn into the surface, and movies played by the
// player into the in-memory layer with pause, resume, replacement and the stopped callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/jpeg/jpeg.h"
#include "unit/extensions/videodecode/video_maker.h"
#include "unit/long_directory.h"
#include "unit/peak_memory.h"
#include "unit/platform/video/media_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tovtest::Colour;

Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes text(const char *s) {
    return Bytes(s, s + std::strlen(s));
}
Bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
Bytes box(const char *type, const Bytes &payload) {
    return be32(static_cast<uint32_t>(payload.size() + 8)) + text(type) + payload;
}
Bytes ftyp(const char *major, std::initializer_list<const char *> brands) {
    Bytes payload = text(major) + be32(0);
    for (const char *brand : brands)
        payload = payload + text(brand);
    return box("ftyp", payload);
}
// A track whose sample description names format.
Bytes track(const char *format) {
    Bytes entry = be32(16) + text(format) + Bytes(8, 0);
    Bytes stsd = box("stsd", be32(0) + be32(1) + entry);
    return box("trak", box("mdia", box("minf", box("stbl", stsd))));
}
// depth 'moov' boxes, each holding the next, around inner (built in one pass: a deep nest would
// take long to wrap box by box).
Bytes nested(size_t depth, const Bytes &inner) {
    Bytes out;
    for (size_t i = 0; i < depth; ++i) {
        const Bytes head = be32(static_cast<uint32_t>((depth - i) * 8 + inner.size())) + text("moov");
        out.insert(out.end(), head.begin(), head.end());
    }
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
}
Bytes movie(Bytes head, std::initializer_list<const char *> formats) {
    Bytes tracks;
    for (const char *format : formats)
        tracks = tracks + track(format);
    return head + box("free", Bytes(5, 0)) + box("moov", tracks);
}

struct Codes {
    int32_t recognised, container, video, audio;
    bool operator==(const Codes &) const = default;
};

class VideoTest : public tovtest::MediaRuntime {
  protected:
    void start(double width = 64, double height = 48) {
        startMedia(width, height);
        ASSERT_EQ(tovVideoRegister(TOV_VIDEO_CALLBACK_STOPPED, onStopped, nullptr), 0);
        takeError(TOV_DEVICE_ID_VIDEO);
    }
    static Codes detect(Bytes bytes) {
        tovFile *file = tovFileOpenFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
        Codes codes{};
        codes.recognised =
            tovVideoGetFileFormat(file, &codes.container, &codes.video, &codes.audio);
        tovFileClose(file);
        return codes;
    }
    static int32_t error() { return takeError(TOV_DEVICE_ID_VIDEO); }
};

TEST_F(VideoTest, ContentDetection) {
    Bytes exif = Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0, 16} + text("Exif") + Bytes(4, 0);
    Bytes jfif = Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16} + text("JFIF") + Bytes(4, 0);
    Bytes jfifNoZero = Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16} + text("JFIFx") + Bytes(3, 0);
    Bytes bigHeader = be32(0x7FFFFFF0) + text("moov") + Bytes(8, 0);
    struct Case {
        const char *what;
        Bytes bytes;
        Codes codes;
    } cases[] = {
        {"EXIF JPEG", exif, {1, 3, 3, 3}},
        {"JFIF JPEG", jfif, {1, 3, 3, 3}},
        {"JPEG without the zero", jfifNoZero, {0, 0, 0, 0}},
        {"SWF", text("FWS") + Bytes(9, 0), {1, 11, 11, 11}},
        {"compressed SWF", text("CWS") + Bytes(9, 0), {1, 11, 11, 11}},
        {"MP4", movie(ftyp("isom", {"isom", "avc1"}), {"avc1", "mp4a"}), {1, 1, 9, 10}},
        {"3GP", movie(ftyp("3gp4", {"3gp4"}), {"avc1", "samr"}), {1, 2, 5, 6}},
        {"3GP AAC, H.263", movie(ftyp("3gp4", {"3gp5"}), {"s263", "mp4a"}), {1, 2, 4, 7}},
        {"last brand wins", movie(ftyp("xxxx", {"3gp4", "mp42"}), {"avc1"}), {1, 1, 9, 0}},
        {"QuickTime brand, MPEG-4", movie(ftyp("qt  ", {"qt  "}), {"mp4v"}), {1, 1, 8, 0}},
        {"no known brand", movie(ftyp("isom", {"abcd"}), {"avc1", "mp4a"}), {0, 0, 0, 0}},
        {"audio only", movie(ftyp("isom", {"isom"}), {"mp4a"}), {0, 1, 0, 10}},
        {"size-0 box first", be32(0) + text("ftyp") + Bytes(8, 0), {0, 0, 0, 0}},
        {"box past the end", ftyp("isom", {"isom"}) + bigHeader, {0, 1, 0, 0}},
        {"truncated header", ftyp("isom", {"isom"}) + Bytes{0, 0, 0}, {0, 1, 0, 0}},
        {"11 bytes", Bytes(11, 0xFF), {0, 0, 0, 0}},
        {"boxes nested as real files do", ftyp("isom", {"isom"}) + nested(6, track("avc1")),
         {1, 1, 9, 0}},
        {"boxes nested 20,000 deep", ftyp("isom", {"isom"}) + nested(20000, track("avc1")),
         {0, 0, 0, 0}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(detect(c.bytes), c.codes) << c.what;
}

TEST_F(VideoTest, PlayChecksAndErrors) {
    EXPECT_EQ(tovVideoPlay("rom://a.mp4", 0, 0, 0, 0, 0), TOV_RESULT_ERROR);
    EXPECT_EQ(error(), 5);
    EXPECT_EQ(tovVideoGetInt(TOV_VIDEO_AVAILABLE), 0);
    start();
    put("swf.swf", text("FWS") + Bytes(20, 0));
    put("amr.3gp", movie(ftyp("3gp4", {"3gp4"}), {"avc1", "samr"}));
    put("odd.mp4", movie(ftyp("isom", {"abcd"}), {"avc1"}));
    struct Case {
        const char *what;
        const char *path;
        int32_t width, height;
        tovResult result;
        int32_t error;
    } cases[] = {
        {"null path", nullptr, 0, 0, 1, 1},
        {"negative width", "rom://swf.swf", -1, 0, 1, 1},
        {"missing file", "rom://none.mp4", 0, 0, 1, -1}, // the File module names it
        {"SWF", "rom://swf.swf", 0, 0, 1, 1000},
        {"AMR audio", "rom://amr.3gp", 0, 0, 1, 1000},
        {"unknown brand", "rom://odd.mp4", 0, 0, 1, 1000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tovVideoPlay(c.path, 0, 0, 0, c.width, c.height), c.result) << c.what;
        const int32_t code = error();
        if (c.error >= 0) {
            EXPECT_EQ(code, c.error) << c.what;
        }
        EXPECT_EQ(tov::audio::media().busy.load(), 0) << c.what;
    }
    Bytes swf = text("FWS") + Bytes(20, 0);
    EXPECT_EQ(tovVideoPlayFromBuffer(nullptr, 10, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(error(), 1);
    EXPECT_EQ(tovVideoPlayFromBuffer(swf.data(), 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(error(), 1);
    EXPECT_EQ(tovVideoPlayFromBuffer(swf.data(), 23, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(error(), 1000);
    Bytes deep = ftyp("isom", {"isom"}) + nested(20000, track("mp4v"));
    EXPECT_EQ(
        tovVideoPlayFromBuffer(deep.data(), static_cast<uint32_t>(deep.size()), 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(error(), 1000);
    Bytes mp4 = movie(ftyp("isom", {"isom"}), {"mp4v"});
    EXPECT_EQ(tovVideoPlayFromBuffer(mp4.data(), static_cast<uint32_t>(mp4.size()), 0, 0, 0, 0, 0),
              1);
    EXPECT_EQ(error(), 7);

    tov::audio::media().busy.store(1);
    EXPECT_EQ(tovVideoPlay("rom://swf.swf", 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(error(), 1001);
    tov::audio::media().busy.store(0);

    EXPECT_EQ(tovVideoPause(), 1);
    EXPECT_EQ(error(), 1001);
    EXPECT_EQ(tovVideoResume(), 1);
    EXPECT_EQ(error(), 1001);
    EXPECT_EQ(stopped(), 0);
}

TEST_F(VideoTest, PropertiesAndCodecs) {
    setting("VideoVolDefault", "200");
    setting("VideoVolScale", "50");
    start();
    EXPECT_EQ(tovVideoGetInt(TOV_VIDEO_VOLUME), 200);
    EXPECT_EQ(tovVideoGetInt(TOV_VIDEO_VOLUME_DEFAULT), 200);
    EXPECT_EQ(tovVideoSetInt(TOV_VIDEO_VOLUME, 999), 0);
    EXPECT_EQ(tovVideoGetInt(TOV_VIDEO_VOLUME), 256);
    EXPECT_EQ(g_tovVideoGlobals.scaledVolume, 128);
    EXPECT_EQ(tovVideoSetInt(TOV_VIDEO_VOLUME, -5), 0);
    EXPECT_EQ(tovVideoGetInt(TOV_VIDEO_VOLUME), 0);
    EXPECT_EQ(tovVideoSetInt(TOV_VIDEO_STATUS, 1), 1);
    EXPECT_EQ(error(), 1);
    EXPECT_EQ(tovVideoGetInt(TOV_VIDEO_STATUS), 0);
    EXPECT_EQ(tovVideoGetInt(TOV_VIDEO_POSITION), 0);
    EXPECT_EQ(tovVideoGetInt(TOV_VIDEO_AVAILABLE), 1);
    EXPECT_EQ(tovVideoGetInt(4), -1);
    EXPECT_EQ(error(), 1);
    for (int32_t code = 0; code <= 12; ++code) {
        const bool supported = code >= 1 && code <= 10 && code != 6;
        EXPECT_EQ(tovVideoIsCodecSupported(code), supported ? 1 : 0) << code;
    }
    EXPECT_EQ(g_tovVideoGlobals.ownSession.load(), 1);
    tovDeviceTerminate(TOV_MODULE_VIDEO);
    EXPECT_EQ(tovVideoIsCodecSupported(1), 0);
    EXPECT_EQ(error(), 5);
    EXPECT_EQ(tovVideoGetInt(TOV_VIDEO_VOLUME), 0);
    EXPECT_EQ(error(), 5);
}

TEST_F(VideoTest, JpegFileIsDrawnAtItsSizeClippedAndStoppedFollowsAtOnce) {
    start(64, 48);
    const Colour red{230, 20, 20}, blue{20, 20, 230};
    // Left half red, right half blue: shows which part of the image landed where.
    put("pic.jpg", tovtest::makeJpeg(32, 16, [&](int x, int) { return x < 16 ? red : blue; }));
    struct Case {
        int32_t x, y;
    } cases[] = {{10, 5}, {-8, -4}, {48, 40}};
    for (const Case &c : cases) {
        tovSurfaceBlank(0);
        stopped() = 0;
        const uint64_t frames = tov::host::present::headless::lastFrame().count;
        ASSERT_EQ(tovVideoPlay("rom://pic.jpg", 0, c.x, c.y, 0, 0), 0) << c.x;
        EXPECT_EQ(stopped(), 1) << c.x;
        EXPECT_GT(tov::host::present::headless::lastFrame().count, frames);
        for (int32_t y = 0; y < 48; y += 3)
            for (int32_t x = 0; x < 64; x += 3) {
                const int32_t ix = x - c.x, iy = y - c.y;
                const bool inside = ix >= 0 && ix < 32 && iy >= 0 && iy < 16;
                // Leave the blurred seam between the halves out.
                if (inside && (ix == 15 || ix == 16))
                    continue;
                const Colour want = !inside ? Colour{0, 0, 0} : ix < 16 ? red : blue;
                ASSERT_TRUE(tovtest::near(surfacePixel(x, y), want))
                    << c.x << "," << c.y << " at " << x << "," << y;
                ASSERT_TRUE(tovtest::near(shownPixel(x, y), want)) << x << "," << y;
            }
    }
    // Entirely outside the surface: only the callback.
    stopped() = 0;
    tovSurfaceBlank(0);
    EXPECT_EQ(tovVideoPlay("rom://pic.jpg", 0, 65, 0, 0, 0), 0);
    EXPECT_EQ(tovVideoPlay("rom://pic.jpg", 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(tovVideoPlay("rom://pic.jpg", 0, -40, 0, 32, 16), 0);
    EXPECT_EQ(stopped(), 3);
    EXPECT_TRUE(tovtest::near(surfacePixel(1, 1), red));
}

TEST_F(VideoTest, JpegFromMemoryIsScaledToTheRectangle) {
    start(64, 48);
    const Colour green{20, 200, 40};
    Bytes jpeg = tovtest::solidJpeg(8, 8, green);
    int32_t width = 0, height = 0;
    ASSERT_EQ(tovVideoGetSizeFromBuffer_iphone(jpeg.data(), static_cast<uint32_t>(jpeg.size()),
                                               &width, &height),
              1);
    EXPECT_EQ(width, 8);
    EXPECT_EQ(height, 8);
    tovSurfaceBlank(0);
    ASSERT_EQ(
        tovVideoPlayFromBuffer(jpeg.data(), static_cast<uint32_t>(jpeg.size()), 0, 4, 2, 40, 30),
        0);
    EXPECT_EQ(stopped(), 1);
    EXPECT_TRUE(tovtest::near(surfacePixel(4, 2), green));
    EXPECT_TRUE(tovtest::near(surfacePixel(43, 31), green));
    EXPECT_TRUE(tovtest::near(surfacePixel(44, 31), Colour{0, 0, 0}));
    EXPECT_TRUE(tovtest::near(surfacePixel(43, 32), Colour{0, 0, 0}));
    // Damaged data that still starts like a JPEG.
    Bytes broken(jpeg.begin(), jpeg.begin() + 40);
    EXPECT_EQ(tovVideoPlayFromBuffer(broken.data(), 40, 0, 0, 0, 10, 10), 1);
    EXPECT_EQ(tovVideoGetSizeFromBuffer_iphone(broken.data(), 10, &width, &height), 0);
}

// The most rows any reading of a JPEG handed out while a case was shown.
int32_t g_mostRows;
void recordRows(const tov::host::jpeg::Work &work) noexcept {
    g_mostRows = std::max(g_mostRows, work.rows);
}

// A picture whose data ends before its last block would show grey where the data is missing,
// whatever its coding, and one cut off where a scan begins would show without the components, or
// the coefficients, of the scans cut off: all are refused, and one whose data is far smaller than
// the size it declares costs no more than its data. One that is whole but for its end marker
// still shows, and so does a progressive one that has the first coefficients of every component
// and its end marker. Its scans are read no further than encoders write them and its size allows.
TEST_F(VideoTest, AJpegWhoseDataEndsEarlyIsRefused) {
    start(64, 48);
    // Detail everywhere, so that each part of the picture has data of its own.
    auto pattern = [](int32_t width) {
        return [width](int32_t y, tovtest::Rgba *row) {
            for (int32_t x = 0; x < width; ++x)
                row[x] = {static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(y * 5 ^ x),
                          static_cast<uint8_t>(x * y), 255};
        };
    };
    auto bytes = [](const std::string &s) { return Bytes(s.begin(), s.end()); };
    auto firstBytes = [](Bytes b, size_t n) { return Bytes(b.begin(), b.begin() + n); };
    const Bytes baseline = bytes(tovtest::jpegBytes(256, 256, 3, false, pattern(256)));
    const Bytes progressive = bytes(tovtest::jpegBytes(256, 256, 3, true, pattern(256)));
    const Bytes arithmetic = bytes(tovtest::jpegArithmeticBytes(256, 256, 3, false, pattern(256)));
    const Bytes arithmeticProgressive =
        bytes(tovtest::jpegArithmeticBytes(256, 256, 3, true, pattern(256)));
    // Where the scan after the first few begins: its first coefficients are all there.
    const std::string progressiveText(progressive.begin(), progressive.end());
    size_t fourthScan = 0;
    for (int k = 0; k < 4; ++k)
        fourthScan = progressiveText.find("\xFF\xDA", fourthScan + 2);
    // Its pixels would take 64 MB.
    const Bytes large = bytes(tovtest::jpegBytes(4096, 4096, 3, false, pattern(4096), 50));
    // A scan for each component, whole or cut off (with its end marker) where a scan begins: the
    // components of the scans cut off would have no data at all.
    auto componentScans = [&](bool progressive, size_t kept) {
        std::vector<jpeg_scan_info> scans;
        for (int c = 0; c < 3; ++c)
            scans.push_back({1, {c, 0, 0, 0}, 0, progressive ? 0 : 63, 0, 0});
        for (int c = 0; progressive && c < 3; ++c)
            scans.push_back({1, {c, 0, 0, 0}, 1, 63, 0, 0});
        std::string jpeg = tovtest::jpegInScans(256, 256, 3, pattern(256), scans);
        size_t at = 0;
        for (size_t k = 0; k <= kept && at != std::string::npos; ++k)
            at = jpeg.find("\xFF\xDA", at + 2);
        if (at != std::string::npos)
            jpeg.replace(at, std::string::npos, "\xFF\xD9");
        return bytes(jpeg);
    };
    // Cut at half, where a restart is still due, with its end marker after the cut.
    auto cutBeforeARestart = [&](bool arithmetic, bool progressive) {
        const std::string jpeg =
            tovtest::jpegRestarting(256, 256, 1, arithmetic, pattern(256), progressive);
        return bytes(jpeg.substr(0, jpeg.size() / 2) + "\xFF\xD9");
    };
    const auto flat = tovtest::halves(2048, {90, 120, 200, 255}, {90, 120, 200, 255});
    const struct Case {
        const char *what;
        Bytes jpeg;
        bool shown;
        bool small;         // its data far smaller than the pixels it declares
        bool noRow = false; // refused before its first row is decoded
    } cases[] = {
        {"8192 x 8192 declared, 16 x 16 of data", bytes(tovtest::jpegDeclaring(8192, 8192, false)),
         false, true, true},
        // Its end marker stands where its 12th restart is due, in its first row of 512 units.
        {"8192 x 8192 declared, 64 x 48 of arithmetic-coded data restarting at every unit",
         bytes(tovtest::withDeclaredSize(
             tovtest::jpegRestarting(64, 48, 1, true, tovtest::noise(64)), 8192, 8192)),
         false, true, true},
        {"the same, progressive", bytes(tovtest::jpegDeclaring(8192, 8192, true)), false, true},
        {"4096 x 4096, cut at three quarters", firstBytes(large, large.size() / 4 * 3), false,
         false},
        {"progressive, cut in its last scan", firstBytes(progressive, progressive.size() - 200),
         false, true},
        {"progressive, cut where its fourth scan begins", firstBytes(progressive, fourthScan),
         false, true},
        {"arithmetic-coded, cut at half", firstBytes(arithmetic, arithmetic.size() / 2), false,
         true},
        {"arithmetic-coded, progressive, cut in its last scan",
         firstBytes(arithmeticProgressive, arithmeticProgressive.size() - 200), false, true},
        // Arithmetic-coded data may end at a marker before its last blocks; where the coding
        // restarts, one other than the restart due says it ended early, whatever the coding.
        {"restarting at every unit, cut with an end marker", cutBeforeARestart(false, false), false,
         true},
        {"progressive, restarting at every unit, cut with an end marker",
         cutBeforeARestart(false, true), false, true},
        {"arithmetic-coded, restarting at every unit, cut with an end marker",
         cutBeforeARestart(true, false), false, true},
        {"arithmetic-coded, progressive, restarting at every unit, cut with an end marker",
         cutBeforeARestart(true, true), false, true},
        {"1001 scans", bytes(tovtest::jpegDeclaring(16, 16, true, 1001)), false, true},
        {"1000 arithmetic-coded scans of 2048 x 2048",
         bytes(tovtest::jpegArithmeticDeclaring(2048, 1000)), false, true},
        {"a scan for each component, cut after the first two", componentScans(false, 2), false,
         true},
        {"progressive, cut after the first coefficients of two components", componentScans(true, 2),
         false, true},
        {"progressive, cut after the first coefficients of all three", componentScans(true, 3),
         true, true},
        {"a scan for each component", componentScans(false, 3), true, true},
        {"whole but for the end marker", firstBytes(baseline, baseline.size() - 2), true, true},
        {"whole", baseline, true, true},
        {"whole, progressive", progressive, true, true},
        {"whole, arithmetic-coded", arithmetic, true, true},
        {"whole, arithmetic-coded, progressive", arithmeticProgressive, true, true},
        {"whole, restarting at every unit",
         bytes(tovtest::jpegRestarting(256, 256, 1, false, pattern(256))), true, true},
        {"whole, progressive, restarting at every unit",
         bytes(tovtest::jpegRestarting(256, 256, 1, false, pattern(256), true)), true, true},
        {"whole, arithmetic-coded, restarting at every unit",
         bytes(tovtest::jpegRestarting(256, 256, 1, true, pattern(256))), true, true},
        {"whole, arithmetic-coded, progressive, restarting at every unit",
         bytes(tovtest::jpegRestarting(256, 256, 1, true, pattern(256), true)), true, true},
        // Its decoder meets the end marker in the first of 128 rows of units.
        {"flat 2048 x 2048, arithmetic-coded, in a few hundred bytes",
         bytes(tovtest::jpegArithmeticBytes(2048, 2048, 3, false, flat)), true, false},
    };
    tov::host::jpeg::setWorkWatchForTest(recordRows);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tovSurfaceBlank(0);
        stopped() = 0;
        g_mostRows = 0;
        tovResult result = TOV_RESULT_ERROR;
        const int64_t grown = tovtest::residentPeakGrowth([&] {
            result = tovVideoPlayFromBuffer(c.jpeg.data(), static_cast<uint32_t>(c.jpeg.size()), 0,
                                            0, 0, 64, 48);
        });
        if (c.noRow) {
            EXPECT_EQ(g_mostRows, 0);
        }
        EXPECT_EQ(result, c.shown ? TOV_RESULT_SUCCESS : TOV_RESULT_ERROR);
        EXPECT_EQ(stopped(), c.shown ? 1 : 0);
        // Far below the 256 MB of pixels declared (an address sanitizer's shadow of what the
        // decoder reserves for the coefficients of a progressive picture counts too).
        if (c.small) {
            EXPECT_LT(grown, 24 * tovtest::kMegabyte + tovtest::sanitizerShadowOf(8192 * 8192 * 4));
        }
        if (!c.shown) {
            EXPECT_TRUE(tovtest::near(surfacePixel(32, 24), Colour{0, 0, 0}));
        }
    }
    tov::host::jpeg::setWorkWatchForTest(nullptr);
}

class MovieTest : public VideoTest {
  protected:
    void SetUp() override {
        VideoTest::SetUp();
        tovtest::VideoRecipe recipe;
        recipe.width = 32;
        recipe.height = 24;
        recipe.frames = 8;
        clip_ = tovtest::makeVideo(recipe);
        ASSERT_FALSE(clip_.empty());
        put("clip.mp4", clip_);
        start(64, 48);
    }
    // Whether the layer shows a frame of the clip at (x, y).
    static bool showsClip(uint32_t x, uint32_t y) {
        const Colour c = shownPixel(x, y);
        for (int frame = 0; frame < 8; ++frame) {
            tovtest::Rgb want = tovtest::frameColour(frame);
            if (tovtest::near(c, Colour{want.r, want.g, want.b}))
                return true;
        }
        return false;
    }
    Bytes clip_;
};

TEST_F(MovieTest, MoviePlaysIntoItsRectangleAndEndsWithTheStoppedCallback) {
    ASSERT_EQ(tovVideoPlay("rom://clip.mp4", 1, 8, 8, 32, 24), 0);
    EXPECT_EQ(tovVideoIsPlaying(), 1);
    EXPECT_EQ(tovVideoGetInt(TOV_VIDEO_STATUS), 1);
    ASSERT_TRUE(yieldUntil([] { return showsClip(20, 18); }));
    EXPECT_TRUE(tovtest::near(shownPixel(2, 2), Colour{0, 0, 0})); // the surface outside
    ASSERT_TRUE(yieldUntil([] { return stopped() == 1; }));
    EXPECT_EQ(tovVideoIsPlaying(), 0);
    EXPECT_EQ(tovVideoGetInt(TOV_VIDEO_POSITION), 0);
    EXPECT_EQ(tov::audio::media().busy.load(), 0);
}

// A movie of rom:// plays whatever the length of the drive's directory.
TEST_F(MovieTest, AMoviePlaysFromAnInstalledDirectoryOfAnyLength) {
    for (const size_t length : {300, 1500}) {
        SCOPED_TRACE(length);
        const std::string rom = tovtest::longDirectory(root_ + "/deep", length);
        std::ofstream(rom + "/clip.mp4", std::ios::binary)
            .write(reinterpret_cast<const char *>(clip_.data()),
                   static_cast<std::streamsize>(clip_.size()));
        tovFileSetDrivePrefix("rom://", rom.c_str());
        stopped() = 0;
        ASSERT_EQ(tovVideoPlay("rom://clip.mp4", 1, 8, 8, 32, 24), 0) << error();
        EXPECT_TRUE(yieldUntil([] { return showsClip(20, 18); }));
        ASSERT_TRUE(yieldUntil([] { return stopped() == 1; }));
    }
}

TEST_F(MovieTest, ZeroSizeFillsTheSurfaceView) {
    ASSERT_EQ(tovVideoPlay("rom://clip.mp4", 1, 5, 5, 0, 0), 0);
    EXPECT_EQ(g_tovVideoGlobals.fillView.load(), 1);
    // 32 x 24 fitted into 64 x 48 covers the whole layer.
    ASSERT_TRUE(yieldUntil([] { return showsClip(1, 1) && showsClip(62, 46); }));
    tovVideoStop();
    ASSERT_TRUE(yieldUntil([] { return stopped() == 1; }));
}

TEST_F(MovieTest, PauseResumeAndPosition) {
    ASSERT_EQ(tovVideoPlay("rom://clip.mp4", 1, 0, 0, 32, 24), 0);
    ASSERT_TRUE(yieldUntil([] { return g_tovVideoGlobals.runStart.load() != 0; }));
    ASSERT_EQ(tovVideoPause(), 0);
    EXPECT_EQ(tovVideoGetInt(TOV_VIDEO_STATUS), 2);
    EXPECT_EQ(tovVideoIsPlaying(), 0);
    EXPECT_EQ(tovVideoPause(), 1);
    EXPECT_EQ(error(), 1001);
    ASSERT_TRUE(yieldUntil([] { return g_tovVideoGlobals.runStart.load() == 0; }));
    const int32_t position = tovVideoGetInt(TOV_VIDEO_POSITION);
    EXPECT_GE(position, 0);
    EXPECT_EQ(tovVideoGetInt(TOV_VIDEO_POSITION), position); // a paused movie stands still
    ASSERT_EQ(tovVideoResume(), 0);
    EXPECT_EQ(tovVideoResume(), 1);
    EXPECT_EQ(error(), 1001);
    EXPECT_EQ(tovVideoGetInt(TOV_VIDEO_STATUS), 1);
    ASSERT_TRUE(yieldUntil([] { return stopped() == 1; }));
    EXPECT_EQ(tovVideoGetInt(TOV_VIDEO_STATUS), 0);
}

TEST_F(MovieTest, SecondMovieReplacesTheFirstAndStopEndsIt) {
    ASSERT_EQ(tovVideoPlay("rom://clip.mp4", 1, 0, 0, 32, 24), 0);
    ASSERT_EQ(tovVideoPlay("rom://clip.mp4", 1, 0, 0, 32, 24), 0);
    ASSERT_TRUE(yieldUntil([] { return stopped() == 1; }));
    EXPECT_EQ(tovVideoIsPlaying(), 1);
    tovVideoStop();
    EXPECT_EQ(tovVideoIsPlaying(), 0);
    ASSERT_TRUE(yieldUntil([] { return stopped() == 2; }));
    // Starting compressed audio stops a movie too.
    ASSERT_EQ(tovVideoPlay("rom://clip.mp4", 1, 0, 0, 32, 24), 0);
    tov::audio::media().videoStop.load()();
    EXPECT_EQ(tovVideoIsPlaying(), 0);
    ASSERT_TRUE(yieldUntil([] { return stopped() == 3; }));
}

TEST_F(MovieTest, UnloadableMovieReleasesItselfAndDefaultFormatStillTriesIt) {
    put("odd.mp4", movie(ftyp("isom", {"abcd"}), {"avc1"}));
    setting("DefaultVideoFormat", "1");
    ASSERT_EQ(tovVideoPlay("rom://odd.mp4", 1, 0, 0, 0, 0), 0);
    EXPECT_EQ(error(), 1000);
    ASSERT_TRUE(yieldUntil([] { return stopped() == 1; }));
    EXPECT_EQ(tovVideoIsPlaying(), 0);
}

TEST_F(MovieTest, AMovieLargerThanTheBoundIsNeverPlayed) {
    tovtest::VideoRecipe wide;
    wide.width = 4112;
    wide.height = 16;
    wide.frames = 25;
    put("wide.mp4", tovtest::makeVideo(wide));
    put("declared.mp4", tovtest::makeDeclaredH264(29044, 8224));
    for (const char *path : {"rom://wide.mp4", "rom://declared.mp4"}) {
        SCOPED_TRACE(path);
        stopped() = 0;
        ASSERT_EQ(tovVideoPlay(path, 1, 0, 0, 0, 0), 0);
        bool played = false;
        ASSERT_TRUE(yieldUntil([&played] {
            played = played || g_tovVideoGlobals.runStart.load() != 0;
            return stopped() == 1;
        }));
        EXPECT_FALSE(played);
        EXPECT_EQ(tovVideoIsPlaying(), 0);
    }
}

// A movie whose times jump days ahead part-way (past 49.7 days a wait in milliseconds would wrap)
// goes on from the picture after the jump and ends with the stopped callback.
TEST_F(MovieTest, AMovieWhoseTimesJumpAheadStillEnds) {
    for (const int64_t days : {30, 60}) {
        SCOPED_TRACE(days);
        tovtest::VideoRecipe recipe;
        recipe.width = 32;
        recipe.height = 24;
        recipe.frames = 8;
        recipe.jumpFrom = 5; // the sixth frame on
        recipe.jumpSeconds = days * 24 * 60 * 60;
        const Bytes jumping = tovtest::makeVideo(recipe);
        ASSERT_FALSE(jumping.empty());
        put("jump.mp4", jumping);
        stopped() = 0;
        ASSERT_EQ(tovVideoPlay("rom://jump.mp4", 1, 0, 0, 32, 24), 0);
        ASSERT_TRUE(yieldUntil([] { return stopped() == 1; }));
        EXPECT_EQ(tovVideoIsPlaying(), 0);
        EXPECT_EQ(tov::audio::media().busy.load(), 0);
    }
}

TEST_F(MovieTest, SuspendPausesAndResumePlaysAgain) {
    ASSERT_EQ(tovVideoPlay("rom://clip.mp4", 1, 0, 0, 32, 24), 0);
    tovVideoSuspend();
    EXPECT_EQ(tovVideoGetInt(TOV_VIDEO_STATUS), 2);
    tovVideoDoResume();
    EXPECT_EQ(tovVideoGetInt(TOV_VIDEO_STATUS), 1);
    tovDeviceTerminate(TOV_MODULE_VIDEO); // stops the movie as it goes
    EXPECT_EQ(tovMovieIsPlaying(), 0);
}

} // namespace
