// The loader's real window on an X server: what it shows is read back from the server itself,
// at known points, while the test game draws software and GL frames in steps; pointer and key
// events sent to the server reach the game.
#include <X11/keysym.h>
#include <png.h>

#include <cstring>
#include <thread>

#include "x11_fixture.h"

namespace {

using x11test::Expected;

// The window has the headless screen's size in points.
constexpr int kWidth = 375;
constexpr int kHeight = 667;

// Whole-window points: the corners, the middle and some between.
std::vector<Expected> everywhere(uint32_t colour) {
    return {{2, 2, colour},    {kWidth - 3, 2, colour}, {kWidth / 2, kHeight / 2, colour},
            {40, 500, colour}, {300, 120, colour},      {kWidth - 3, kHeight - 3, colour}};
}

// A GL frame: the colour everywhere but the white 32 x 32 corner at the bottom left, drawn
// through the scissor the game leaves on.
std::vector<Expected> glFrame(uint32_t colour) {
    std::vector<Expected> points = everywhere(colour);
    points.push_back({2, kHeight - 3, 0xFFFFFF});
    points.push_back({31, kHeight - 32, 0xFFFFFF});
    points.push_back({32, kHeight - 3, colour});
    points.push_back({2, kHeight - 33, colour});
    return points;
}

class Window : public x11test::X11Run {
  protected:
    // Goes on to the next step of the game, which it announces.
    void next(int step) {
        pressKey(XK_n);
        waitForOutput("x11: step " + std::to_string(step));
    }
    // The window mapped first is the only one so far, and was never unmapped (made again).
    void expectOneWindowThroughout(x11test::Window window) {
        const TopLevelEvents &events = topLevelEvents();
        ASSERT_EQ(events.mapped.size(), 1u);
        EXPECT_EQ(events.mapped[0], window);
        EXPECT_EQ(events.unmapped, 0);
    }
};

// The software surface and GL take turns in the one window; every GL frame is whole although
// the game swaps with a scissor, a colour mask and a viewport still set.
TEST_F(Window, SurfaceAndGLFramesTakeTurnsWhateverStateTheGameLeaves) {
    put("rom/tov.icf", "[TOV]\nSysAppCaption = Window test\n[X11]\nMode = gl\n");
    launch(TOV_X11_LOADER);
    const x11test::Window window = waitForWindow();
    ASSERT_NE(window, 0u);
    int width = 0, height = 0;
    windowSize(window, &width, &height);
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);

    ASSERT_TRUE(waitForOutput("x11: step 1"));
    waitForColours(window, everywhere(0x2040A0));
    next(2);
    waitForOutput("x11: surface 375 x 667");
    waitForColours(window, glFrame(0xFF0000));
    EXPECT_EQ(title(window), "Window test");
    next(3);
    waitForColours(window, glFrame(0x0000FF));
    next(4);
    // The test extension's screenshot is the frame the window shows.
    for (const char *point : {"5 5", "100 200", "300 600"})
        waitForOutput(std::string("x11: screenshot gl ") + point + " 0000ff");
    waitForOutput("x11: screenshot gl size 375 x 667");
    waitForColours(window, everywhere(0xA0A020));
    next(5);
    waitForColours(window, glFrame(0x00C000));
    expectOneWindowThroughout(window);
    pressKey(XK_n);
    EXPECT_EQ(waitForExit(), 0);
    EXPECT_TRUE(waitForOutput("x11: done 0"));
}

// A software frame with the debug font's text; the pointer and keys of the server reach the
// Pointer and Keyboard modules' callbacks.
TEST_F(Window, SurfaceFrameWithTextAndInputThroughTheWindow) {
    put("rom/tov.icf", "[X11]\nMode = surface\n");
    launch(TOV_X11_LOADER);
    const x11test::Window window = waitForWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(waitForOutput("x11: step 1"));
    constexpr uint32_t kBackground = 0x203080;
    waitForColours(window, everywhere(kBackground));

    // The text "HELLO ####" at (20, 40), twice the font's size: white strokes on the background
    // within its line, and nothing of it outside.
    const std::vector<uint32_t> line = pixels(window, 20, 40, 10 * 12, 14);
    ASSERT_EQ(line.size(), 10u * 12u * 14u);
    size_t white = 0, other = 0;
    for (uint32_t value : line) {
        white += value == 0xFFFFFF;
        other += value != 0xFFFFFF && value != kBackground;
    }
    EXPECT_GT(white, line.size() / 5);
    EXPECT_EQ(other, 0u);
    for (uint32_t value : pixels(window, 20, 40 + 14, 10 * 12, 6))
        EXPECT_EQ(value, kBackground);

    next(2);
    for (const char *point : {"5 5", "100 200", "300 600"})
        waitForOutput(std::string("x11: screenshot surface ") + point + " 203080");
    click(window, 50, 60);
    waitForOutput("x11: button 0 down at 50 60");
    waitForOutput("x11: button 0 up at 50 60");
    pressKey(XK_a);
    waitForOutput("x11: key 23 down");
    EXPECT_EQ(waitForExit(), 0);
}

// Writes a PNG whose top half is one colour and bottom half another.
void writeLaunchImage(const x11test::fs::path &path, uint32_t top, uint32_t bottom) {
    constexpr uint32_t kSide = 40;
    std::vector<uint32_t> bgra(kSide * kSide);
    for (uint32_t i = 0; i < bgra.size(); ++i)
        bgra[i] = 0xFF000000u | (i < bgra.size() / 2 ? top : bottom);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kSide;
    image.height = kSide;
    image.format = PNG_FORMAT_BGRA;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, bgra.data(), 0, nullptr));
}

// The launch image is painted, stretched over the window, until the game's first frame, which
// replaces it in the same window.
TEST_F(Window, LaunchImageShowsUntilTheFirstFrame) {
    put("rom/tov.icf", "[X11]\nMode = launch\n");
    // Launch images lie beside the loader: a copy of it has its own.
    const x11test::fs::path bin = root() / "bin";
    x11test::fs::create_directories(bin);
    x11test::fs::copy_file(TOV_X11_LOADER, bin / "loader");
    writeLaunchImage(bin / "Default-Portrait.png", 0xFF00FF, 0x00FFFF);
    launch(bin / "loader");
    const x11test::Window window = waitForWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(waitForOutput("x11: waiting"));
    waitForColours(window, {{2, 2, 0xFF00FF},
                            {kWidth / 2, kHeight / 4, 0xFF00FF},
                            {kWidth / 2, kHeight * 3 / 4, 0x00FFFF},
                            {kWidth - 3, kHeight - 3, 0x00FFFF}});
    next(1);
    waitForColours(window, everywhere(0x30A050));
    expectOneWindowThroughout(window);
    pressKey(XK_n);
    EXPECT_EQ(waitForExit(), 0);
}

// With a display but no entry dialog of the desktop, the first request for text says so, and
// with what every request is answered; the start says nothing of it, nor does a later request.
TEST_F(Window, TextEntryWithoutAnEntryDialogSaysSoAtItsFirstRequest) {
    const std::string noDialog =
        "text entry: no entry dialog of the desktop (zenity, kdialog) found";
    const struct {
        const char *name;
        std::vector<std::string> more;
        std::string line;
        std::string answer;
    } cases[] = {
        {"no answer configured",
         {},
         noDialog + " and TOV_TEXT_ENTRY_ANSWER is not set: the entry is cancelled",
         "x11: text none"},
        {"an answer configured",
         {"TOV_TEXT_ENTRY_ANSWER=Ann"},
         noDialog + "; the text of TOV_TEXT_ENTRY_ANSWER is given",
         "x11: text [Ann]"},
    };
    put("rom/tov.icf", "[X11]\nMode = text\n");
    // A search path without either dialog program.
    x11test::fs::create_directories(root() / "bin");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> more = c.more;
        more.push_back("PATH=" + (root() / "bin").string());
        launch(TOV_X11_LOADER, more);
        EXPECT_EQ(waitForExit(), 0);
        const std::string &all = output();
        const size_t asking = all.find("x11: asking for text\n");
        const size_t line = all.find(c.line + "\n");
        ASSERT_NE(asking, std::string::npos) << all;
        ASSERT_NE(line, std::string::npos) << all;
        EXPECT_GT(line, asking) << all;
        EXPECT_EQ(all.find(noDialog, line + 1), std::string::npos) << "said once\n" << all;
        const size_t first = all.find(c.answer + "\n");
        ASSERT_NE(first, std::string::npos) << all;
        EXPECT_NE(all.find(c.answer + "\n", first + 1), std::string::npos) << all;
    }
}

} // namespace
