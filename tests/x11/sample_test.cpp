// The sample game on an X server, as a newcomer runs it: screenshots of its window (kept beside
// the test as sample_surface.png and sample_gl.png) show the title card drawn with the Surface
// module and the GL scene; the square follows a press, a key changes the background, and
// closing the window ends the run with the game's exit code. The game is run twice, once for its
// title card and once for its scene, each shown until the window closes: nothing of it ends on
// the clock, which a slow run would miss.
#include <X11/keysym.h>

#include <algorithm>

#include "x11_fixture.h"

namespace {

using x11test::Expected;

constexpr int kWidth = 375;
constexpr int kHeight = 667;
constexpr uint32_t kTitleBackground = 0x183050;
constexpr uint32_t kTitleColour = 0xF0C040;
constexpr uint32_t kSquare = 0xF0C040;

class Sample : public x11test::X11Run {
  protected:
    // Closes the window, which ends the run with the game's exit code.
    void closeAndExpectTheEnd(x11test::Window window) {
        closeWindow(window);
        EXPECT_EQ(waitForExit(), 0);
        EXPECT_NE(
            output().find("GL frames drawn, asked to quit (the window was closed); exit code 0"),
            std::string::npos)
            << output();
    }
};

TEST_F(Sample, ShowsItsTitleCardAndItsGLSceneAndEndsWhenTheWindowCloses) {
    x11test::fs::copy_file(TOV_SAMPLE_DIR "/sample.txt", root() / "rom" / "sample.txt");
    launch(TOV_SAMPLE_TITLE_LOADER);
    x11test::Window window = waitForWindow();
    ASSERT_NE(window, 0u);

    // The title card, shown until the window closes: the background, the title in its colour,
    // the greeting in white.
    ASSERT_TRUE(waitForOutput("sample: drawing with the Surface module and the debug font for "
                              "2147483647 ms"));
    ASSERT_TRUE(waitForColours(window, {{2, 2, kTitleBackground},
                                        {kWidth - 3, kHeight - 3, kTitleBackground},
                                        {kWidth / 2, kHeight / 2, kTitleBackground}}));
    saveScreenshot(window, "sample_surface.png");
    auto count = [](const std::vector<uint32_t> &values, uint32_t colour) {
        return std::count(values.begin(), values.end(), colour);
    };
    EXPECT_GT(count(pixels(window, 16, 24, 300, 14), kTitleColour), 200);
    EXPECT_GT(count(pixels(window, 16, 64, 300, 14), 0xFFFFFF), 200);
    EXPECT_TRUE(waitForOutput("sample: sample.txt says \"A line of text installed beside the "
                              "loader.\""));
    EXPECT_EQ(title(window), "tov loader sample");
    closeAndExpectTheEnd(window);
    EXPECT_EQ(output().find("sample: now the GL scene"), std::string::npos)
        << "closed during its title card, the sample starts no scene\n"
        << output();

    // The GL scene: the square in the middle, the blue background around it.
    launch(TOV_SAMPLE_SCENE_LOADER);
    window = waitForWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(waitForOutput("sample: GL started, drawing 375 x 667 pixels"));
    waitForOutput("sample: playing a short tone on sound channel 0");
    ASSERT_TRUE(waitForColours(window, {{2, 2, 0x203050},
                                        {kWidth - 3, kHeight - 3, 0x203050},
                                        {kWidth / 2, kHeight / 2, kSquare}}));
    saveScreenshot(window, "sample_gl.png");

    // The square follows a press; a key changes the background.
    click(window, 80, 150);
    waitForOutput("sample: pressed at 80 150, the square follows");
    waitForColours(window, {{80, 150, kSquare}, {kWidth / 2, kHeight / 2, 0x203050}});
    pressKey(XK_space);
    waitForOutput("sample: key 8 pressed, the background is red now");
    waitForColours(window, {{2, 2, 0x502030}, {80, 150, kSquare}});
    closeAndExpectTheEnd(window);
}

} // namespace
