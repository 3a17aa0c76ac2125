// Dialogs on an X server with only its built-in fonts, where SDL shows a message box only through
// the desktop's message-box tool: without the tool every box is still answered, its text on
// standard error, and the run says once why; with the tool the player's button comes back.
#include <fstream>

#include "x11_fixture.h"

namespace {

namespace fs = x11test::fs;

constexpr char kCannotShow[] = "no message box can be shown (SDL: ";

size_t occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class Dialog : public x11test::X11Run {
  protected:
    // A search path with nothing in it, or with a message-box tool that presses the last button
    // it is given.
    std::string searchPath(bool withTool) {
        const fs::path bin = root() / (withTool ? "tool" : "bin");
        fs::create_directories(bin);
        if (withTool) {
            std::ofstream(bin / "zenity") << "#!/bin/sh\n"
                                             "for a; do [ \"$p\" = --extra-button ] && b=$a; "
                                             "p=$a; done\n"
                                             "echo \"$b\"\n";
            fs::permissions(bin / "zenity", fs::perms::owner_all);
        }
        return "PATH=" + bin.string();
    }
};

// The game's two alerts (ids 7 and -3) each come back with a button.
TEST_F(Dialog, AlertsAreAnsweredWhetherOrNotSDLCanShowThem) {
    const struct {
        const char *name;
        bool tool;
        std::vector<std::string> more;
        int question; // the button that answers "Greet once more?" [Yes|No]
    } cases[] = {
        {"no message-box tool", false, {}, 0},
        {"no message-box tool, TOV_DIALOG_ANSWER=1", false, {"TOV_DIALOG_ANSWER=1"}, 1},
        {"a message-box tool", true, {}, 1},
    };
    put("rom/tov.icf", "[X11]\nMode = dialog\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> more = c.more;
        more.push_back(searchPath(c.tool));
        launch(TOV_X11_LOADER, more);
        EXPECT_EQ(waitForExit(), 0);
        const std::string &all = output();
        const std::string question = "x11: alert 7 button " + std::to_string(c.question) + "\n";
        EXPECT_NE(all.find(question), std::string::npos) << all;
        // The second alert has one button, which answers whatever the configured answer.
        EXPECT_NE(all.find("x11: alert -3 button 0\n"), std::string::npos) << all;
        if (c.tool) {
            EXPECT_EQ(all.find(kCannotShow), std::string::npos) << all;
            EXPECT_EQ(all.find("dialog: "), std::string::npos) << all;
            continue;
        }
        // Said once for the run, before the first box's line.
        EXPECT_EQ(occurrences(all, kCannotShow), 1u) << all;
        const size_t first = all.find("dialog: Question: Greet once more? [Yes|No] -> " +
                                      std::to_string(c.question) + "\n");
        EXPECT_NE(first, std::string::npos) << all;
        EXPECT_LT(all.find(kCannotShow), first) << all;
        EXPECT_NE(all.find("dialog: Notice: Saved. [OK] -> 0\n"), std::string::npos) << all;
    }
}

// The loader's own message at a failed start is a box too: on a display without the tool it
// reaches standard error.
TEST_F(Dialog, FailedStartOnADisplayNamesItsReason) {
    put("file", "");
    const fs::path data = root() / "file" / "data";
    launch(TOV_X11_LOADER, {"XDG_DATA_HOME=" + data.string(), searchPath(false)});
    EXPECT_EQ(waitForExit(), 1);
    const std::string &all = output();
    EXPECT_EQ(occurrences(all, kCannotShow), 1u) << all;
    EXPECT_NE(all.find("Cannot make the application data directory " + (data / "tov").string() +
                       ": Not a directory"),
              std::string::npos)
        << all;
}

} // namespace
