// The loader's lines on standard error: each is one line, whatever the names and texts from
// outside in it hold, and ends with its line end, also when it was cut for want of memory.
#include <gtest/gtest.h>

#include <string>

#include "host/environment/environment.h"

namespace {

namespace environment = tov::host::environment;

// What the lines written while it runs came to.
std::string said(void (*write)()) {
    testing::internal::CaptureStderr();
    write();
    return testing::internal::GetCapturedStderr();
}

class Notices : public ::testing::Test {
  protected:
    void TearDown() override { environment::testing::refuseLineBlocks(false); }
};

// A file named to clear the terminal and colour what follows, a variable that holds a line feed:
// the escape sequences and the line feed are written as escapes, and each notice stays one line.
TEST_F(Notices, NamesAndTextsFromOutsideStayOnTheirLine) {
    const struct {
        const char *name;
        void (*write)();
        std::string line;
    } cases[] = {
        {"a file's name",
         [] {
             environment::say("picker: %s is not a photo that can be read",
                              "/home/p/\x1b[2J\x1b[31m gotcha.png");
         },
         "picker: /home/p/\\x1b[2J\\x1b[31m gotcha.png is not a photo that can be read\n"},
        {"a variable's value",
         [] {
             environment::sayUnusable("XDG_DATA_HOME", "/d\x1b[31m\nforged: line",
                                      "is not a directory: %s",
                                      "\x9b"
                                      "2J");
         },
         "XDG_DATA_HOME=/d\\x1b[31m\\nforged: line is not a directory: \\x9b2J\n"},
        {"a line made in parts",
         [] {
             environment::OneLine line;
             line.add("back end ");
             line.addOneLine("sdl\r\n\x07");
             environment::say(line);
         },
         "back end sdl\\x0d\\n\\x07\n"},
        // A line longer than any buffer of the loader's own comes out whole.
        {"a long name",
         [] { environment::say("contacts: %s: cannot be read", std::string(20000, 'n').c_str()); },
         "contacts: " + std::string(20000, 'n') + ": cannot be read\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(said(c.write), c.line);
    }
}

// Where memory has run out a long line is cut, between two characters; it still ends, so that
// the next line is a line of its own.
TEST_F(Notices, ALineCutForWantOfMemoryStillEnds) {
    environment::testing::refuseLineBlocks(true);
    const struct {
        const char *name;
        void (*write)();
        std::string begins;
    } cases[] = {
        {"a formatted line",
         [] { environment::say("picker: %s is not a photo", std::string(9000, 'p').c_str()); },
         "picker: ppp"},
        {"a variable named",
         [] {
             environment::sayUnusable("TMPDIR", std::string(3000, 't').c_str(), "is %s",
                                      "not a directory");
         },
         "TMPDIR=ttt"},
        {"a line made in parts, cut inside a character",
         [] {
             environment::OneLine line;
             line.add("dialog: ");
             for (int i = 0; i < 400; ++i)
                 line.addOneLine("\xc3\xa9");
             environment::say(line);
         },
         "dialog: \xc3\xa9\xc3\xa9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        c.write();
        environment::say("next");
        const std::string both = testing::internal::GetCapturedStderr();
        ASSERT_GE(both.size(), 6u);
        EXPECT_EQ(both.rfind(c.begins, 0), 0u) << both.substr(0, 40);
        EXPECT_EQ(both.substr(both.size() - 6), "\nnext\n") << both.substr(both.size() - 40);
        const std::string first = both.substr(0, both.size() - 5);
        EXPECT_EQ(first.find('\n'), first.size() - 1);
        EXPECT_LE(first.size(), environment::OneLine::kInline + 1);
        // Cut between two characters: what is left is UTF-8.
        for (size_t at = 0; at + 1 < first.size(); at += 2) {
            if (static_cast<unsigned char>(first[at]) == 0xc3) {
                EXPECT_EQ(static_cast<unsigned char>(first[at + 1]), 0xa9u);
            }
        }
    }
}

} // namespace
