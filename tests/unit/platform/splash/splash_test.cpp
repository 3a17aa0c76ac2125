// Splash screens on the headless surface: the wait at the end of loading, the application
// splash's file choice, scale, alignment and background, the configuration messages, the minimum
// time on a clock that moves as it is read, and the ends of the wait.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "callbacks/callbacks.h"
#include "host/jpeg/jpeg.h"
#include "keyboard/keyboard.h"
#include "splash/splash.h"
#include "thread/thread.h"
#include "timer/timer.h"
#include "unit/peak_memory.h"
#include "unit/platform/video/media_fixture.h"

namespace {

using tovtest::Colour;

const Colour kRed{230, 20, 20}, kBlue{20, 20, 230}, kBlack{0, 0, 0};

// Each reading of the clock moves it on by one millisecond.
std::atomic<uint64_t> g_fakeNs{1'000'000'000};
uint64_t movingClock() {
    return g_fakeNs.fetch_add(1'000'000);
}

class Listener final : public tovSplashProgress {
  public:
    void OnSplashFinished() noexcept override { ++told; }
    int told = 0;
};

std::vector<std::string> &messages() {
    static std::vector<std::string> list;
    return list;
}

class SplashTest : public tovtest::MediaRuntime {
  protected:
    void SetUp() override {
        tov::timer::setRawClock(movingClock);
        MediaRuntime::SetUp();
        tov::splash::reset();
        messages().clear();
        tov::splash::setMessageSink([](const char *text) { messages().push_back(text); });
    }
    void TearDown() override {
        g_tovDeviceGlobals.quit.store(0);
        tov::splash::reset();
        tov::splash::setMessageSink(nullptr);
        MediaRuntime::TearDown();
        tov::timer::setRawClock(nullptr);
    }
    // Starts the media modules on a width x height surface and runs start-up's splash steps
    // up to the end of loading.
    void runSplashes(double width, double height) {
        startMedia(width, height);
        showSplashes();
    }
    void showSplashes() {
        tovSurfaceBlank(0);
        tovRegisterSplashProgress(&listener_);
        tovInitiateSplashScreens();
        tovRegisterSplashProgress(&listener_);
        tovSplashNotifyApp();
        tovLoadingFinished();
    }
    void images() {
        put("a.jpg", tovtest::solidJpeg(16, 16, kRed));
        put("b.jpg", tovtest::solidJpeg(16, 16, kBlue));
    }
    Listener listener_;
};

int32_t g_loaderCalls;
int32_t countLoaderCall(void *, void *) {
    return ++g_loaderCalls;
}

TEST_F(SplashTest, WithoutSettingsTheWaitMakesOnePassAndTellsTheListener) {
    runSplashes(64, 48);
    EXPECT_EQ(listener_.told, 1);
    EXPECT_TRUE(GetSplashManager().queue.empty());
    EXPECT_TRUE(messages().empty());
    // Nothing to wait for, and still one pass: it yields, so that a call queued for the loader
    // thread runs, and it latches the keys pressed meanwhile.
    constexpr uint32_t kGroup = 0x5E1A5E1A;
    ASSERT_EQ(tov::callbacks::doRegister(kGroup, 1, 0, reinterpret_cast<void *>(countLoaderCall),
                                         nullptr, 0, nullptr, 1, tovThreadGetCurrent_internal()),
              TOV_RESULT_SUCCESS);
    g_loaderCalls = 0;
    ASSERT_EQ(tovCallbacksEnqueue(kGroup, 0, nullptr, 0, nullptr, 1, nullptr, nullptr),
              TOV_RESULT_SUCCESS);
    ASSERT_EQ(tovDeviceInit(TOV_MODULE_KEYBOARD), TOV_RESULT_SUCCESS);
    tovKeyboardSetKeyState(TOV_KEY_SPACE, 1);
    tovLoadingFinished(); // the listener was forgotten
    EXPECT_EQ(listener_.told, 1);
    EXPECT_EQ(g_loaderCalls, 1);
    EXPECT_EQ(tovKeyboardGetState(TOV_KEY_SPACE), 3); // down, pressed since the last latch
}

TEST_F(SplashTest, NearestFileByWidthAndHeight) {
    images();
    struct Case {
        const char *what;
        double width, height;
        const char *files, *widths, *heights;
        Colour centre;
        size_t messages;
    } cases[] = {
        {"exact", 1136, 640, "rom://a.jpg;rom://b.jpg", "480;1136", "320;640", kBlue, 0},
        {"nearer", 960, 640, "rom://a.jpg;rom://b.jpg", "480;1136", "320;640", kBlue, 0},
        {"tie keeps the first", 200, 100, "rom://a.jpg;rom://b.jpg", "100;300", "100;100", kRed, 0},
        {"third without a width", 480, 320, "rom://a.jpg;rom://b.jpg;rom://c.jpg", "480;1136",
         "320;640;100", kRed, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setting("SplashScreenFile", c.files);
        setting("SplashScreenWidth", c.widths);
        setting("SplashScreenHeight", c.heights);
        setting("SplashScreenMinTime", "0");
        messages().clear();
        runSplashes(c.width, c.height);
        EXPECT_TRUE(tovtest::near(
            surfacePixel(static_cast<uint32_t>(c.width / 2), static_cast<uint32_t>(c.height / 2)),
            c.centre));
        EXPECT_EQ(messages().size(), c.messages);
        EXPECT_EQ(listener_.told, 1);
        listener_.told = 0;
        tovDeviceTerminate(TOV_MODULE_VIDEO | TOV_MODULE_AUDIO | TOV_MODULE_SURFACE);
        tov::splash::reset();
    }
    ASSERT_FALSE(messages().empty());
    EXPECT_EQ(messages().back(), "Mismatch in specified splash screen triple (file, width, "
                                 "height) = (rom://c.jpg, , 100).  Check your icf settings.");
}

TEST_F(SplashTest, ScaleAndAlignment) {
    images();
    struct Case {
        const char *what;
        const char *scale, *horizontal, *vertical;
        const char *width, *height;
        int32_t x, y, w, h; // where the image should land on the 400 x 200 surface
        size_t messages;
    } cases[] = {
        {"centred by default", nullptr, nullptr, nullptr, "100", "50", 150, 75, 100, 50, 0},
        {"right, bottom, any case", nullptr, "rIGHT", "BOTTOM", "100", "50", 300, 150, 100, 50, 0},
        {"left, top", "none", "Left", "top", "100", "50", 0, 0, 100, 50, 0},
        {"letterBox", "letterbox", nullptr, nullptr, "100", "40", 0, 20, 400, 160, 0},
        {"zoomEven, cut", "zoomEven", "left", "top", "200", "50", 0, 0, 400, 200, 0},
        {"zoomStretch", "zoomStretch", nullptr, nullptr, "10", "10", 0, 0, 400, 200, 0},
        {"bad values", "huge", "Middle", "Center", "100", "50", 150, 75, 100, 50, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tovConfigTerminate();
        ASSERT_EQ(tovConfigInit(), 0);
        setting("SplashScreenFile", "rom://a.jpg");
        setting("SplashScreenWidth", c.width);
        setting("SplashScreenHeight", c.height);
        setting("SplashScreenMinTime", "0");
        if (c.scale)
            setting("SplashScreenScale", c.scale);
        if (c.horizontal)
            setting("SplashScreenAlignmentHor", c.horizontal);
        if (c.vertical)
            setting("SplashScreenAlignmentVer", c.vertical);
        messages().clear();
        runSplashes(400, 200);
        for (int32_t y = 1; y < 200; y += 4)
            for (int32_t x = 1; x < 400; x += 4) {
                const bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                ASSERT_TRUE(tovtest::near(surfacePixel(x, y), inside ? kRed : kBlack))
                    << x << "," << y;
            }
        EXPECT_EQ(messages().size(), c.messages);
        tovDeviceTerminate(TOV_MODULE_VIDEO | TOV_MODULE_AUDIO | TOV_MODULE_SURFACE);
        tov::splash::reset();
    }
    ASSERT_EQ(messages().size(), 3u);
    EXPECT_EQ(messages()[0],
              "Wrong value: SplashScreenScale=\"huge\". Defaulting to scale \"none\"");
    EXPECT_EQ(
        messages()[1],
        "Wrong value: SplashScreenAlignmentHor=\"Middle\". Defaulting to aligment \"Center\"");
}

TEST_F(SplashTest, BackgroundFillsTheSurfaceAroundTheImage) {
    images();
    setting("SplashScreenFile", "rom://b.jpg");
    setting("SplashScreenWidth", "20");
    setting("SplashScreenHeight", "20");
    setting("SplashScreenBkR", "0x1FF"); // only the low byte counts
    setting("SplashScreenMinTime", "0");
    runSplashes(64, 48);
    EXPECT_TRUE(tovtest::near(surfacePixel(2, 2), Colour{255, 0, 0}));
    EXPECT_TRUE(tovtest::near(surfacePixel(32, 24), kBlue));
    EXPECT_TRUE(tovtest::near(shownPixel(2, 2), Colour{255, 0, 0}));
}

TEST_F(SplashTest, MissingImageLeavesTheSurfaceAndSaysSo) {
    setting("SplashScreenFile", "rom://gone.jpg");
    setting("SplashScreenWidth", "20");
    setting("SplashScreenHeight", "20;30");
    setting("SplashScreenBkB", "255");
    setting("SplashScreenMinTime", "0");
    runSplashes(64, 48);
    EXPECT_TRUE(tovtest::near(surfacePixel(2, 2), kBlack));
    ASSERT_EQ(messages().size(), 2u); // the height without a file, then the missing file
    EXPECT_EQ(messages()[1],
              "Splashscreen not found: rom://gone.jpg.  Is this file included in your assets?");
    EXPECT_EQ(listener_.told, 1);
}

// The most rows any reading of a JPEG handed out while a case was shown.
int32_t g_mostRows;
void recordRows(const tov::host::jpeg::Work &work) noexcept {
    g_mostRows = std::max(g_mostRows, work.rows);
}

// An image whose data ends early is refused, whatever its coding, and one whose data ends long
// before the 8192 x 8192 pixels it declares without the memory of that size, nor a row of them:
// the background stays, and the wait ends as it would. Arithmetic-coded data may end at a marker
// before its last blocks; where the coding restarts, one other than the restart due there says
// it ended early.
TEST_F(SplashTest, AnImageWhoseDataEndsEarlyIsRefused) {
    const std::string arithmetic =
        tovtest::jpegArithmeticBytes(64, 48, 3, false, tovtest::noise(64));
    const std::string restarting = tovtest::jpegRestarting(64, 48, 1, true, tovtest::noise(64));
    const struct {
        const char *name;
        std::string bytes;
        bool noRow; // refused before its first row is decoded
    } cases[] = {
        {"8192 x 8192 declared, 16 x 16 of data", tovtest::jpegDeclaring(8192, 8192, false), true},
        {"arithmetic-coded, cut at 300 bytes", arithmetic.substr(0, 300), false},
        {"arithmetic-coded, restarting at every unit, cut at half with an end marker after it",
         restarting.substr(0, restarting.size() / 2) + "\xFF\xD9", false},
        // Its end marker stands where its 12th restart is due, in its first row of 512 units.
        {"8192 x 8192 declared, 64 x 48 of arithmetic-coded data restarting at every unit",
         tovtest::withDeclaredSize(restarting, 8192, 8192), true},
    };
    setting("SplashScreenFile", "rom://cut.jpg");
    setting("SplashScreenWidth", "0");
    setting("SplashScreenHeight", "0");
    setting("SplashScreenBkB", "255");
    setting("SplashScreenMinTime", "0");
    startMedia(64, 48);
    tov::host::jpeg::setWorkWatchForTest(recordRows);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        put("cut.jpg", std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        tov::splash::reset();
        listener_.told = 0;
        g_mostRows = 0;
        const int64_t grown = tovtest::residentPeakGrowth([this] { showSplashes(); });
        if (c.noRow) {
            EXPECT_EQ(g_mostRows, 0);
        }
        EXPECT_LT(grown, 32 * tovtest::kMegabyte + tovtest::sanitizerShadowOf(8192 * 8192 * 4));
        EXPECT_TRUE(tovtest::near(surfacePixel(32, 24), Colour{0, 0, 255}));
        EXPECT_TRUE(tovtest::near(shownPixel(32, 24), Colour{0, 0, 255}));
        EXPECT_EQ(listener_.told, 1);
        EXPECT_TRUE(messages().empty());
    }
    tov::host::jpeg::setWorkWatchForTest(nullptr);
}

TEST_F(SplashTest, ApplicationSplashStaysItsMinimumTime) {
    images();
    setting("SplashScreenFile", "rom://a.jpg");
    setting("SplashScreenWidth", "0");
    setting("SplashScreenHeight", "0");
    setting("SplashScreenMinTime", "2000");
    startMedia(64, 48);
    tovInitiateSplashScreens();
    tovSplashNotifyApp();
    ASSERT_EQ(GetSplashManager().queue.size(), 2u); // the dummy on show, then the application's
    tovSplashNotifyApp();
    EXPECT_EQ(GetSplashManager().queue.size(), 2u);
    const uint64_t before = tovTimerGetUST();
    tovLoadingFinished();
    EXPECT_GT(tovTimerGetUST() - before, 2000u);
    EXPECT_TRUE(tovtest::near(surfacePixel(32, 24), kRed)); // at its own 16 x 16 size, centred
    EXPECT_TRUE(tovtest::near(surfacePixel(2, 2), kBlack));
    EXPECT_EQ(messages().size(), 0u);
}

TEST_F(SplashTest, QuitRequestEndsTheWait) {
    images();
    setting("SplashScreenFile", "rom://a.jpg");
    setting("SplashScreenWidth", "16");
    setting("SplashScreenHeight", "16");
    setting("SplashScreenMinTime", "100000000");
    startMedia(64, 48);
    tovRegisterSplashProgress(&listener_);
    tovSplashNotifyApp();
    g_tovDeviceGlobals.quit.store(1);
    tovLoadingFinished();
    EXPECT_EQ(listener_.told, 1);
    EXPECT_TRUE(GetSplashManager().queue.empty());
}

TEST_F(SplashTest, RedrawRequestShowsTheFrontScreenAgain) {
    startMedia(64, 48);
    GetSplashManager().add(tovCreateDummySplash(100000000));
    const uint64_t shown = tov::host::present::headless::lastFrame().count;
    std::thread view([] { tovSplashRedraw(); });
    view.join();
    g_tovDeviceGlobals.quit.store(1);
    tovLoadingFinished();
    // The redraw shows the surface, then the dummy shows it again.
    EXPECT_GE(tov::host::present::headless::lastFrame().count, shown + 2);
}

} // namespace
