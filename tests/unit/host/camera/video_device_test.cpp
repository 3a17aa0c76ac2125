// The video-device camera: finding devices in a directory of the test's own, turning recorded
// device streams into BGRA frames of the preset's size and rate, and the camera extension
// streaming them to the game.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "camera/camera.h"
#include "host/camera/v4l2/frame_converter.h"
#include "imagepicker/imagepicker.h"
#include "unit/host/camera/recorded_stream.h"
#include "unit/platform/ext_runtime.h"

namespace {

namespace fs = std::filesystem;
namespace hc = tov::host::camera;
namespace vd = tov::host::camera::video_device;
using tovtest::RecordedStream;
using tovtest::Recording;
using tovtest::Rgb;

// ---- Conversion of device frames.

// The BGRA pixel at (x, y) is near colour (JPEG and YUV round by a few steps).
::testing::AssertionResult near(const std::vector<uint8_t> &bgra, int32_t width, int32_t x,
                                int32_t y, Rgb colour) {
    // The frame is packed at four bytes a pixel, so the pixel sits at (y * width + x) * 4; its
    // bytes are blue, green, red, so got is read back to front to line up with the colour's r, g,
    // b, and each channel may be off by at most 12.
    const uint8_t *p = bgra.data() + (static_cast<size_t>(y) * width + x) * 4;
    const int got[3] = {p[2], p[1], p[0]}, wanted[3] = {colour.r, colour.g, colour.b};
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - wanted[i]) > 12)
            return ::testing::AssertionFailure()
                   << "(" << x << ", " << y << ") is " << got[0] << ", " << got[1] << ", " << got[2]
                   << " for " << wanted[0] << ", " << wanted[1] << ", " << wanted[2];
    return ::testing::AssertionSuccess();
}

// A fresh converter is opened from the recording's device format to the asked size, and the frame
// is converted into a buffer of width * height * 4 bytes; a failed open or conversion is reported,
// but the buffer is still returned.
std::vector<uint8_t> converted(const Recording &r, const std::vector<uint8_t> &frame, int32_t width,
                               int32_t height) {
    vd::FrameConverter converter;
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    EXPECT_TRUE(converter.open(r.format, width, height));
    EXPECT_TRUE(converter.convert(frame.data(), frame.size(), bgra.data()));
    return bgra;
}

// Every case records the quadrants picture at 320x240 and converts it to 192x144; the points
// sampled, (48, 36), (144, 36), (48, 108) and (144, 108), are the middles of the four quadrants
// there, far from the edges where chroma subsampling and JPEG blend neighbouring colours.
TEST(VideoDeviceFrames, EachDeviceFormatGivesThePicturesColours) {
    const struct {
        const char *name;
        uint32_t fourcc;
        bool stripTables;
    } cases[] = {
        {"YUYV", V4L2_PIX_FMT_YUYV, false},
        {"NV12", V4L2_PIX_FMT_NV12, false},
        {"I420", V4L2_PIX_FMT_YUV420, false},
        {"YV12", V4L2_PIX_FMT_YVU420, false},
        {"RGB24", V4L2_PIX_FMT_RGB24, false},
        {"BGR24", V4L2_PIX_FMT_BGR24, false},
        {"BGRA", V4L2_PIX_FMT_ABGR32, false},
        {"Motion JPEG", V4L2_PIX_FMT_MJPEG, false},
        {"Motion JPEG without Huffman tables", V4L2_PIX_FMT_MJPEG, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Recording r = tovtest::record(c.fourcc, 320, 240, 1, 0);
        std::vector<uint8_t> frame = r.frames[0];
        // Checking that the frame got shorter proves the Huffman segments were present and
        // removed, so this case really differs from the plain Motion JPEG one.
        if (c.stripTables) {
            frame = tovtest::withoutHuffmanTables(frame);
            ASSERT_LT(frame.size(), r.frames[0].size());
        }
        const std::vector<uint8_t> bgra = converted(r, frame, 192, 144);
        for (int32_t y : {36, 108})
            for (int32_t x : {48, 144})
                EXPECT_TRUE(near(bgra, 192, x, y, tovtest::quadrants(x, y, 192, 144)));
    }
}

// Red with blue bands at two edges: a quarter of the longer side in all.
Rgb wideBands(int32_t x, int32_t, int32_t width, int32_t) {
    // At a width of 320, width / 8 is 40, so x < 40 and x >= 280 are blue: 80 of 320 columns, a
    // quarter.
    return x < width / 8 || x >= width - width / 8 ? Rgb{40, 60, 190} : Rgb{200, 40, 40};
}
Rgb tallBands(int32_t, int32_t y, int32_t, int32_t height) {
    // The same bands across rows: y is passed as the x and height as the width, so the blue is at
    // the top and bottom.
    return wideBands(y, 0, height, 0);
}

// The frame's shape is kept: a picture of another shape loses its edges rather than being
// squashed into the preset's.
TEST(VideoDeviceFrames, APictureOfAnotherShapeIsCroppedNotSquashed) {
    // Kept at 4:3, the 320x180 picture keeps its middle 240 columns (180 * 4 / 3), losing 40 on
    // each side, exactly its bands; the 240x320 one keeps 180 rows, losing 70 at each end, more
    // than its 40-row bands. Squashed, the bands would reach the sampled columns 1 and 190, or
    // rows 1 and 142, and they would be blue.
    const struct {
        const char *name;
        int32_t width, height;
        tovtest::Picture picture;
    } cases[] = {{"16:9", 320, 180, wideBands}, {"3:4", 240, 320, tallBands}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Recording r = tovtest::record(V4L2_PIX_FMT_YUYV, c.width, c.height, 1, 0, c.picture);
        const std::vector<uint8_t> bgra = converted(r, r.frames[0], 192, 144);
        for (int32_t x : {1, 96, 190})
            for (int32_t y : {1, 72, 142})
                EXPECT_TRUE(near(bgra, 192, x, y, Rgb{200, 40, 40}));
    }
}

// One converter serves every case and is opened again each time with that case's format; the cut
// JPEG keeps only its first 200 bytes, and the garbage, all 0x5A, holds no JPEG marker at all.
TEST(VideoDeviceFrames, ShortOrDamagedFramesAreRefused) {
    vd::FrameConverter converter;
    std::vector<uint8_t> bgra(192 * 144 * 4);
    Recording yuyv = tovtest::record(V4L2_PIX_FMT_YUYV, 320, 240, 1, 0);
    Recording i420 = tovtest::record(V4L2_PIX_FMT_YUV420, 320, 240, 1, 0);
    Recording jpeg = tovtest::record(V4L2_PIX_FMT_MJPEG, 320, 240, 1, 0);
    const std::vector<uint8_t> garbage(4000, 0x5A);
    const struct {
        const char *name;
        const Recording &recording;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"YUYV a byte short", yuyv, {yuyv.frames[0].begin(), yuyv.frames[0].end() - 1}},
        {"I420 without its last chroma row",
         i420,
         {i420.frames[0].begin(), i420.frames[0].end() - 80}},
        {"JPEG cut after its header", jpeg, {jpeg.frames[0].begin(), jpeg.frames[0].begin() + 200}},
        {"not JPEG at all", jpeg, garbage},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(converter.open(c.recording.format, 192, 144));
        EXPECT_FALSE(converter.convert(c.bytes.data(), c.bytes.size(), bgra.data()));
    }
    // A line narrower than its pixels, an unknown format and no size cannot be opened.
    EXPECT_FALSE(converter.open({V4L2_PIX_FMT_YUYV, 320, 240, 320}, 192, 144));
    // The bytes per line are 0, as for Motion JPEG, so only the format is what is refused.
    EXPECT_FALSE(converter.open({V4L2_PIX_FMT_H264, 320, 240, 0}, 192, 144));
    // The YUYV line of 640 bytes is right for 320 pixels, so only the output width of 0 makes this
    // open fail.
    EXPECT_FALSE(converter.open({V4L2_PIX_FMT_YUYV, 320, 240, 640}, 0, 144));
}

// ---- Devices and sessions.

// The recording the next opened device plays, and what the session asked of the device.
const Recording *g_recording = nullptr;
// Filled in by openRecording with the arguments a session passed to open its device.
struct Asked {
    std::string path;
    int32_t width, height, framesPerSecond;
};
Asked g_asked;
// The stream last opened, kept so a test can wait on playedOut.
RecordedStream *g_stream = nullptr;

// Installed by the fixture as the way to open a device. The request is recorded before g_recording
// is checked, so a test sees what was asked even when the open fails; with no recording it returns
// nullptr.
vd::FrameSource *openRecording(const char *path, int32_t width, int32_t height,
                               int32_t framesPerSecond) {
    g_asked = {path, width, height, framesPerSecond};
    if (!g_recording)
        return nullptr;
    g_stream = new RecordedStream(*g_recording);
    return g_stream;
}
// A probe that accepts any path, so the symlinks to /dev/null count as capture devices.
bool anyDevice(const char *) {
    return true;
}
// Accepts every device but the one named video3.
bool notVideo3(const char *path) {
    // Only the last component of the path is compared, so the directory it lies in does not
    // matter.
    return fs::path(path).filename() != "video3";
}

// Each test gets a dev directory of its own under the runtime's root, with the device search
// pointed at it; TearDown clears the camera service, the seams and the surface property reader, so
// no later test inherits them.
class VideoDevice : public tovtest::ExtRuntime {
  protected:
    void SetUp() override {
        ExtRuntime::SetUp();
        devices_ = root_ / "dev";
        fs::create_directory(devices_);
        // These globals outlive a test, so each one starts from nothing.
        g_recording = nullptr;
        g_stream = nullptr;
        g_asked = {};
        vd::setSeams(devices_.c_str(), anyDevice, openRecording);
    }
    void TearDown() override {
        ExtRuntime::TearDown();
        hc::setCameraService(nullptr);
        vd::setSeams(nullptr, nullptr, nullptr);
        tov::imagepicker::setSurfacePropertyReader(nullptr);
    }
    // A device node: a name for a character device the test may open.
    void device(const char *name, const char *target = "/dev/null") {
        // A symlink to a character device, /dev/null unless told otherwise, makes a node the test
        // can open without being allowed to make real device nodes.
        fs::create_symlink(target, devices_ / name);
    }

    fs::path devices_;
};

// Only video2 and video10 qualify: video3 is refused by the probe, videoX and video have no
// number, radio0 has another prefix, and video1 is a regular file. They come in the order of their
// numbers, 2 before 10, not in the order of their names, where video10 sorts first.
TEST_F(VideoDevice, DevicesAreCharacterDevicesNamedVideoInTheOrderOfTheirNumbers) {
    device("video10");
    device("video2", "/dev/zero");
    device("video3"); // the probe refuses it
    device("videoX"); // not a number
    device("video");  // no number
    device("radio0"); // another kind
    std::ofstream(devices_ / "video1") << "a regular file";
    const std::string dev = devices_.string();
    char paths[4][vd::kDevicePathSize];
    ASSERT_EQ(vd::findDevices(dev.c_str(), notVideo3, paths, 4), 2);
    EXPECT_STREQ(paths[0], (dev + "/video2").c_str());
    EXPECT_STREQ(paths[1], (dev + "/video10").c_str());
    // With room for one path, only the lowest-numbered device is returned.
    EXPECT_EQ(vd::findDevices(dev.c_str(), notVideo3, paths, 1), 1);
    EXPECT_STREQ(paths[0], (dev + "/video2").c_str());
    // A directory that does not exist yields no devices rather than an error.
    EXPECT_EQ(vd::findDevices((dev + "/none").c_str(), notVideo3, paths, 4), 0);

    // The system's probe takes only capture devices.
    EXPECT_FALSE(vd::isCaptureDevice("/dev/null"));
    // A regular file and a path that does not exist are refused as well.
    EXPECT_FALSE(vd::isCaptureDevice((devices_ / "video1").c_str()));
    EXPECT_FALSE(vd::isCaptureDevice((devices_ / "none").c_str()));
}

// The directory is not emptied between cases, so they build on each other: the last one adds
// video0 to the video4 left from before, and video0, with the lower number, becomes the back
// camera and video4 the front.
TEST_F(VideoDevice, TheFirstDeviceIsTheBackCameraAndTheSecondTheFrontOne) {
    hc::CameraService &camera = vd::service();
    // A recording of no frames: a session opened on it never delivers a frame and only waits.
    Recording r = tovtest::record(V4L2_PIX_FMT_YUYV, 32, 24, 0, 0);
    g_recording = &r;
    const struct {
        std::vector<const char *> devices;
        bool any, back, front;
        const char *frontPath;
    } cases[] = {
        {{}, false, false, false, nullptr},
        {{"video4"}, true, true, false, nullptr},
        {{"video0"}, true, true, true, "video4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.devices.size());
        for (const char *name : c.devices)
            device(name);
        bool any = false, back = false, front = false;
        hc::Session *session = nullptr;
        ui_->run([&] {
            any = camera.hasVideoDevice();
            back = camera.hasDevice(hc::Position::Back);
            front = camera.hasDevice(hc::Position::Front);
            // Opening without a delegate gives no session in every case, whether or not a device
            // exists.
            session =
                camera.open({hc::Position::Front, hc::Preset::Low, hc::kFormatBgra, 20}, nullptr);
        });
        EXPECT_EQ(any, c.any);
        EXPECT_EQ(back, c.back);
        EXPECT_EQ(front, c.front);
        EXPECT_EQ(session, nullptr) << "a session needs a delegate";
        if (c.frontPath) {
            struct : hc::SessionDelegate {
                void frameArrived(hc::PixelBuffer &) noexcept override {}
                void sessionNotice(hc::Notice) noexcept override {}
            } quiet;
            ui_->run([&] {
                session = camera.open(
                    {hc::Position::Front, hc::Preset::Medium, hc::kFormatBgra, 20}, &quiet);
                camera.close(session);
            });
            EXPECT_NE(session, nullptr);
            EXPECT_EQ(fs::path(g_asked.path).filename(), c.frontPath);
            // The Medium preset asks the device for 480x360 at the 20 frames a second of the
            // request.
            EXPECT_EQ(g_asked.width, 480);
            EXPECT_EQ(g_asked.height, 360);
            EXPECT_EQ(g_asked.framesPerSecond, 20);
        }
    }
}

// Counts what a session hands over.
class Counting final : public hc::SessionDelegate {
  public:
    // A frame counts only if it locks and is the Low preset's 192x144 BGRA with rows of exactly
    // 192 * 4 bytes; anything else counts as wrong. Unlock is called either way.
    void frameArrived(hc::PixelBuffer &buffer) noexcept override {
        if (buffer.lock() && buffer.baseAddress() && buffer.width() == 192 &&
            buffer.height() == 144 && buffer.bytesPerRow() == 192 * 4 &&
            buffer.pixelFormat() == hc::kFormatBgra)
            ++frames;
        else
            ++wrong;
        buffer.unlock();
    }
    void sessionNotice(hc::Notice notice) noexcept override {
        if (notice == hc::Notice::DidStopRunning)
            stopped = true;
    }
    // Atomic, so the test thread may read what the session's delegate calls wrote, whichever
    // thread makes them.
    std::atomic<int32_t> frames{0}, wrong{0};
    std::atomic<bool> stopped{false};
};

// Every case asks for 20 a second. 40 frames 50 ms apart all arrive; 60 frames at 30 a second, or
// 120 at 60, over two seconds thin out to about 40; of 10 Motion JPEG frames, the 2 damaged ones
// are skipped, leaving 8.
TEST_F(VideoDevice, FramesArriveAtMostAtTheAskedRateAndDamagedOnesAreSkipped) {
    device("video0");
    // A camera keeping 20 a second with a little jitter either way.
    Recording jittered = tovtest::record(V4L2_PIX_FMT_YUYV, 64, 48, 40, 50000);
    for (size_t i = 0; i < jittered.timesUs.size(); ++i)
        jittered.timesUs[i] += i % 2 ? 2000 : -2000;
    Recording damaged = tovtest::record(V4L2_PIX_FMT_MJPEG, 64, 48, 10, 50000);
    // Frame 3 becomes 500 bytes of 0x5A, and frame 6 keeps only its first third.
    damaged.frames[3].assign(500, 0x5A);
    damaged.frames[6].resize(damaged.frames[6].size() / 3);
    const struct {
        const char *name;
        // Each case holds its own copy of the recording, and g_recording points into the cases
        // array, which lives through the whole loop.
        Recording recording;
        int32_t least, most;
    } cases[] = {
        {"20 a second with jitter", jittered, 40, 40},
        {"30 a second for two seconds", tovtest::record(V4L2_PIX_FMT_YUYV, 64, 48, 60, 33333), 38,
         41},
        {"60 a second for two seconds", tovtest::record(V4L2_PIX_FMT_YUYV, 64, 48, 120, 16667), 39,
         41},
        {"damaged frames among whole ones", damaged, 8, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_recording = &c.recording;
        Counting counting;
        hc::Session *session = nullptr;
        ui_->run([&] {
            session = vd::service().open({hc::Position::Back, hc::Preset::Low, hc::kFormatBgra, 20},
                                         &counting);
            // This assertion leaves only the lambda; the one after the run stops the test.
            ASSERT_NE(session, nullptr);
            EXPECT_TRUE(vd::service().startRunning(session));
        });
        ASSERT_NE(session, nullptr);
        // playedOut returns once the stream blocks waiting for a frame after its last, so every
        // frame has been taken before the counts are read.
        EXPECT_TRUE(g_stream->playedOut());
        // Stopping ends the wait for a frame that never comes.
        ui_->run([&] { vd::service().close(session); });
        EXPECT_GE(counting.frames.load(), c.least);
        EXPECT_LE(counting.frames.load(), c.most);
        EXPECT_EQ(counting.wrong.load(), 0);
    }
}

// With endsAfter, the stream reports Ended after its 3 frames; the wait is up to 1000 times 5 ms
// for the DidStopRunning notice, and all 3 frames must have come first.
TEST_F(VideoDevice, ADeviceThatGoesAwayStopsItsSession) {
    device("video0");
    Recording r = tovtest::record(V4L2_PIX_FMT_YUYV, 64, 48, 3, 50000);
    r.endsAfter = true;
    g_recording = &r;
    Counting counting;
    hc::Session *session = nullptr;
    ui_->run([&] {
        session = vd::service().open({hc::Position::Back, hc::Preset::Low, hc::kFormatBgra, 20},
                                     &counting);
        vd::service().startRunning(session);
    });
    for (int i = 0; i < 1000 && !counting.stopped.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(counting.stopped.load());
    EXPECT_EQ(counting.frames.load(), 3);
    ui_->run([&] { vd::service().close(session); });
}

// ---- The camera extension over the video devices.

struct GameSaw {
    int32_t frames = 0;
    int32_t stops = 0;
    // The last frame's data as the game received it, and below it a copy of its pitch * height
    // bytes.
    tovCameraFrameData record{};
    std::vector<uint8_t> pixels;
};
GameSaw g_saw;

// systemData carries the frame's tovCameraFrameData; its pixels are copied as pitch * height
// bytes, which counts the padding of each row.
int32_t onFrame(void *systemData, void *) {
    const auto *frame = static_cast<const tovCameraFrameData *>(systemData);
    g_saw.record = *frame;
    const auto *bytes = static_cast<const uint8_t *>(frame->data);
    g_saw.pixels.assign(bytes, bytes + static_cast<size_t>(frame->pitch) * frame->height);
    ++g_saw.frames;
    return 0;
}

int32_t onStop(void *, void *) {
    ++g_saw.stops;
    return 0;
}

// Installed as the surface property reader below; it answers 1 for property 11 and 0 for every
// other.
int32_t portrait(int32_t property) {
    return property == 11 ? 1 : 0;
}

// No device node is made, so getting the extension fails with error code 7 from the camera
// extension.
TEST_F(VideoDevice, WithoutADeviceTheCameraIsUnavailable) {
    hc::setCameraService(&vd::service());
    restart();
    EXPECT_EQ(tovExtGet("tovCamera", nullptr, 0), TOV_RESULT_ERROR);
    EXPECT_EQ(tovEdkErrorGet(tov::camera::kExtensionId), 7);
}

// A size hint of 0 gives the Low preset's 192x144 and 2 the 480x360 of Medium. The default pixel
// type has 2 bytes a pixel (384 = 192 * 2) and BGRA has 4 (768 = 192 * 4).
TEST_F(VideoDevice, RecordedFramesReachTheGameAtThePresetsSize) {
    device("video0");
    Recording r = tovtest::record(V4L2_PIX_FMT_MJPEG, 640, 480, 5, 50000);
    g_recording = &r;
    tov::imagepicker::setSurfacePropertyReader(portrait);
    hc::setCameraService(&vd::service());
    restart();
    ASSERT_EQ(tovExtGet("tovCamera", nullptr, 0), TOV_RESULT_SUCCESS);
    ASSERT_EQ(
        tovCameraRegister(TOV_CAMERA_CALLBACK_FRAME, reinterpret_cast<void *>(onFrame), nullptr),
        TOV_RESULT_SUCCESS);
    ASSERT_EQ(
        tovCameraRegister(TOV_CAMERA_CALLBACK_STOPPED, reinterpret_cast<void *>(onStop), nullptr),
        TOV_RESULT_SUCCESS);
    const struct {
        uint32_t sizeHint;
        int32_t type;
        int32_t width, height, pitch, frameType;
    } cases[] = {
        {0, TOV_CAMERA_PIXEL_DEFAULT, 192, 144, 384, TOV_CAMERA_PIXEL_DEFAULT},
        {2, TOV_CAMERA_PIXEL_DEFAULT, 480, 360, 960, TOV_CAMERA_PIXEL_DEFAULT},
        {0, TOV_CAMERA_PIXEL_BGRA8888, 192, 144, 768, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.sizeHint) + " " + std::to_string(c.type));
        g_saw = GameSaw{};
        ASSERT_EQ(tovCameraStart(c.sizeHint, c.type, 1), TOV_RESULT_SUCCESS);
        // Up to 500 yields of 10 ms, about five seconds, for the first frame.
        for (int i = 0; i < 500 && g_saw.frames == 0; ++i)
            tovDeviceYield(10);
        ASSERT_GT(g_saw.frames, 0);
        EXPECT_TRUE(g_stream->playedOut());
        EXPECT_EQ(tovCameraStop(), TOV_RESULT_SUCCESS);
        // Every frame event comes before the stop's: none is left for the next start.
        for (int i = 0; i < 500 && g_saw.stops == 0; ++i)
            tovDeviceYield(10);
        // Exactly one stop event for each start.
        ASSERT_EQ(g_saw.stops, 1);
        const tovCameraFrameData &f = g_saw.record;
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.pitch, c.pitch);
        EXPECT_EQ(f.type, c.frameType);
        // The top left quadrant's red.
        const uint8_t *p =
            g_saw.pixels.data() + (c.height / 4) * c.pitch + (c.width / 4) * (c.pitch / c.width);
        // p points at (width / 4, height / 4), the middle of the top left quadrant; pitch / width
        // is the bytes a pixel, 2 or 4, with no padding at these sizes.
        if (c.frameType == 0) {
            EXPECT_NEAR(p[2], 200, 12);
            EXPECT_NEAR(p[1], 40, 12);
            EXPECT_NEAR(p[0], 40, 12);
        } else {
            // Two bytes, low one first: red in the top 5 bits, green in the middle 6, blue in the
            // low 5, so 200, 40, 40 become 25, 10, 5.
            const int pixel = p[0] | p[1] << 8;
            EXPECT_NEAR(pixel >> 11, 200 >> 3, 2);
            EXPECT_NEAR((pixel >> 5) & 63, 40 >> 2, 3);
            EXPECT_NEAR(pixel & 31, 40 >> 3, 2);
        }
    }
}

} // namespace
