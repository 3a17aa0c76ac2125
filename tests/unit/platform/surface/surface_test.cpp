// The Surface module on the headless presenter: set-up of the game surface for the configured
// device size and types, the copy to the device surface in each orientation, the dirty
// rectangle, show and blank, deferred size changes, the copy-up hook, out-of-memory paths,
// bad arguments, the properties, DispFixRot and the debug text target.
#include <cstring>
#include <vector>

#include "config/config.h"
#include "debug/debug_module.h"
#include "host/present/present.h"
#include "host/screen/screen.h"
#include "pixel/pixel.h"
#include "surface/surface.h"
#include "tov/tov_debug.h"
#include "unit/core/thread/runtime_fixture.h"

namespace {

namespace present = tov::host::present;

// Default game type in these tests. Its pitch of 1280 for 640 pixels means 2 bytes a pixel.
constexpr uint32_t k565 = TOV_SURFACE_PIXEL_TYPE_RGB565;       // 1058
// The device surface's own type. Its pitch of 2560 for 640 pixels means 4 bytes a pixel.
constexpr uint32_t kDevice = TOV_SURFACE_PIXEL_TYPE_RGB888_32; // 1093
// A 4-byte type that differs from the device's, so a game surface of it never shares the device
// pixels.
constexpr uint32_t k8888 = TOV_SURFACE_PIXEL_TYPE_RGB8888;     // 1095

// The module's globals. Tests read them to compare game and device pointers, sizes and pitches
// directly.
auto &g = g_tovSurfaceGlobals;

// A main screen of a chosen size in points at scale 1.
class TestScreen final : public tov::host::ScreenProvider {
  public:
    // Reports the chosen width and height at scale 1, so the device surface comes out that many
    // pixels. start() writes both fields before the module initialises.
    tov::host::ScreenInfo mainScreen() const noexcept override {
        return {1.0, false, 1.0, tov::host::Idiom::Phone, width, height};
    }
    // These defaults match start()'s default arguments.
    double width = 640;
    double height = 1136;
};
// A single provider serves every test: SetUp installs it and TearDown removes it.
TestScreen g_screen;

// The device pixel that a colour drawn into a game surface of the given type becomes.
uint32_t onDevice(uint32_t gameType, uint32_t r, uint32_t gr, uint32_t b) {
    // Expected device pixel worked out by round trip. The colour is converted into the game type,
    // read back as 8-bit channels, then converted into the device type. The expectation therefore
    // carries whatever precision the game type loses.
    uint8_t r8 = 0, g8 = 0, b8 = 0;
    tovCopyupGetRGB(gameType, tovCopyupConvertRGB(gameType, r, gr, b), &r8, &g8, &b8);
    return tovCopyupConvertRGB(kDevice, r8, g8, b8);
}

// An allocation gate that refuses every request, so the module's out-of-memory paths run on
// demand.
bool refuseAll(size_t) {
    return false;
}

class SurfaceTest : public tovtest::CoreRuntime {
  protected:
    void SetUp() override {
        // The presenter is reset before the provider and runtime start, so frame counts and the
        // last frame begin fresh in each test.
        present::headless::reset();
        tov::host::setScreenProvider(&g_screen);
        tovtest::CoreRuntime::SetUp();
    }
    void TearDown() override {
        // A test that stops before start() leaves Surface uninitialised, so it is terminated only
        // when it was started.
        if (tovDeviceIsInitialised(TOV_MODULE_SURFACE))
            tovDeviceTerminate(TOV_MODULE_SURFACE);
        tovtest::CoreRuntime::TearDown();
        // Gate, provider and the high-resolution globals go back to their defaults after the
        // runtime is down, so one test's settings never reach the next.
        tov::surface::setAllocationGate(nullptr);
        tov::host::setScreenProvider(nullptr);
        g_tovDeviceGlobals.highResolution.store(0);
        g_tovDeviceGlobals.displayScale.store(0);
        present::headless::reset();
    }

    // Starts Config and Surface on a device of width x height pixels.
    void start(double width = 640, double height = 1136) {
        g_screen.width = width;
        g_screen.height = height;
        ASSERT_EQ(tovDeviceInit(TOV_MODULE_CONFIG | TOV_MODULE_SURFACE), TOV_RESULT_SUCCESS);
        tovSurfaceGetError();
    }

    // The headless presenter's count of frames presented. Tests compare it before and after a show
    // to tell whether a frame went out.
    uint64_t framesShown() { return present::headless::lastFrame().count; }

    // Writes one pixel of the game surface.
    void put(uint32_t x, uint32_t y, uint32_t value) {
        // Rows are found by pitch, not by width times pixel size, because the pitch may carry
        // padding past the last pixel.
        auto *row = static_cast<uint8_t *>(tovSurfacePtr()) + static_cast<size_t>(y) * g.game.pitch;
        // Bytes per pixel come from the current game type, for example 2 for k565. memcpy then
        // copies only that many leading bytes of value's representation.
        uint32_t bytes = TOV_SURFACE_PIXEL_BYTES(g.game.pixelType);
        std::memcpy(row + x * bytes, &value, bytes);
    }

    void fillGame(uint32_t r, uint32_t gr, uint32_t b) {
        // The colour is converted once for the current game type. It is then written to every
        // pixel within width and height, leaving any row padding alone.
        uint32_t value = tovSurfaceConvertRGB(r, gr, b);
        for (uint32_t y = 0; y < g.game.height; ++y)
            for (uint32_t x = 0; x < g.game.width; ++x)
                put(x, y, value);
    }

    // Runs work on the UI thread, such as the deferred size change, and flushes queued
    // presentations.
    tovtest::UiThread ui_;
};

// A 640 x 1136 device at 4 bytes a pixel gives pitch 2560. The default game surface is k565 at 2
// bytes, giving 1280.
TEST_F(SurfaceTest, StartMakesDeviceSurfaceAndDefaultGameSurface) {
    start();
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_DEVICE_WIDTH), 640);
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_DEVICE_HEIGHT), 1136);
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_DEVICE_PITCH), 2560);
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_DEVICE_PIXEL_TYPE), static_cast<int32_t>(kDevice));
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_PIXEL_TYPE), static_cast<int32_t>(k565));
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_PITCH), 1280);
    EXPECT_NE(tovSurfacePtr(), nullptr);
    EXPECT_EQ(tovDebugGetInt(TOV_DEBUG_FONT_SCALE), 2); // 640 / 320
}

TEST_F(SurfaceTest, SetupChoosesTheGameSurface) {
    start();
    // Caller-owned pixels of 4096 x 1136 bytes. They cover both caller cases: 1280 x 1136 unturned
    // and 2400 x 640 turned.
    std::vector<uint8_t> own(4096 * 1136);
    // Blit 1 and 3 swap the game size to 1136 x 640, so k565 at pitch 0 gets 1136 x 2 = 2272. The
    // game surface is the device's own pixels only for the device type at pitch 0 or 2560 with
    // blit 0 or 4, and no caller buffer.
    struct Case {
        uint32_t type;
        int32_t pitch;
        void *pixels;
        int32_t blit;
        uint32_t width, height;
        int32_t expectedPitch;
        bool isDevice;
    } cases[] = {
        {k565, 0, nullptr, 0, 640, 1136, 1280, false},
        {kDevice, 0, nullptr, 0, 640, 1136, 2560, true},
        {kDevice, 2560, nullptr, 0, 640, 1136, 2560, true},
        {kDevice, 0, nullptr, 4, 640, 1136, 2560, true},     // native: never turned
        {kDevice, 0, nullptr, 2, 640, 1136, 2560, false},    // turned: a buffer of its own
        {kDevice, 2564, nullptr, 0, 640, 1136, 2564, false}, // another pitch
        {k565, 0, nullptr, 1, 1136, 640, 2272, false},
        {k565, 0, nullptr, 3, 1136, 640, 2272, false},
        {k8888, 0, nullptr, 0, 640, 1136, 2560, false},
        {k565, 0, own.data(), 0, 640, 1136, 1280, false},
        {k565, 2400, own.data(), 1, 1136, 640, 2400, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << " pitch " << c.pitch << " blit " << c.blit);
        ASSERT_EQ(tovSurfaceSetup(c.type, c.pitch, c.pixels, c.blit), TOV_RESULT_SUCCESS);
        EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_WIDTH), static_cast<int32_t>(c.width));
        EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_HEIGHT), static_cast<int32_t>(c.height));
        EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_PITCH), c.expectedPitch);
        EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_PIXEL_TYPE), static_cast<int32_t>(c.type));
        EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_BLIT_DIRECTION), c.blit);
        // Pointer identity with the device pixels is the test for whether a separate buffer was
        // made.
        EXPECT_EQ(tovSurfacePtr() == g.device.pixels, c.isDevice);
        if (c.pixels) {
            EXPECT_EQ(tovSurfacePtr(), c.pixels);
        }
        EXPECT_NE(tovSurfacePtr(), nullptr);
    }
}

TEST_F(SurfaceTest, SetupRejectsBadArgumentsAndKeepsTheSurface) {
    start();
    // A known turned state, width 1136 and blit 1, that every refused call below must leave as it
    // was.
    ASSERT_EQ(tovSurfaceSetup(k565, 0, nullptr, 1), TOV_RESULT_SUCCESS);
    void *before = tovSurfacePtr();
    // Refused cases: pitches that are too short (2, or 2270 against a turned row of 2272),
    // negative, or not a whole number of pixels (1281 for 2-byte, 2562 for 4-byte), and blit
    // values outside 0..4.
    struct Case {
        uint32_t type;
        int32_t pitch;
        int32_t blit;
    } cases[] = {
        {0, 0, 0},        {0x999, 0, 0},   {0x425, 0, 0}, // not one of the sixteen types
        {k565, 2, 0},     {k565, -2, 0},   {k565, 1281, 0},
        {k8888, 2562, 0}, {k565, 2270, 1}, // shorter than a turned row of 1136 pixels
        {k565, 0, 5},     {k565, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << " pitch " << c.pitch << " blit " << c.blit);
        EXPECT_EQ(tovSurfaceSetup(c.type, c.pitch, nullptr, c.blit), TOV_RESULT_ERROR);
        EXPECT_EQ(tovSurfaceGetError(), TOV_SURFACE_ERROR_BAD_ARGUMENT);
        EXPECT_EQ(tovSurfacePtr(), before);
        EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_BLIT_DIRECTION), 1);
        EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_WIDTH), 1136);
    }
}

TEST_F(SurfaceTest, BuffersAreSetAsideAndReused) {
    start();
    // k565 needs a buffer of its own, and that pointer is kept in first.
    ASSERT_EQ(tovSurfaceSetup(k565, 0, nullptr, 0), 0);
    void *first = tovSurfacePtr();
    // Switching to the device type uses the device pixels and sets the k565 buffer aside.
    ASSERT_EQ(tovSurfaceSetup(kDevice, 0, nullptr, 0), 0);
    EXPECT_EQ(tovSurfacePtr(), g.device.pixels);
    ASSERT_EQ(tovSurfaceSetup(k565, 0, nullptr, 0), 0);
    EXPECT_EQ(tovSurfacePtr(), first); // taken back, not allocated again

    // Between two buffers of the module's own, the one set aside is exchanged with the current.
    ASSERT_EQ(tovSurfaceSetup(k8888, 0, nullptr, 0), 0);
    void *second = tovSurfacePtr();
    EXPECT_NE(second, first);
    ASSERT_EQ(tovSurfaceSetup(k565, 0, nullptr, 0), 0);
    EXPECT_EQ(tovSurfacePtr(), first);
    ASSERT_EQ(tovSurfaceSetup(k8888, 0, nullptr, 0), 0);
    EXPECT_EQ(tovSurfacePtr(), second);
}

TEST_F(SurfaceTest, DoubleBufferStandsInForTheDeviceSurface) {
    start(64, 48);
    // The setting takes effect only through tovSurfaceReadConfig. After that, even the device type
    // at default pitch gets a buffer separate from the device pixels.
    ASSERT_EQ(tovConfigSetString("TOV", "DoubleBuffer", "1", 1), TOV_RESULT_SUCCESS);
    ASSERT_EQ(tovSurfaceReadConfig(), 0);
    ASSERT_EQ(tovSurfaceSetup(kDevice, 0, nullptr, 0), 0);
    void *buffer = tovSurfacePtr();
    EXPECT_NE(buffer, nullptr);
    EXPECT_NE(buffer, g.device.pixels);
    ASSERT_EQ(tovSurfaceSetup(k565, 0, nullptr, 0), 0);
    ASSERT_EQ(tovSurfaceSetup(kDevice, 0, nullptr, 0), 0);
    // Coming back to the device type hands back the same double buffer rather than a new one.
    EXPECT_EQ(tovSurfacePtr(), buffer);

    // The double buffer is copied like any separate surface.
    fillGame(0, 0, 255);
    ASSERT_EQ(tovSurfaceShow(), 0);
    // The bottom-right corner shows the copy covered the whole 64 x 48 device.
    EXPECT_EQ(present::headless::lastFramePixel(63, 47), onDevice(kDevice, 0, 0, 255));
}

TEST_F(SurfaceTest, ShowCopiesTheGameSurfaceInEachOrientation) {
    start(64, 48);
    const uint32_t red = onDevice(k565, 255, 0, 0);
    // Blit 4 and blit 0 fall through the switch unchanged, so the red pixel lands where it was
    // drawn.
    for (int32_t blit = 0; blit <= 4; ++blit) {
        SCOPED_TRACE(blit);
        ASSERT_EQ(tovSurfaceSetup(k565, 0, nullptr, blit), 0);
        // For blit 1 and 3 the game surface is 48 x 64 on this 64 x 48 device. For example, blit 1
        // sends (5, 2) to (64 - 1 - 2, 5) = (61, 5). Blit 2 sends it to (58, 45) and blit 3 to (2,
        // 42).
        const uint32_t w = g.game.width, h = g.game.height;
        fillGame(0, 0, 0);
        const uint32_t sx = 5, sy = 2; // one red pixel of the game surface
        put(sx, sy, tovSurfaceConvertRGB(255, 0, 0));
        ASSERT_EQ(tovSurfaceShow(), 0);
        uint32_t dx = sx, dy = sy;
        switch (blit) {
        case 1:
            dx = h - 1 - sy, dy = sx;
            break;
        case 2:
            dx = w - 1 - sx, dy = h - 1 - sy;
            break;
        case 3:
            dx = sy, dy = w - 1 - sx;
            break;
        }
        present::headless::LastFrame frame = present::headless::lastFrame();
        ASSERT_EQ(frame.width, 64u);
        ASSERT_EQ(frame.height, 48u);
        // Scans the whole frame so that exactly one red pixel proves nothing else was copied red.
        int reds = 0;
        for (uint32_t y = 0; y < frame.height; ++y)
            for (uint32_t x = 0; x < frame.width; ++x)
                reds += present::headless::lastFramePixel(x, y) == red;
        EXPECT_EQ(reds, 1);
        EXPECT_EQ(present::headless::lastFramePixel(dx, dy), red);
    }
}

TEST_F(SurfaceTest, OnlyTheDirtyRectangleIsCopied) {
    start(64, 48);
    ASSERT_EQ(tovSurfaceSetup(k565, 0, nullptr, 0), 0);
    const uint32_t white = onDevice(k565, 255, 255, 255);
    struct Rect {
        int32_t x, y, w, h;
    };
    struct Case {
        std::vector<Rect> rects;
        int32_t x0, y0, x1, y1; // expected copy, x1 and y1 exclusive
    } cases[] = {
        {{{-10, -10, 20, 20}}, 0, 0, 10, 10},
        {{{20, 20, -10, -10}}, 10, 10, 20, 20},       // out of order
        {{{2, 3, 4, 5}, {30, 1, 2, 2}}, 2, 1, 32, 8}, // union
        {{{60, 40, 100, 100}}, 60, 40, 64, 48},
        {{{INT32_MAX, 0, INT32_MAX, 10}}, 0, 0, 0, 0}, // nothing inside the surface
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x0);
        fillGame(0, 0, 0);
        // The first show paints everything black, so after the second show only the invalidated
        // area can be white.
        ASSERT_EQ(tovSurfaceShow(), 0); // everything black
        fillGame(255, 255, 255);
        for (const Rect &r : c.rects)
            tovSurfaceInvalidate(r.x, r.y, r.w, r.h);
        ASSERT_EQ(tovSurfaceShow(), 0);
        int wrong = 0;
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < 64; ++x) {
                bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                // Counts pixels whose whiteness disagrees with the expected rectangle. A single
                // zero check covers both copying too much and copying too little.
                wrong += (present::headless::lastFramePixel(x, y) == white) != inside;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(SurfaceTest, BlankFillsEachRowAndLeavesThePadding) {
    start(8, 4);
    std::vector<uint8_t> own(24 * 8, 0x11); // pitch 24 for 8 pixels of 2 bytes, turned: 4 wide
    ASSERT_EQ(tovSurfaceSetup(k565, 24, own.data(), 0), 0);
    tovSurfaceBlank(0x1AB); // the byte value
    // With 8 pixels of 2 bytes, bytes 0..15 of each row take the low byte 0xAB and bytes 16..23
    // keep their 0x11 padding.
    for (size_t y = 0; y < 4; ++y)
        for (size_t x = 0; x < 24; ++x)
            EXPECT_EQ(own[y * 24 + x], x < 16 ? 0xAB : 0x11) << x << "," << y;
    // Only 4 of the buffer's 8 rows are in the surface, so row 4 is untouched.
    EXPECT_EQ(own[4 * 24], 0x11); // below the surface
}

int32_t g_sizeEvents;
tovSurfaceSizeChangedEvent g_lastSize;
// Copies each size-changed event so the test can inspect the last one after the show that fires
// it.
int32_t onSizeChanged(void *data, void *) {
    ++g_sizeEvents;
    g_lastSize = *static_cast<tovSurfaceSizeChangedEvent *>(data);
    return 0;
}

TEST_F(SurfaceTest, DeferredSizeChangeIsAppliedByTheNextShow) {
    start(64, 48);
    g_sizeEvents = 0;
    ASSERT_EQ(tovSurfaceRegister(TOV_SURFACE_EVENT_SIZE_CHANGED, onSizeChanged, nullptr), 0);
    // A size change made on the UI thread is only recorded. Nothing changes until the game
    // thread's next show.
    ui_.run([] { tovSurfaceSetSize(0, 48, 64, 0); }); // the views turned
    const uint64_t shown = framesShown();
    // The show that applies the change returns an error, presents no frame and fires one event.
    // The new game pitch is 48 x 2 = 96, and the device pitch is 48 x 4 = 192.
    EXPECT_EQ(tovSurfaceShow(), TOV_RESULT_ERROR); // applied, nothing shown
    EXPECT_EQ(framesShown(), shown);
    EXPECT_EQ(g_sizeEvents, 1);
    EXPECT_EQ(g_lastSize.flag, 0);
    EXPECT_EQ(g_lastSize.width, 48);
    EXPECT_EQ(g_lastSize.height, 64);
    EXPECT_EQ(g_lastSize.pitch, 96);
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_DEVICE_PITCH), 192);

    // The next show presents at the new 48-pixel width.
    EXPECT_EQ(tovSurfaceShow(), TOV_RESULT_SUCCESS);
    EXPECT_EQ(framesShown(), shown + 1);
    EXPECT_EQ(present::headless::lastFrame().width, 48u);
    // Nothing is left pending after that show, so the call returns 0.
    EXPECT_EQ(tovSurfaceApplyPendingChanges(), 0);
    tovSurfaceUnRegister(TOV_SURFACE_EVENT_SIZE_CHANGED, onSizeChanged);
}

TEST_F(SurfaceTest, LargerDeviceSizeGetsLargerPixels) {
    start(16, 8);
    ASSERT_EQ(tovSurfaceSetup(kDevice, 0, nullptr, 0), 0);
    // With 1 as the first argument the size takes effect within the call, as the asserts after it
    // show. The pitch becomes 200 x 4 = 800, and a game surface using the device pixels is set up
    // again on the new ones.
    tovSurfaceSetSize(1, 200, 100, 0);
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_DEVICE_WIDTH), 200);
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_DEVICE_HEIGHT), 100);
    EXPECT_EQ(tovSurfacePtr(), g.device.pixels); // set up again on the new pixels
    tovSurfaceBlank(0xFF);
    ASSERT_EQ(tovSurfaceSetup(k565, 0, nullptr, 1), 0);
    fillGame(255, 255, 255);
    ASSERT_EQ(tovSurfaceShow(), 0);
    // The turned 100 x 200 game surface reaches the far corner of the 200 x 100 device.
    EXPECT_EQ(present::headless::lastFramePixel(199, 99), onDevice(k565, 255, 255, 255));

    // A size that can't describe a surface changes nothing.
    tovSurfaceSetSize(1, -5, 100, 0);
    // Both of these calls are refused, which leaves width 200 and pitch 800 as they were.
    tovSurfaceSetSize(1, 200, 100, 4);
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_DEVICE_WIDTH), 200);
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_DEVICE_PITCH), 800);
}

TEST_F(SurfaceTest, ShowPresentsNothingWhileSuspendedAndOutlivesAStalledLayer) {
    start(16, 8);
    const uint64_t shown = framesShown();
    // While the device is paused, a show still returns 0. The ui_.run after it flushes any queued
    // presentation, and the frame count shows none happened.
    g_tovDeviceGlobals.state.store(TOV_DEVICE_STATE_PAUSED);
    EXPECT_EQ(tovSurfaceShow(), 0);
    g_tovDeviceGlobals.state.store(TOV_DEVICE_STATE_RUNNING);
    ui_.run([] {});
    EXPECT_EQ(framesShown(), shown);

    // A layer that never reports: each show still returns, and the frames still reach it.
    present::headless::setReportsDisplayed(false);
    EXPECT_EQ(tovSurfaceShow(), 0);
    EXPECT_EQ(tovSurfaceShow(), 0);
    ui_.run([] {});
    // Two frames arrive even though the layer never reported, so a show does not wait on that
    // report.
    EXPECT_EQ(framesShown(), shown + 2);
    present::headless::setReportsDisplayed(true);
    EXPECT_EQ(tovSurfaceShow(), 0);
    ui_.run([] {});
    EXPECT_EQ(framesShown(), shown + 3);
}

int32_t g_hookResult;
tovSurfaceCopyupEvent g_lastCopyup;
// Keeps the hook's event and returns g_hookResult. A non-zero result tells the module that the
// hook did the copy.
int32_t onCopyup(void *data, void *) {
    g_lastCopyup = *static_cast<tovSurfaceCopyupEvent *>(data);
    return g_hookResult;
}

TEST_F(SurfaceTest, CopyupHookCanTakeOverTheUnturnedCopy) {
    start(16, 8);
    const uint32_t white = onDevice(k565, 255, 255, 255);
    ASSERT_EQ(tovSurfaceRegister(TOV_SURFACE_EVENT_COPYUP, onCopyup, nullptr), 0);
    struct Case {
        int32_t blit;
        int32_t hookResult;
        bool copied;
    } cases[] = {{0, 0, true}, {0, 1, false}, {1, 1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blit * 10 + c.hookResult);
        ASSERT_EQ(tovSurfaceSetup(k565, 0, nullptr, c.blit), 0);
        // The device pixels are cleared so that the corner shows whether the module's copy ran.
        std::memset(g.device.pixels, 0, static_cast<size_t>(g.device.height) * g.device.pitch);
        fillGame(255, 255, 255);
        g_hookResult = c.hookResult;
        // Null info and an empty rectangle: the whole surface is copied.
        tovSurfaceCopyToNative(nullptr, 0, 0, 0, 0);
        uint32_t corner;
        std::memcpy(&corner, g.device.pixels, 4);
        EXPECT_EQ(corner == white, c.copied);
        EXPECT_EQ(g_lastCopyup.source.pixels, g.game.pixels);
        EXPECT_EQ(g_lastCopyup.destination.pixels, c.blit ? g.game.pixels : g.device.pixels);
        EXPECT_EQ(g_lastCopyup.width, 16);
        EXPECT_EQ(g_lastCopyup.height, 8);
    }
    tovSurfaceUnRegister(TOV_SURFACE_EVENT_COPYUP, onCopyup);
}

TEST_F(SurfaceTest, CopyToNativeCanLeaveARectangleToItsOwner) {
    start(16, 8);
    ASSERT_EQ(tovSurfaceSetup(k565, 0, nullptr, 0), 0);
    fillGame(255, 255, 255);
    tovSurfaceInfo device{};
    // Rectangle x 4..12, y 2..6 is left to the caller. Pixel (5, 3) falls inside it and stays 0,
    // while (0, 0) is copied white.
    tovSurfaceCopyToNative(&device, 4, 2, 8, 4);
    EXPECT_EQ(device.pixels, g.device.pixels);
    auto at = [&](int x, int y) {
        uint32_t v;
        // Device pixels are 4 bytes, so x is scaled by 4 and rows by the returned pitch.
        std::memcpy(&v, static_cast<uint8_t *>(device.pixels) + y * device.pitch + x * 4, 4);
        return v;
    };
    EXPECT_EQ(at(0, 0), onDevice(k565, 255, 255, 255));
    EXPECT_EQ(at(5, 3), 0u); // inside the rectangle: untouched
}

TEST_F(SurfaceTest, OutOfMemoryIsReportedAndNothingBreaks) {
    start(16, 8);
    ASSERT_EQ(tovSurfaceSetup(k565, 0, nullptr, 0), 0);
    // With every allocation refused, the k8888 setup fails and leaves no game pointer but keeps
    // width 16. Blank, debug print and show each still return with no surface.
    tov::surface::setAllocationGate(refuseAll);
    EXPECT_EQ(tovSurfaceSetup(k8888, 0, nullptr, 0), TOV_RESULT_ERROR);
    EXPECT_EQ(tovSurfaceGetError(), TOV_SURFACE_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(tovSurfacePtr(), nullptr);
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_WIDTH), 16);
    tovSurfaceBlank(0);
    tovDebugPrint(0, 0, "no surface", 0);
    EXPECT_EQ(tovSurfaceShow(), 0);

    // The double buffer that can't be had leaves the game surface as it was.
    tov::surface::setAllocationGate(nullptr);
    ASSERT_EQ(tovSurfaceSetup(k565, 0, nullptr, 0), 0);
    void *before = tovSurfacePtr();
    ASSERT_EQ(tovConfigSetString("TOV", "DoubleBuffer", "1", 1), TOV_RESULT_SUCCESS);
    ASSERT_EQ(tovSurfaceReadConfig(), 0);
    tov::surface::setAllocationGate(refuseAll);
    // When the double buffer can't be had, the k565 surface and its pointer stay in place.
    EXPECT_EQ(tovSurfaceSetup(kDevice, 0, nullptr, 0), TOV_RESULT_ERROR);
    EXPECT_EQ(tovSurfaceGetError(), TOV_SURFACE_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(tovSurfacePtr(), before);
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_PIXEL_TYPE), static_cast<int32_t>(k565));
    tov::surface::setAllocationGate(nullptr);
    EXPECT_EQ(tovSurfaceShow(), 0);
}

TEST_F(SurfaceTest, PropertiesAndDisplays) {
    start(750, 1334);
    // Both sides are rounded up by tovSurfaceQuantise: 750 to 768 and 1334 to 1366.
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_DEVICE_WIDTH_QUANTISED), 768);
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_DEVICE_HEIGHT_QUANTISED), 1366);
    EXPECT_EQ(tovSurfaceGetInt(9), 0);
    EXPECT_EQ(tovSurfaceGetInt(10), 1);
    EXPECT_EQ(tovSurfaceGetInt(15), 0);
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_USER_ORIENTATION), 0);
    // Indices outside 0..15 give -1 and set the bad-argument error.
    for (int32_t bad : {-1, 16, 1000}) {
        EXPECT_EQ(tovSurfaceGetInt(bad), -1);
        EXPECT_EQ(tovSurfaceGetError(), TOV_SURFACE_ERROR_BAD_ARGUMENT);
    }
    EXPECT_EQ(tovSurfaceSetInt(TOV_SURFACE_ORIENTATION_LOCK, 4), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_ORIENTATION_LOCK), 4);
    struct {
        int32_t property, value;
    } badSets[] = {{14, 5}, {14, -1}, {3, 0}, {0, 640}};
    for (auto s : badSets) {
        EXPECT_EQ(tovSurfaceSetInt(s.property, s.value), TOV_RESULT_ERROR);
        EXPECT_EQ(tovSurfaceGetError(), TOV_SURFACE_ERROR_BAD_ARGUMENT);
    }
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_ORIENTATION_LOCK), 4);
    // Only display 0 is accepted.
    EXPECT_EQ(tovSurfaceSetDisplayID(0), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovSurfaceSetDisplayID(1), TOV_RESULT_ERROR);
    EXPECT_EQ(tovSurfaceGetError(), TOV_SURFACE_ERROR_BAD_ARGUMENT);
}

TEST_F(SurfaceTest, QuantiseRoundsUpToTheUsualSizes) {
    struct {
        int32_t value, quantised;
    } cases[] = {{-5, 128},    {0, 128},     {128, 128},   {129, 176},  {750, 768},
                 {1334, 1366}, {2049, 4096}, {4096, 4096}, {4097, 4097}};
    for (auto c : cases)
        EXPECT_EQ(tovSurfaceQuantise(c.value), c.quantised) << c.value;
}

TEST_F(SurfaceTest, OrientationLockComesFromDispFixRot) {
    start(16, 8);
    struct {
        // Names match in any case, and numbers may be hex. Only numeric 1 and 2 are taken: "3",
        // "-1" and unknown text give 0.
        const char *text; // null: no setting
        int32_t lock;
    } cases[] = {{nullptr, 0},     {"Free", 0},          {"portrait", 1},
                 {"LANDSCAPE", 2}, {"FixedPortrait", 3}, {"fixedlandscape", 4},
                 {"1", 1},         {"0x2", 2},           {"3", 0},
                 {"-1", 0},        {"sideways", 0}};
    for (auto c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(none)");
        tovConfigTerminate();
        ASSERT_EQ(tovConfigInit(), 0);
        if (c.text) {
            ASSERT_EQ(tovConfigSetString("TOV", "DispFixRot", c.text, 1), TOV_RESULT_SUCCESS);
        }
        // The lock is set to 3 first, so each reading must replace it. That includes resetting it
        // to 0 when there is no setting.
        tovSurfaceSetInt(TOV_SURFACE_ORIENTATION_LOCK, 3);
        ASSERT_EQ(tovSurfaceReadConfig(), 0);
        EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_ORIENTATION_LOCK), c.lock);
    }
}

TEST_F(SurfaceTest, HighResolutionDisplayScalesTheDeviceSurfaceAndSetsUpTheLayer) {
    start(320, 200);
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_DEVICE_WIDTH), 320);
    // Scale 2 with high resolution on doubles the 320 x 200 device to 640 x 400 when the config is
    // read again. The game width follows, one size event fires, and the layer is set up at 640 x
    // 400.
    g_tovDeviceGlobals.displayScale.store(2.0);
    g_tovDeviceGlobals.highResolution.store(1);
    g_sizeEvents = 0;
    ASSERT_EQ(tovSurfaceRegister(TOV_SURFACE_EVENT_SIZE_CHANGED, onSizeChanged, nullptr), 0);
    ASSERT_EQ(tovSurfaceReadConfig(), 0);
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_DEVICE_WIDTH), 640);
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_DEVICE_HEIGHT), 400);
    EXPECT_EQ(tovSurfaceGetInt(TOV_SURFACE_WIDTH), 640);
    EXPECT_EQ(g_sizeEvents, 1);
    EXPECT_EQ(tovDebugGetInt(TOV_DEBUG_FONT_SCALE), 2);
    present::headless::LastFrame layer = present::headless::lastFrame();
    EXPECT_TRUE(layer.layerReady);
    EXPECT_EQ(layer.layerWidth, 640u);
    EXPECT_EQ(layer.layerHeight, 400u);
    tovSurfaceUnRegister(TOV_SURFACE_EVENT_SIZE_CHANGED, onSizeChanged);
}

TEST_F(SurfaceTest, DebugTextDrawsIntoTheGameSurface) {
    start(64, 48);
    // Counts non-zero bytes of the game surface. Blank(0) clears it before each print, so any ink
    // comes from the debug text.
    auto inked = [] {
        int n = 0;
        const auto *p = static_cast<const uint8_t *>(g.game.pixels);
        for (size_t i = 0; i < static_cast<size_t>(g.game.height) * g.game.pitch; ++i)
            n += p[i] != 0;
        return n;
    };
    struct {
        uint32_t type;
        int32_t blit;
        bool drawn;
    } cases[] = {{k565, 0, true},
                 {kDevice, 0, true},
                 {k565, 1, true},
                 {TOV_SURFACE_PIXEL_TYPE_RGB888_24, 0, false}}; // 3-byte pixels: no target
    // Text is drawn for 2- and 4-byte types, turned or not. The 3-byte type gets no target, so the
    // surface stays blank.
    for (auto c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(tovSurfaceSetup(c.type, 0, nullptr, c.blit), 0);
        tovSurfaceBlank(0);
        tovDebugPrint(0, 0, "Hi", 0);
        EXPECT_EQ(inked() > 0, c.drawn);
    }
}

} // namespace
