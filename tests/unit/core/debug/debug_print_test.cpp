/*
 * Tests the debug text printer by drawing into an in-memory pixel buffer and reading back what
 * changed. TestSurface fills its buffer with kFill, hands it to the debug module as the current
 * surface when constructed, and clears that surface when destroyed, so each case builds its own
 * surface between tovDebugInit and tovDebugTerminate. Each case sets a scale with
 * tovDebugSetInt(4, ...) and calls tovDebugPrint. The result is checked in one of two ways: the
 * whole picture as character art, or only the first changed pixel and the number of changed
 * pixels.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_module.h"

namespace {

constexpr uint32_t kRgb565 = 1058;
constexpr uint32_t kRgb888 = 1093;
constexpr uint32_t kFill = 0x1234; // what the surface holds before drawing

// A small surface; art() shows it row by row: '.' untouched, '#' white, 'k' black, 'r' red,
// 'x' the fill inverted, '?' anything else.
struct TestSurface {
    // The 0x40 bit of type picks four-byte pixels, otherwise two. Construction order matters: the
    // buffer is sized and filled before its address is passed to setSurface.
    TestSurface(uint32_t type, uint32_t width, uint32_t height)
        : type(type), width(width), height(height), bytes(type & 0x40 ? 4 : 2),
          pixels(width * height * bytes) {
        // Starts every pixel at kFill, so any pixel the printer leaves alone reads back as '.' in
        // art() and is not counted by drawnCount().
        for (uint32_t i = 0; i < width * height; ++i)
            set(i % width, i / width, kFill);
        // Pitch is width * bytes, matching the packed buffer; a 7-wide two-byte surface has a
        // pitch of 14.
        tov::debug::SurfaceTarget target{pixels.data(), width, height,
                                         static_cast<int32_t>(width * bytes), type};
        tov::debug::setSurface(&target);
    }
    // Clears the module's surface together with the buffer it pointed at.
    ~TestSurface() { tov::debug::setSurface(nullptr); }

    uint32_t get(uint32_t x, uint32_t y) const {
        uint32_t v = 0;
        // v starts at zero and only bytes bytes are copied in, so a two-byte pixel cannot pick up
        // stray upper bits.
        std::memcpy(&v, &pixels[(y * width + x) * bytes], bytes);
        return v;
    }
    void set(uint32_t x, uint32_t y, uint32_t v) {
        std::memcpy(&pixels[(y * width + x) * bytes], &v, bytes);
    }
    std::vector<std::string> art() const {
        const bool wide = bytes == 4;
        // The colour values are chosen per pixel width so the same art strings serve both surface
        // types.
        const uint32_t white = wide ? 0xFFFFFFFF : 0xFFFF;
        const uint32_t black = wide ? 0xFF000000 : 0;
        const uint32_t red = wide ? 0xFFFF0000 : 0xF800;
        // On two-byte pixels this is 0x1234 ^ 0xFFFF = 0xEDCB, the value an exclusive-or draw over
        // the fill leaves.
        const uint32_t inverted = kFill ^ (wide ? 0xFFFFFFFF : 0xFFFF);
        std::vector<std::string> rows;
        for (uint32_t y = 0; y < height; ++y) {
            std::string row;
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t v = get(x, y);
                // kFill is tested first, so an untouched pixel is '.' even if it matched another
                // colour; '?' flags any value outside the six known ones.
                row += v == kFill      ? '.'
                       : v == white    ? '#'
                       : v == black    ? 'k'
                       : v == red      ? 'r'
                       : v == inverted ? 'x'
                                       : '?';
            }
            rows.push_back(row);
        }
        return rows;
    }
    // The first drawn pixel in reading order, as (x, y); (-1, -1) when nothing was drawn.
    std::pair<int, int> firstDrawn() const {
        // Scans row by row and left to right, so a higher row wins over a column further left.
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                if (get(x, y) != kFill)
                    return {static_cast<int>(x), static_cast<int>(y)};
        return {-1, -1};
    }
    int drawnCount() const {
        int n = 0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                n += get(x, y) != kFill;
        return n;
    }

    uint32_t type, width, height, bytes;
    std::vector<uint8_t> pixels;
};

class DebugPrint : public ::testing::Test {
  protected:
    // Every test starts from a freshly initialised module and terminates it afterwards, so state
    // set by one test does not reach the next.
    void SetUp() override { tovDebugInit(); }
    void TearDown() override { tovDebugTerminate(); }
};

TEST_F(DebugPrint, GlyphsAndStylesDrawTheExpectedPixels) {
    const struct {
        const char *name;
        uint32_t type;
        int32_t scale;
        const char *text;
        std::vector<std::string> art; // a 7 x 9 surface, text drawn at (1, 0)
    } cases[] = {
        {"plain glyph",
         kRgb565,
         1,
         "I",
         {"..###..", "...#...", "...#...", "...#...", "...#...", "...#...", "..###..", ".......",
          "......."}},
        {"same on four-byte pixels",
         kRgb888,
         1,
         "I",
         {"..###..", "...#...", "...#...", "...#...", "...#...", "...#...", "..###..", ".......",
          "......."}},
        {"colour escape",
         kRgb565,
         1,
         "`xff0000-",
         {".......", ".......", ".......", ".rrrrr.", ".......", ".......", ".......", ".......",
          "......."}},
        {"colour escape on four-byte pixels",
         kRgb888,
         1,
         "`xff0000-",
         {".......", ".......", ".......", ".rrrrr.", ".......", ".......", ".......", ".......",
          "......."}},
        {"inverse: black glyph on the colour",
         kRgb565,
         1,
         "`i-",
         {".######", ".######", ".######", ".kkkkk#", ".######", ".######", ".######", ".......",
          "......."}},
        {"inverse on red",
         kRgb565,
         1,
         "`xff0000`i-",
         {".rrrrrr", ".rrrrrr", ".rrrrrr", ".kkkkkr", ".rrrrrr", ".rrrrrr", ".rrrrrr", ".......",
          "......."}},
        {"exclusive-or without a colour inverts",
         kRgb565,
         1,
         "`s-",
         {".......", ".......", ".......", ".xxxxx.", ".......", ".......", ".......", ".......",
          "......."}},
        {"opaque background adds a blank eighth row",
         kRgb565,
         1,
         "`a-",
         {".kkkkkk", ".kkkkkk", ".kkkkkk", ".#####k", ".kkkkkk", ".kkkkkk", ".kkkkkk", ".kkkkkk",
          "......."}},
        {"white escape",
         kRgb888,
         1,
         "`1-",
         {".......", ".......", ".......", ".#####.", ".......", ".......", ".......", ".......",
          "......."}},
        {"unknown escape draws the accent",
         kRgb565,
         1,
         "`q",
         {"..#....", "...#...", "....#..", ".......", ".......", ".......", ".......", ".......",
          "......."}},
        {"carriage return ignored",
         kRgb565,
         1,
         "\r-",
         {".......", ".......", ".......", ".#####.", ".......", ".......", ".......", ".......",
          "......."}},
    };
    // The surface lives inside the loop body, so each case gets a clean buffer and its destructor
    // clears the surface before the next case.
    for (const auto &c : cases) {
        TestSurface surface(c.type, 7, 9);
        tovDebugSetInt(4, c.scale);
        tovDebugPrint(1, 0, c.text, 0);
        EXPECT_EQ(surface.art(), c.art) << c.name;
    }
}

// At scale 2 the 5-pixel bar of '-', drawn at row 3, becomes 10 pixels wide on rows 6 and 7 of a
// 12 x 18 surface.
TEST_F(DebugPrint, ScaleDrawsBlocks) {
    TestSurface surface(kRgb565, 12, 18);
    tovDebugSetInt(4, 2);
    tovDebugPrint(0, 0, "-", 0);
    std::vector<std::string> expected(18, std::string(12, '.'));
    expected[6] = expected[7] = "##########..";
    EXPECT_EQ(surface.art(), expected);
}

// Worked example for "tab scales": the stop is 32 * 2 = 64, and column 2 of the '|' cell doubled
// gives x = 68. Its 7 pixels become 2 x 2 blocks, so 28 pixels change.
TEST_F(DebugPrint, PenMovesByTabsLinesAndWrap) {
    const struct {
        const char *name;
        uint32_t width, height;
        int32_t x, y, scale, wrap;
        const char *text;
        std::pair<int, int> firstDrawn;
        int drawn; // pixels changed
    } cases[] = {
        // '|' sets 7 pixels at column 2 of its cell.
        {"tab goes to the next multiple of 32", 48, 9, 0, 0, 1, 0, "\t|", {34, 0}, 7},
        {"tab from a stop goes a whole stop on", 80, 9, 32, 0, 1, 0, "\t|", {66, 0}, 7},
        {"tab scales", 80, 18, 0, 0, 2, 0, "\t|", {68, 0}, 28},
        {"newline returns to x one line down", 20, 20, 3, 0, 1, 0, "\n|", {5, 9}, 7},
        {"codes of 128 and up draw the blank glyph 0", 20, 9, 0, 0, 1, 0, "\x80|", {8, 0}, 7},
        {"without wrap the glyph past the edge is skipped",
         20,
         20,
         0,
         0,
         1,
         0,
         "...|",
         {1, 5},
         4 * 3},
        {"wrap starts a line at x + 2", 20, 20, 0, 0, 1, 1, "...|", {1, 5}, 3 * 4 + 7},
        {"y at height - 8s draws nothing", 20, 20, 0, 12, 1, 0, "|", {-1, -1}, 0},
        {"y at height - 9s draws one line", 20, 20, 0, 11, 1, 0, "|\n|", {2, 11}, 7},
        {"negative y draws nothing", 20, 20, 0, -1, 1, 0, "|", {-1, -1}, 0},
        {"a glyph left of the surface is skipped but advances",
         20,
         9,
         -3,
         0,
         1,
         0,
         "||",
         {5, 0},
         7},
        {"a glyph crossing the right edge is skipped", 10, 9, 5, 0, 1, 0, "|", {-1, -1}, 0},
    };
    // Only the first changed pixel and the count are compared, so these cases do not depend on the
    // exact glyph shapes beyond '|' and '.'.
    for (const auto &c : cases) {
        TestSurface surface(kRgb565, c.width, c.height);
        tovDebugSetInt(4, c.scale);
        tovDebugPrint(c.x, c.y, c.text, c.wrap);
        EXPECT_EQ(surface.firstDrawn(), c.firstDrawn) << c.name;
        EXPECT_EQ(surface.drawnCount(), c.drawn) << c.name;
    }
}

// Covers three inputs that must draw nothing: no surface set, null text and empty text. The later
// prints run on a real surface, so a count of zero shows they drew nothing.
TEST_F(DebugPrint, NothingIsDrawnWithoutSurfaceOrText) {
    tov::debug::setSurface(nullptr);
    tovDebugPrint(0, 0, "|", 0); // must not crash
    TestSurface surface(kRgb565, 10, 10);
    tovDebugPrint(0, 0, nullptr, 0);
    tovDebugPrint(0, 0, "", 0);
    EXPECT_EQ(surface.drawnCount(), 0);
}

} // namespace
