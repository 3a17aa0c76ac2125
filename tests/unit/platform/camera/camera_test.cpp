// The camera extension driven through the synthetic headless camera on a real UI thread, and
// the pixel conversions on their own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera.h"
#include "device/device.h"
#include "device/device_facts.h"
#include "host/camera/camera.h"
#include "imagepicker/imagepicker.h"
#include "unit/platform/ext_runtime.h"

namespace {

namespace hc = tov::host::camera;
namespace cam = tov::host::camera::headless_camera;

// ---- Conversions.

std::vector<uint16_t> convert(int32_t type, const std::vector<uint8_t> &source, int32_t pitch,
                              int32_t width, int32_t height) {
    // Every slot starts as 0xBEEF, so a pixel the conversion never writes shows up as a mismatch
    // instead of passing as zero. The destination is packed: its pitch is width * 2 bytes and its
    // size is out.size() * 2 bytes.
    std::vector<uint16_t> out(static_cast<size_t>(width) * height, 0xBEEF);
    // A refused conversion fails here and leaves the 0xBEEF fill, so the later comparison fails
    // too and names the case.
    EXPECT_TRUE(tov::camera::convertToRgb565(type, source.data(), source.size(), pitch, width,
                                             height, reinterpret_cast<uint8_t *>(out.data()),
                                             out.size() * 2, width * 2));
    return out;
}

// Each expected value comes from the kept top bits of R, G and B. For example, BGRA bytes {0xFF,
// 0x80, 0x00} give R 0 >> 3 = 0, G 0x80 >> 2 = 0x20 shifted left 5 = 0x400, and B 0xFF >> 3 =
// 0x1F, which makes 0x041F. In the padded BGRA case the pitch is 8 for a 1-pixel row, so bytes 4
// to 7 (the 9s) are never read. Row 0's R 0xF8 gives 0xF800 and row 1's B 0xF8 gives 0x001F.
TEST(CameraConversion, KnownPixelsConvertToRgb565) {
    const struct {
        const char *name;
        int32_t type;
        std::vector<uint8_t> source;
        int32_t pitch, width, height;
        std::vector<uint16_t> expected;
    } cases[] = {
        {"BGRA orange-blue", 4099, {0xFF, 0x80, 0x00, 0xFF}, 4, 1, 1, {0x041F}},
        {"BGRA white, alpha dropped", 4099, {0xFF, 0xFF, 0xFF, 0x00}, 4, 1, 1, {0xFFFF}},
        {"BGRA row padding skipped",
         4099,
         {0, 0, 0xF8, 0, 9, 9, 9, 9, 0xF8, 0, 0, 0},
         8,
         1,
         2,
         {0xF800, 0x001F}},
        {"24-bit R, G, B", 1093, {0x00, 0x80, 0xFF}, 3, 1, 1, {0x041F}},
        // A negative pitch: rows stored from the last upwards, each pixel B, G, R.
        {"24-bit bottom-up B, G, R", 1093, {0xFF, 0, 0, 0, 0, 0xFF}, -3, 1, 2, {0xF800, 0x001F}},
        {"NV21 black", 4097, {16, 16, 16, 16, 128, 128}, 2, 2, 2, {0, 0, 0, 0}},
        {"NV21 white",
         4097,
         {235, 235, 235, 235, 128, 128},
         2,
         2,
         2,
         {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
        {"NV21 below 16 is black", 4097, {0, 0, 0, 0, 128, 128}, 2, 2, 2, {0, 0, 0, 0}},
        // Left 2 x 2 block grey-neutral black, right block red (V 240, U 90): one V, U pair
        // per block.
        {"NV21 pairs per 2 x 2 block",
         4097,
         {16, 16, 82, 82, 16, 16, 82, 82, 128, 128, 240, 90},
         4,
         4,
         2,
         {0, 0, 0xF800, 0xF800, 0, 0, 0xF800, 0xF800}},
        {"planar black and white",
         4098,
         {0, 255, 0, 255, 128, 128},
         2,
         2,
         2,
         {0, 0xFFFF, 0, 0xFFFF}},
        // Red needs the arithmetic shift of a negative sum and the clamp to 0.
        {"planar red", 4098, {76, 76, 76, 76, 85, 255}, 2, 2, 2, {0xF800, 0xF800, 0xF800, 0xF800}},
        // Odd sizes: the last column and row share the samples before them.
        {"planar 3 x 3",
         4098,
         {255, 255, 255, 255, 255, 255, 255, 255, 255, 128, 128},
         3,
         3,
         3,
         std::vector<uint16_t>(9, 0xFFFF)},
    };
    // SCOPED_TRACE adds the case name to any failure inside the loop, because every row goes
    // through the same assertion.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert(c.type, c.source, c.pitch, c.width, c.height), c.expected);
    }
}

// Each row breaks one limit while the other arguments stay valid. For example, a 2 x 2 BGRA frame
// at pitch 8 needs 16 source bytes and gets 15. A 2 x 2 NV21 frame needs 4 luma bytes plus 2
// chroma bytes and gets 5. A 2 x 2 destination at pitch 4 needs 8 bytes and gets 7. For the 24-bit
// case, |-5| is under 2 pixels * 3 bytes.
TEST(CameraConversion, FramesThatDoNotFitAreRefused) {
    // The buffers are shared across all cases. The source is non-zero, so any write that reaches
    // the destination changes it from all zeros.
    std::vector<uint8_t> source(64, 0x80);
    std::vector<uint8_t> out(64, 0);
    const struct {
        const char *name;
        int32_t type;
        size_t sourceBytes;
        int32_t pitch, width, height;
        size_t outBytes;
        int32_t outPitch;
    } cases[] = {
        {"not a conversion source", 1058, 64, 4, 2, 2, 64, 4},
        {"default type is no source", 0xABCD, 64, 4, 2, 2, 64, 4},
        {"zero width", 4099, 64, 8, 0, 2, 64, 4},
        {"negative height", 4099, 64, 8, 2, -1, 64, 4},
        {"BGRA pitch under four bytes a pixel", 4099, 64, 7, 2, 2, 64, 4},
        {"BGRA source one byte short", 4099, 15, 8, 2, 2, 64, 4},
        {"24-bit negative pitch too short", 1093, 64, -5, 2, 2, 64, 4},
        {"NV21 one byte short", 4097, 5, 2, 2, 2, 64, 4},
        {"planar one byte short", 4098, 5, 2, 2, 2, 64, 4},
        {"planar without chroma", 4098, 64, 1, 1, 4, 64, 2},
        {"destination one byte short", 4099, 64, 8, 2, 2, 7, 4},
        {"destination pitch under two bytes a pixel", 4099, 64, 8, 2, 2, 64, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(tov::camera::convertToRgb565(c.type, source.data(), c.sourceBytes, c.pitch,
                                                  c.width, c.height, out.data(), c.outBytes,
                                                  c.outPitch));
        // The destination must still be all zeros after each refusal, which rules out a partial
        // write before the check fails.
        EXPECT_EQ(out, std::vector<uint8_t>(64, 0)) << "nothing written";
    }
}

// ---- The extension.

struct Seen {
    // These counters are compared before and after a delivery to tell whether exactly one callback
    // ran.
    int32_t frames = 0;
    int32_t stops = 0;
    // The order string records how frame and stop callbacks interleave, for example "FFFS" when
    // three frames arrive before the stop.
    std::string order; // 'F' frame, 'S' stopped
    // This is a copy of the last frame's descriptor, so its width, pitch, type and rotation can be
    // checked after the callback has returned.
    tovCameraFrameData record{};
    // This is a copy of the last frame's pitch * height bytes. Checks read this copy rather than
    // the extension's buffer, which may be replaced or freed after the callback.
    std::vector<uint8_t> pixels;
};
// The callbacks are plain functions that only receive systemData, so their results go through this
// global. SetUp resets it before each test.
Seen g_seen;

int32_t onFrame(void *systemData, void *) {
    const auto *frame = static_cast<const tovCameraFrameData *>(systemData);
    g_seen.record = *frame;
    const auto *bytes = static_cast<const uint8_t *>(frame->data);
    // The copy spans pitch * height bytes, which includes any row padding, so byte offsets in
    // g_seen.pixels match the frame's own layout.
    g_seen.pixels.assign(bytes, bytes + static_cast<size_t>(frame->pitch) * frame->height);
    ++g_seen.frames;
    g_seen.order += 'F';
    return 0;
}

int32_t onStop(void *systemData, void *) {
    // A stop callback carries no data, so a non-null pointer fails the test.
    EXPECT_EQ(systemData, nullptr);
    ++g_seen.stops;
    g_seen.order += 'S';
    return 0;
}

int32_t g_orientation;
// This is installed as the surface property reader. It answers property 11 with g_orientation and
// every other property with 0, so a test drives rotation by changing g_orientation before a
// delivery.
int32_t orientationReader(int32_t property) {
    return property == 11 ? g_orientation : 0;
}

// The synthetic camera's pixel (x, y) of frame n as B, G, R, A.
std::array<uint8_t, 4> pattern(int32_t x, int32_t y, uint32_t n) {
    // Pixel (0, 0) carries the frame counter n little-endian across B, G, R, A. In a BGRA frame,
    // byte 0 of the frame is therefore n's low byte, which is how tests tell frames apart.
    if (x == 0 && y == 0)
        return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    // Every other pixel has B = x, G = y and R = x + y, each wrapping at 256, with A 0xFF. It does
    // not depend on n, so any counter gives the same expected value away from (0, 0).
    return {uint8_t(x), uint8_t(y), uint8_t(x + y), 0xFF};
}

uint16_t rgb565(std::array<uint8_t, 4> bgra) {
    // This keeps the top 5 bits of R, 6 of G and 5 of B. For example, pattern(100, 40) gives R
    // 140, G 40, B 100, and (17 << 11) | (10 << 5) | 12 = 0x894C.
    return uint16_t((bgra[2] >> 3) << 11 | (bgra[1] >> 2) << 5 | bgra[0] >> 3);
}

class Camera : public tovtest::ExtRuntime {
  protected:
    void SetUp() override {
        // The headless camera is reset before the runtime comes up, so a script or counter from an
        // earlier test cannot reach this test's extension.
        cam::reset();
        ExtRuntime::SetUp();
        g_seen = Seen{};
        // With orientation 1 the reported rotation is (1 + 3) mod 4 = 0, which the default-type
        // test expects.
        g_orientation = 1;
        tov::imagepicker::setSurfacePropertyReader(orientationReader);
        ASSERT_EQ(tovExtGet("tovCamera", nullptr, 0), TOV_RESULT_SUCCESS);
        // Both callbacks are registered here, so every test sees frames and stops unless it
        // unregisters one itself.
        ASSERT_EQ(tovCameraRegister(TOV_CAMERA_CALLBACK_FRAME, reinterpret_cast<void *>(onFrame),
                                    nullptr),
                  TOV_RESULT_SUCCESS);
        ASSERT_EQ(tovCameraRegister(TOV_CAMERA_CALLBACK_STOPPED, reinterpret_cast<void *>(onStop),
                                    nullptr),
                  TOV_RESULT_SUCCESS);
    }
    void TearDown() override {
        // The runtime is taken down first. The reader and device facts are then cleared, because
        // some tests replace them, and the camera is reset last.
        ExtRuntime::TearDown();
        tov::imagepicker::setSurfacePropertyReader(nullptr);
        tov::device::setDeviceFacts(nullptr);
        cam::reset();
    }
    // Yields (queued callbacks run) until done() holds, for at most five seconds.
    template <typename F> static bool yieldUntil(F done) {
        // At most 500 yields of 10 ms each, which bounds the wait at about five seconds.
        for (int i = 0; i < 500 && !done(); ++i)
            tovDeviceYield(10);
        // The condition is checked once more after the loop, so a callback that runs on the final
        // yield still counts as success.
        return done();
    }
    // Delivers one frame and waits for the game's callback.
    static void deliverFrame(int32_t width = 0, int32_t height = 0) {
        // The test waits for exactly one more frame than before. A dropped frame times out, and an
        // extra frame never matches.
        const int32_t before = g_seen.frames;
        ASSERT_TRUE(cam::deliver(width, height));
        ASSERT_TRUE(yieldUntil([&] { return g_seen.frames == before + 1; }));
    }
    static int32_t error() {
        return tovCameraGetError(); // reading clears it
    }
};

TEST_F(Camera, DefaultTypeDeliversConvertedFramesOfThePreset) {
    // Size hint 0 selects the low preset (192 x 144 here) and quality hint 3. The status lines
    // read these settings back.
    ASSERT_EQ(tovCameraStart(0, TOV_CAMERA_PIXEL_DEFAULT, 3), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovCameraGetInt(TOV_CAMERA_PROP_STATUS), TOV_CAMERA_STATUS_RUNNING);
    EXPECT_EQ(tovCameraGetInt(TOV_CAMERA_PROP_QUALITY_HINT), 3);
    const cam::Status status = cam::status();
    ASSERT_TRUE(status.running);
    EXPECT_EQ(status.config.position, hc::Position::Back);
    EXPECT_EQ(status.config.pixelFormat, hc::kFormatBgra) << "the camera is read as BGRA";
    EXPECT_EQ(status.config.maxFramesPerSecond, 20);

    // Two frames are delivered. The second carries counter 1, which is why the expected pixels use
    // pattern(x, y, 1).
    deliverFrame();
    deliverFrame();
    const tovCameraFrameData &frame = g_seen.record;
    EXPECT_EQ(frame.width, 192);
    EXPECT_EQ(frame.height, 144);
    // The converted frame is packed RGB565, so its pitch is 2 bytes per pixel with no padding.
    EXPECT_EQ(frame.pitch, 2 * 192);
    EXPECT_EQ(frame.type, TOV_CAMERA_PIXEL_DEFAULT);
    EXPECT_EQ(frame.rotation, 0) << "(orientation 1 + 3) mod 4";
    std::vector<uint16_t> pixels(g_seen.pixels.size() / 2);
    std::memcpy(pixels.data(), g_seen.pixels.data(), g_seen.pixels.size());
    // The checked pixels are both ends of the first row, an interior point and the last pixel, so
    // a wrong stride or offset in any row shows up.
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {100, 40}, {191, 143}})
        EXPECT_EQ(pixels[static_cast<size_t>(y) * 192 + x], rgb565(pattern(x, y, 1)))
            << x << "," << y;
    // Normal deliveries must not leave an error behind.
    EXPECT_EQ(tovCameraGetError(), 0);
}

TEST_F(Camera, PassThroughTypeDeliversTheCamerasBytesAsTheyAre) {
    cam::Script script;
    // Padding the camera's rows checks that pass-through hands over the camera's own stride
    // instead of repacking the rows.
    script.rowPadding = 16;
    cam::setScript(script);
    // Size hint 2 selects the medium preset, 480 x 360. BGRA8888 asks for the bytes unconverted.
    ASSERT_EQ(tovCameraStart(2, TOV_CAMERA_PIXEL_BGRA8888, 1), TOV_RESULT_SUCCESS);
    deliverFrame();
    deliverFrame();
    const tovCameraFrameData &frame = g_seen.record;
    ASSERT_EQ(frame.width, 480);
    ASSERT_EQ(frame.height, 360);
    EXPECT_EQ(frame.pitch, 480 * 4 + 16) << "the camera's own bytes per row";
    EXPECT_EQ(frame.type, 0);
    for (auto [x, y] : {std::pair{0, 0}, {479, 0}, {17, 359}}) {
        const auto expected = pattern(x, y, 1);
        // Pixels are addressed as y * pitch + x * 4. The 16 padding bytes after each 1920-byte row
        // are skipped.
        EXPECT_EQ(0, std::memcmp(&g_seen.pixels[static_cast<size_t>(y) * frame.pitch + x * 4],
                                 expected.data(), 4))
            << x << "," << y;
    }
}

TEST_F(Camera, SizeHintChoosesThePresetAndCameraTypeThePosition) {
    const struct {
        uint32_t hint;
        int32_t type;
        hc::Preset preset;
        hc::Position position;
    } cases[] = {
        {0, 0, hc::Preset::Low, hc::Position::Back},
        {1, 1, hc::Preset::Low, hc::Position::Front},
        {2, 0, hc::Preset::Medium, hc::Position::Back},
        {0xFFFFFFFFu, 1, hc::Preset::Medium, hc::Position::Front}, // compared unsigned
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hint);
        ASSERT_EQ(tovCameraSetInt(TOV_CAMERA_PROP_TYPE, c.type), TOV_RESULT_SUCCESS);
        ASSERT_EQ(tovCameraStart(c.hint, TOV_CAMERA_PIXEL_DEFAULT, 1), TOV_RESULT_SUCCESS);
        EXPECT_EQ(cam::status().config.preset, c.preset);
        EXPECT_EQ(cam::status().config.position, c.position);
        // Each case stops the camera so the next case's start is not refused as a start while
        // running.
        ASSERT_EQ(tovCameraStop(), TOV_RESULT_SUCCESS);
    }
}

TEST_F(Camera, RotationFollowsTheSurfaceOrientation) {
    ASSERT_EQ(tovCameraStart(0, TOV_CAMERA_PIXEL_DEFAULT, 1), TOV_RESULT_SUCCESS);
    // The expected rotation is (orientation + 3) mod 4. For example, orientation 0 gives 3 and
    // orientation 3 gives 2.
    const int32_t expected[] = {3, 0, 1, 2};
    for (int32_t orientation = 0; orientation < 4; ++orientation) {
        g_orientation = orientation;
        deliverFrame();
        EXPECT_EQ(g_seen.record.rotation, expected[orientation]) << orientation;
    }
}

TEST_F(Camera, StartsAndStopsOnlyFromTheRightState) {
    // A stop from idle fails with error 1002.
    EXPECT_EQ(tovCameraStop(), TOV_RESULT_ERROR);
    EXPECT_EQ(error(), 1002) << "stop while idle";

    ASSERT_EQ(tovCameraStart(0, TOV_CAMERA_PIXEL_DEFAULT, 1), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovCameraStart(0, TOV_CAMERA_PIXEL_DEFAULT, 1), TOV_RESULT_ERROR);
    EXPECT_EQ(error(), 1002) << "start while running";
    // The refused second start must not open another session, so the count stays at 1.
    EXPECT_EQ(cam::status().opens, 1);

    ASSERT_EQ(tovCameraStop(), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovCameraGetInt(TOV_CAMERA_PROP_STATUS), TOV_CAMERA_STATUS_IDLE);
    EXPECT_FALSE(cam::status().open) << "the session is gone";
    // Once the session is closed the headless camera refuses deliveries, so no frame can follow
    // the stop callback.
    EXPECT_FALSE(cam::deliver()) << "no frames after stop";
    // The stop callback is queued for the game, so it only arrives after a yield.
    ASSERT_TRUE(yieldUntil([] { return g_seen.stops == 1; }));
    EXPECT_EQ(g_seen.frames, 0);
}

TEST_F(Camera, MissingCameraFailsTheStartAndAnotherStartRecovers) {
    cam::Script script;
    script.frontCamera = false;
    cam::setScript(script);
    ASSERT_EQ(tovCameraSetInt(TOV_CAMERA_PROP_TYPE, TOV_CAMERA_TYPE_FRONT), TOV_RESULT_SUCCESS);
    // No front camera is scripted, so the start fails with error 6 and the status becomes FAILED
    // before any session is opened.
    EXPECT_EQ(tovCameraStart(0, TOV_CAMERA_PIXEL_DEFAULT, 1), TOV_RESULT_ERROR);
    EXPECT_EQ(error(), 6);
    EXPECT_EQ(tovCameraGetInt(TOV_CAMERA_PROP_STATUS), TOV_CAMERA_STATUS_FAILED);
    EXPECT_EQ(cam::status().opens, 0);

    // The input cannot be made, or the session does not run: the same failure.
    ASSERT_EQ(tovCameraSetInt(TOV_CAMERA_PROP_TYPE, TOV_CAMERA_TYPE_BACK), TOV_RESULT_SUCCESS);
    // The first pass fails at making the input and the second at starting the session. Both must
    // report error 6 and FAILED and leave no session open.
    for (bool refuseInput : {true, false}) {
        script.refuseInput = refuseInput;
        script.refuseStart = !refuseInput;
        cam::setScript(script);
        EXPECT_EQ(tovCameraStart(0, TOV_CAMERA_PIXEL_DEFAULT, 1), TOV_RESULT_ERROR);
        EXPECT_EQ(error(), 6);
        EXPECT_EQ(tovCameraGetInt(TOV_CAMERA_PROP_STATUS), TOV_CAMERA_STATUS_FAILED);
        EXPECT_FALSE(cam::status().open);
    }

    script.refuseStart = false;
    cam::setScript(script);
    // The status is FAILED here, and a new start must still be accepted.
    ASSERT_EQ(tovCameraStart(0, TOV_CAMERA_PIXEL_DEFAULT, 1), TOV_RESULT_SUCCESS)
        << "a start is accepted from the failed state";
    deliverFrame();
}

TEST_F(Camera, Properties) {
    const struct {
        bool set;
        int32_t property, value;
        int32_t result, error;
    } cases[] = {
        {false, 0, 0, 1, 0}, {false, 1, 0, 0, 0}, {false, 2, 0, 0, 7},  {false, 5, 0, 0, 7},
        {false, 6, 0, 1, 0}, {false, 7, 0, 0, 0}, {false, 8, 0, -1, 1}, {false, -1, 0, -1, 1},
        {true, 7, 1, 0, 0},  {true, 7, 2, 1, 0},  {true, 7, -1, 1, 0},  {true, 3, 0, 1, 7},
        {true, 5, 0, 1, 7},  {true, 2, 0, 1, 1},  {true, 6, 2, 1, 1},   {true, 1, 0, 1, 1},
        {true, 99, 0, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.set ? "set " : "get ") << c.property);
        const int32_t result =
            c.set ? tovCameraSetInt(c.property, c.value) : tovCameraGetInt(c.property);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(error(), c.error);
    }
    // The only accepted set in the table is property 7 to 1, and TYPE must read that value back.
    EXPECT_EQ(tovCameraGetInt(TOV_CAMERA_PROP_TYPE), 1) << "only the valid set is kept";
    EXPECT_EQ(tovCameraIsFormatSupported(TOV_CAMERA_PIXEL_DEFAULT), 1);
    EXPECT_EQ(tovCameraIsFormatSupported(TOV_CAMERA_PIXEL_BGRA8888), 1);
    // Only DEFAULT and BGRA8888 are offered to the game. The conversion source types (1058, 1093,
    // 4097, 4098) and 0 read as unsupported.
    for (int32_t type : {1058, 1093, 4097, 4098, 0})
        EXPECT_EQ(tovCameraIsFormatSupported(type), 0) << type;
}

TEST_F(Camera, FrameSizeChangeReallocatesTheBuffer) {
    ASSERT_EQ(tovCameraStart(0, TOV_CAMERA_PIXEL_DEFAULT, 1), TOV_RESULT_SUCCESS);
    // The size repeats once so the same buffer is reused, then grows and shrinks so the buffer has
    // to be replaced in both directions.
    const struct { int32_t width, height; } sizes[] = {{64, 48}, {64, 48}, {320, 240}, {8, 4}};
    for (const auto &s : sizes) {
        deliverFrame(s.width, s.height);
        EXPECT_EQ(g_seen.record.width, s.width);
        EXPECT_EQ(g_seen.record.height, s.height);
        EXPECT_EQ(g_seen.record.pitch, 2 * s.width);
        uint16_t last;
        // The last two bytes of the copy are the bottom-right pixel, because the converted pitch
        // equals 2 * width. Any stale data from the previous size would show up there.
        std::memcpy(&last, &g_seen.pixels[g_seen.pixels.size() - 2], 2);
        EXPECT_EQ(last, rgb565(pattern(s.width - 1, s.height - 1, 0)));
    }
}

TEST_F(Camera, FrameHandedToTheGameIsNotOverwrittenOrFreedBeforeItsCallback) {
    // Pass-through is used here so that byte 0 of each frame is the low byte of its counter.
    ASSERT_EQ(tovCameraStart(0, TOV_CAMERA_PIXEL_BGRA8888, 1), TOV_RESULT_SUCCESS);
    // Frame 0 waits for the game's yield: frames 1 and 2 (another size) are dropped.
    ASSERT_TRUE(cam::deliver());
    ASSERT_TRUE(cam::deliver());
    ASSERT_TRUE(cam::deliver(32, 32));
    ASSERT_TRUE(yieldUntil([] { return g_seen.frames == 1; }));
    EXPECT_EQ(g_seen.record.width, 192);
    // A counter of 0 shows that the held frame was frame 0, not overwritten by frame 1 or frame 2.
    EXPECT_EQ(g_seen.pixels[0], 0) << "frame 0's counter";
    deliverFrame();
    // Frames 1 and 2 were dropped, so the next delivery after the callback is counter 3.
    EXPECT_EQ(g_seen.pixels[0], 3) << "the next frame after the callback is written";

    // Stopped with a frame still queued: the game gets that frame intact, then the stop.
    ASSERT_TRUE(cam::deliver());
    ASSERT_EQ(tovCameraStop(), TOV_RESULT_SUCCESS);
    ASSERT_TRUE(yieldUntil([] { return g_seen.stops == 1; }));
    // The three frames are 0, 3 and 4, and the stop callback comes only after the queued frame 4.
    EXPECT_EQ(g_seen.order, "FFFS");
    EXPECT_EQ(g_seen.pixels[0], 4);
    EXPECT_EQ(g_seen.record.width, 192);

    // Without a frame callback nothing holds the frame back.
    ASSERT_EQ(tovCameraStart(0, TOV_CAMERA_PIXEL_BGRA8888, 1), TOV_RESULT_SUCCESS);
    ASSERT_TRUE(cam::deliver());
    ASSERT_EQ(tovCameraUnRegister(TOV_CAMERA_CALLBACK_FRAME, reinterpret_cast<void *>(onFrame)),
              TOV_RESULT_SUCCESS);
    // With no frame callback registered, this yield handles the queued frame 0 without holding it
    // back, so the next delivery is not dropped.
    tovDeviceYield(0);
    ASSERT_TRUE(cam::deliver());
    ASSERT_EQ(
        tovCameraRegister(TOV_CAMERA_CALLBACK_FRAME, reinterpret_cast<void *>(onFrame), nullptr),
        TOV_RESULT_SUCCESS);
    deliverFrame();
    // The counter starts again with this session. Frames 0 and 1 went through unheld, so the
    // callback sees 2.
    EXPECT_EQ(g_seen.pixels[0], 2);
}

// A stop and a start before the game yields: the old session's queued frame reaches the game
// as it was written, before the stop's callback, and the new session's frames only after it.
TEST_F(Camera, StopAndStartWithoutAYieldKeepEachFrameWithItsSession) {
    ASSERT_EQ(tovCameraStart(0, TOV_CAMERA_PIXEL_BGRA8888, 1), TOV_RESULT_SUCCESS);
    ASSERT_TRUE(cam::deliver());
    ASSERT_EQ(tovCameraStop(), TOV_RESULT_SUCCESS);
    ASSERT_EQ(tovCameraStart(2, TOV_CAMERA_PIXEL_DEFAULT, 1), TOV_RESULT_SUCCESS);
    // The delivery is accepted by the camera, but the new session drops it because the old
    // session's frame is still handed out.
    ASSERT_TRUE(cam::deliver()) << "dropped: the old frame is still handed out";
    ASSERT_TRUE(yieldUntil([] { return g_seen.stops == 1; }));
    EXPECT_EQ(g_seen.order, "FS");
    EXPECT_EQ(g_seen.record.width, 192);
    // A pitch of 192 * 4 and type 0 show that the frame kept the old session's size and
    // pass-through format, not the new session's.
    EXPECT_EQ(g_seen.record.pitch, 192 * 4);
    EXPECT_EQ(g_seen.record.type, 0);
    EXPECT_EQ(g_seen.pixels[0], 0) << "the old session's frame 0, intact";

    deliverFrame();
    EXPECT_EQ(g_seen.order, "FSF");
    EXPECT_EQ(g_seen.record.width, 480);
    // The new session runs at hint 2 with the default type, so its frames are 480 wide with packed
    // RGB565 rows.
    EXPECT_EQ(g_seen.record.pitch, 480 * 2);
    EXPECT_EQ(g_seen.record.type, TOV_CAMERA_PIXEL_DEFAULT);
    ASSERT_EQ(tovCameraStop(), TOV_RESULT_SUCCESS);
}

TEST_F(Camera, FrameThatCannotBeLockedStopsTheCameraAsFailed) {
    ASSERT_EQ(tovCameraStart(0, TOV_CAMERA_PIXEL_DEFAULT, 1), TOV_RESULT_SUCCESS);
    deliverFrame();
    cam::Script script;
    script.failLock = true;
    cam::setScript(script);
    // With failLock set the frame cannot be locked. The status turns FAILED at once, before the
    // game yields.
    ASSERT_TRUE(cam::deliver()) << "delivered on the capture thread without waiting";
    EXPECT_EQ(tovCameraGetInt(TOV_CAMERA_PROP_STATUS), TOV_CAMERA_STATUS_FAILED);
    ASSERT_TRUE(yieldUntil([] { return g_seen.stops == 1; }));
    ASSERT_TRUE(yieldUntil([] { return !cam::status().open; }));
    // After the stop callback and the session close, the status stays FAILED instead of falling
    // back to IDLE.
    EXPECT_EQ(tovCameraGetInt(TOV_CAMERA_PROP_STATUS), TOV_CAMERA_STATUS_FAILED);
    // Only the frame from before the failure reached the game.
    EXPECT_EQ(g_seen.frames, 1);

    cam::setScript(cam::Script{});
    ASSERT_EQ(tovCameraStart(0, TOV_CAMERA_PIXEL_DEFAULT, 1), TOV_RESULT_SUCCESS);
    deliverFrame();
    ASSERT_EQ(tovCameraStop(), TOV_RESULT_SUCCESS);
}

TEST_F(Camera, StartRightAfterAFailedFrameKeepsTheNewSession) {
    // The failed frame's stop is still on its way to the UI thread when the game starts again.
    ASSERT_EQ(tovCameraStart(0, TOV_CAMERA_PIXEL_DEFAULT, 1), TOV_RESULT_SUCCESS);
    cam::Script script;
    script.failLock = true;
    cam::setScript(script);
    ASSERT_TRUE(cam::deliver());
    cam::setScript(cam::Script{});
    ASSERT_EQ(tovCameraStart(0, TOV_CAMERA_PIXEL_DEFAULT, 1), TOV_RESULT_SUCCESS);
    // This gives the UI thread a turn, so the failed frame's pending stop can be handled before
    // the checks below.
    ui_->run([] {});
    EXPECT_TRUE(cam::status().running) << "the new session keeps running";
    // Two sessions were opened. The stale stop must not close the second one.
    EXPECT_EQ(cam::status().opens, 2);
    EXPECT_EQ(tovCameraGetInt(TOV_CAMERA_PROP_STATUS), TOV_CAMERA_STATUS_RUNNING);
    deliverFrame();
    ASSERT_EQ(tovCameraStop(), TOV_RESULT_SUCCESS);
    EXPECT_FALSE(cam::status().open);
}

TEST_F(Camera, InterruptedSessionLetsItsDelegateGo) {
    ASSERT_EQ(tovCameraStart(0, TOV_CAMERA_PIXEL_DEFAULT, 1), TOV_RESULT_SUCCESS);
    // Neither of these notices changes the running session.
    cam::notify(hc::Notice::RuntimeError);
    cam::notify(hc::Notice::InterruptionEnded);
    ui_->run([] {});
    EXPECT_TRUE(cam::status().running) << "notices that need nothing";

    cam::notify(hc::Notice::WasInterrupted);
    ui_->run([] {});
    // The interruption closes the session while the status still reads RUNNING. A later stop still
    // succeeds and delivers the stop callback.
    EXPECT_FALSE(cam::status().open);
    EXPECT_EQ(tovCameraGetInt(TOV_CAMERA_PROP_STATUS), TOV_CAMERA_STATUS_RUNNING);
    ASSERT_EQ(tovCameraStop(), TOV_RESULT_SUCCESS);
    ASSERT_TRUE(yieldUntil([] { return g_seen.stops == 1; }));
}

TEST_F(Camera, TerminateStopsARunningCamera) {
    ASSERT_EQ(tovCameraStart(0, TOV_CAMERA_PIXEL_DEFAULT, 1), TOV_RESULT_SUCCESS);
    deliverFrame();
    ASSERT_TRUE(cam::deliver()); // still queued at terminate
    // The camera is running with a frame still queued when the runtime restarts. The session must
    // be closed afterwards.
    restart();
    EXPECT_FALSE(cam::status().open);
    ASSERT_EQ(tovExtGet("tovCamera", nullptr, 0), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovCameraGetInt(TOV_CAMERA_PROP_STATUS), TOV_CAMERA_STATUS_IDLE);
    // After a fresh get, the status, type and quality hint read IDLE, BACK and 1.
    EXPECT_EQ(tovCameraGetInt(TOV_CAMERA_PROP_TYPE), TOV_CAMERA_TYPE_BACK);
    EXPECT_EQ(tovCameraGetInt(TOV_CAMERA_PROP_QUALITY_HINT), 1);
}

TEST_F(Camera, InitFailsWithoutACameraOrOnAnOldSystem) {
    tov::device::DeviceFacts old = tov::device::defaultDeviceFacts();
    // The version packs 3 into the upper 16 bits and 2 into the lower bits. With default facts
    // this is the old system.
    old.osVersion = 3u << 16 | 2;
    cam::Script none;
    none.backCamera = none.frontCamera = false;
    for (bool oldSystem : {true, false}) {
        SCOPED_TRACE(oldSystem);
        tov::device::setDeviceFacts(oldSystem ? &old : nullptr);
        // In the first pass the cameras are present but the system is old. In the second the
        // system is current but both cameras are missing. Each must fail init with error 7.
        cam::setScript(oldSystem ? cam::Script{} : none);
        restart();
        EXPECT_EQ(tovExtGet("tovCamera", nullptr, 0), TOV_RESULT_ERROR);
        EXPECT_EQ(tovEdkErrorGet(tov::camera::kExtensionId), 7);
    }
}

} // namespace
