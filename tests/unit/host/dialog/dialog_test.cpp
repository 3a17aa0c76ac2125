// The headless dialogs' line: the box whole on one line, whatever its texts hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/dialog/dialog.h"

namespace {

namespace headless = tov::host::headless;

std::vector<std::string> g_lines;

class HeadlessLine : public ::testing::Test {
  protected:
    void SetUp() override {
        headless::reset();
        g_lines.clear();
        headless::setLineSink([](const char *line) { g_lines.emplace_back(line); });
    }
    void TearDown() override {
        headless::setLineSink(nullptr);
        headless::reset();
    }
};

// Texts of any length come out whole; control characters are written as escapes, so that a line
// feed cannot split the line and an escape sequence cannot reach the terminal.
TEST_F(HeadlessLine, TheBoxIsWrittenWholeOnOneLine) {
    const std::string deep = "/" + std::string(4000, 'p') + "/end";
    const struct {
        const char *name;
        std::string title, text, button;
        std::string line;
    } cases[] = {
        {"a long path", "Error", "Cannot use " + deep, "OK",
         "dialog: Error: Cannot use " + deep + " [OK] -> 0"},
        {"an escape sequence and a line feed", "T\x1b[31mred", "one\ntwo\tthree\x7f\x01", "O\nK",
         "dialog: T\\x1b[31mred: one\\ntwo\\tthree\\x7f\\x01 [O\\nK] -> 0"},
        {"long labels", std::string(300, 't'), "x", std::string(200, 'b'),
         "dialog: " + std::string(300, 't') + ": x [" + std::string(200, 'b') + "] -> 0"},
        // The control characters past ASCII (U+0080 to U+009F: U+009B begins a sequence as ESC
        // [ does) and bytes that are no UTF-8, which a terminal of one byte a character takes
        // for those controls; other characters stay as they are.
        {"controls past ASCII and bytes that are no UTF-8",
         "\xc2\x9b"
         "31mred",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82 \x9b"
         "31m \xc2\x85 \xe0\x80\xaf \xff \xed\xa0\x80",
         "\xc2\xa0OK",
         "dialog: \\xc2\\x9b31mred: caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82 \\x9b31m \\xc2\\x85 "
         "\\xe0\\x80\\xaf \\xff \\xed\\xa0\\x80 [\xc2\xa0OK] -> 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_lines.clear();
        const char *buttons[] = {c.button.c_str()};
        tov::host::MessageBox box{c.title.c_str(), c.text.c_str(), buttons, 1};
        EXPECT_EQ(tov::host::headlessDialogs().showMessageBox(box), 0);
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_EQ(g_lines[0], c.line);
        // What the box showed is kept as it was given.
        EXPECT_EQ(std::string(headless::lastShown().text), c.text);
        EXPECT_EQ(std::string(headless::lastShown().title), c.title);
    }
}

} // namespace
