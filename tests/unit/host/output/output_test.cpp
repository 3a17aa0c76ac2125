// The window's drawers: PNG pictures, the launch image until the first frame, and the SDL
// presenter attached to a real SDL window (offscreen driver), taking turns with GL.
#include <SDL.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/gl/gl_host.h"
#include "host/output/output.h"
#include "host/present/present.h"
#include "host/window/window.h"

namespace {

using namespace tov::host;

std::string tempPath(const char *name) {
    return testing::TempDir() + "output_test_" + std::to_string(getpid()) + "_" + name;
}

// Writes a PNG of width x height from BGRA pixels (one value for every pixel when only one is
// given).
std::string writePng(const char *name, uint32_t width, uint32_t height,
                     std::vector<uint32_t> bgra) {
    if (bgra.size() == 1)
        bgra.assign(static_cast<size_t>(width) * height, bgra[0]);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;
    std::string path = tempPath(name);
    EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, bgra.data(), 0, nullptr));
    return path;
}

std::string writeFile(const char *name, const std::string &bytes) {
    std::string path = tempPath(name);
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

std::string readFile(const std::string &path) {
    std::string bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

uint32_t pixelAt(const output::Picture &p, uint32_t x, uint32_t y) {
    uint32_t value;
    std::memcpy(&value, p.pixels + (static_cast<size_t>(y) * p.width + x) * 4, 4);
    return value;
}

TEST(ReadPng, DecodesOpaqueAndTransparentPixelsOverBlack) {
    // Pixels as 0xAARRGGBB: opaque red, half-transparent white, fully transparent green.
    std::string path = writePng("pixels.png", 3, 1, {0xFFFF0000u, 0x80FFFFFFu, 0x0000FF00u});
    output::Picture picture;
    ASSERT_TRUE(output::readPng(path.c_str(), &picture));
    EXPECT_EQ(picture.width, 3u);
    EXPECT_EQ(picture.height, 1u);
    EXPECT_EQ(pixelAt(picture, 0, 0), 0x00FF0000u); // the unused byte is 0
    EXPECT_EQ(pixelAt(picture, 1, 0), 0x00808080u);
    EXPECT_EQ(pixelAt(picture, 2, 0), 0x00000000u);
    output::freePicture(&picture);
    EXPECT_EQ(picture.pixels, nullptr);
    std::remove(path.c_str());
}

TEST(ReadPng, RefusesWhatIsNoUsablePicture) {
    std::string good = writePng("good.png", 16, 16, {0xFF102030u});
    std::string whole = readFile(good);
    struct Case {
        const char *what;
        std::string path;
    } cases[] = {
        {"missing file", tempPath("missing.png")},
        {"not a PNG", writeFile("text.png", "not a picture at all\n")},
        {"cut short", writeFile("short.png", whole.substr(0, whole.size() / 2))},
        {"too wide", writePng("wide.png", output::kMaxPictureSide + 1, 1, {0xFF000000u})},
    };
    for (const Case &c : cases) {
        output::Picture picture{1, 1, nullptr};
        EXPECT_FALSE(output::readPng(c.path.c_str(), &picture)) << c.what;
        EXPECT_EQ(picture.pixels, nullptr) << c.what;
        EXPECT_EQ(picture.width, 0u) << c.what;
        std::remove(c.path.c_str());
    }
    output::Picture picture;
    EXPECT_FALSE(output::readPng(nullptr, &picture));
    std::remove(good.c_str());
}

TEST(LaunchImage, ShowsUntilTheFirstFrameOnly) {
    present::headless::reset();
    std::string path = writePng("launch.png", 4, 6, {0xFF336699u});
    EXPECT_TRUE(output::showLaunchImage(path.c_str()));
    present::headless::LastStill still = present::headless::lastStill();
    EXPECT_EQ(still.width, 4u);
    EXPECT_EQ(still.height, 6u);
    EXPECT_EQ(present::headless::lastStillPixel(3, 5), 0x00336699u);

    // An image that can't be read leaves the window empty.
    EXPECT_FALSE(output::showLaunchImage(tempPath("none.png").c_str()));
    still = present::headless::lastStill();
    EXPECT_EQ(still.width, 0u);
    EXPECT_EQ(still.count, 2u);

    // The first frame ends the launch image for good: a later layout paints nothing.
    EXPECT_TRUE(output::showLaunchImage(path.c_str()));
    uint32_t frame[4] = {1, 2, 3, 4};
    present::presenter().display({frame, 2, 2, 8});
    EXPECT_EQ(present::headless::lastStill().width, 0u);
    EXPECT_TRUE(output::showLaunchImage(path.c_str()));
    EXPECT_EQ(present::headless::lastStill().count, 3u);
    EXPECT_EQ(present::headless::lastStill().width, 0u);
    EXPECT_EQ(present::headless::lastFramePixel(1, 1), 4u);
    present::headless::reset();
    std::remove(path.c_str());
}

std::atomic<int> g_displayed{0};

// The window's pixel at (x, y) as 0xRRGGBB, read through its renderer.
uint32_t windowPixel(SDL_Window *window, int x, int y) {
    SDL_Renderer *renderer = SDL_GetRenderer(window);
    if (!renderer)
        return 0xDEADBEEF;
    uint32_t value = 0;
    SDL_Rect rect{x, y, 1, 1};
    if (SDL_RenderReadPixels(renderer, &rect, SDL_PIXELFORMAT_RGB888, &value, 4) != 0)
        return 0xDEADBEEF;
    return value & 0xFFFFFF;
}

constexpr int kNoVideo = 77;

// Runs in the child: a real SDL window without a display.
void checkSdlWindow() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    window::WindowService *sdl = window::sdlWindow();
    if (!sdl) {
        std::fprintf(stderr, "SDL video can't start here: %s\n", SDL_GetError());
        std::fflush(nullptr);
        _exit(kNoVideo);
    }
    output::attachToWindows();
    ASSERT_TRUE(sdl->open({40, 60}));
    window::NativeHandles handles = sdl->nativeHandles();
    ASSERT_NE(handles.sdlWindow, nullptr);
    auto *window = static_cast<SDL_Window *>(handles.sdlWindow);
    int32_t w = 0, h = 0;
    sdl->pixelSize(&w, &h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 60);

    // The SDL presenter draws into the window; without a window system EGL knows, GL keeps its
    // windowless display.
    EXPECT_NE(&present::presenter(), &present::headlessPresenter());
    EXPECT_EQ(handles.eglPlatform, 0u);
    EXPECT_FALSE(output::windowGL());
    EXPECT_EQ(&glDisplay(), &headlessGL());

    // The launch image, stretched over the window.
    std::string path = writePng("sdl_launch.png", 4, 6, {0xFF336699u});
    EXPECT_TRUE(output::showLaunchImage(path.c_str()));
    EXPECT_EQ(windowPixel(window, 0, 0), 0x336699u);
    EXPECT_EQ(windowPixel(window, 39, 59), 0x336699u);

    // GL draws its first frame over the window (here painted by hand): the launch image is gone
    // for good, and a repaint leaves GL's frame alone.
    SDL_Renderer *renderer = SDL_GetRenderer(window);
    ASSERT_NE(renderer, nullptr);
    auto paintAsGL = [&] {
        SDL_SetRenderDrawColor(renderer, 0, 0, 255, 255);
        SDL_RenderClear(renderer);
        SDL_RenderPresent(renderer);
        present::sdlCoveredByGL();
    };
    paintAsGL();
    output::showLaunchImage(path.c_str());
    present::presenter().repaint();
    EXPECT_EQ(windowPixel(window, 20, 30), 0x0000FFu);

    // A surface frame is drawn over GL's, and repainted again.
    present::setDisplayedListener([] { g_displayed.fetch_add(1); });
    std::vector<uint32_t> frame(20 * 30, 0x00C08040u);
    present::presenter().setupLayer(20, 30);
    present::presenter().display({frame.data(), 20, 30, 20 * 4});
    EXPECT_EQ(g_displayed.load(), 1);
    EXPECT_EQ(windowPixel(window, 39, 59), 0xC08040u);
    output::showLaunchImage(path.c_str());
    EXPECT_EQ(windowPixel(window, 10, 10), 0xC08040u);
    paintAsGL();
    present::presenter().repaint();
    EXPECT_EQ(windowPixel(window, 10, 10), 0x0000FFu);
    std::fill(frame.begin(), frame.end(), 0x00102030u);
    present::presenter().display({frame.data(), 20, 30, 20 * 4});
    EXPECT_EQ(windowPixel(window, 5, 5), 0x102030u);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    present::presenter().repaint();
    EXPECT_EQ(windowPixel(window, 5, 5), 0x102030u);
    EXPECT_EQ(g_displayed.load(), 2);
    present::setDisplayedListener(nullptr);

    // The frame shown is read back from the window, at its size.
    present::Presenter::Shown shown = present::presenter().shownFrame();
    EXPECT_EQ(shown.width, 40u);
    EXPECT_EQ(shown.height, 60u);
    EXPECT_EQ(shown.count, 2u);
    EXPECT_EQ(present::presenter().shownPixel(39, 59) & 0xFFFFFFu, 0x102030u);

    // Closing the window takes the drawers off it.
    sdl->close();
    EXPECT_EQ(&present::presenter(), &present::headlessPresenter());
    window::setOutputListener(nullptr);
    std::remove(path.c_str());
}

// SDL's video start-up keeps memory that the exit-time leak check reports, so the window is
// exercised in a child process that ends without that check. Skipped where SDL's video can't
// start.
TEST(SdlWindowOutput, PresenterDrawsTheLaunchImageAndFramesAndTakesTurnsWithGL) {
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        checkSdlWindow();
        std::fflush(nullptr);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoVideo)
        GTEST_SKIP() << "SDL video can't start here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are reported above";
}

} // namespace
