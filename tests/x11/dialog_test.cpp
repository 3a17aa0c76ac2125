// Dialogs on an X server with only its built-in fonts, where SDL shows a message box only through
// the desktop's message-box tool: without the tool, or with one that fails without naming a
// button, every box is still answered, its text on standard error, and the run says once why;
// with a working tool the player's button comes back. The tools the loader starts, for a box or
// a line of text, end with the loader.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "x11_fixture.h"

namespace {

namespace fs = x11test::fs;

constexpr char kCannotShow[] = "no message box can be shown (SDL: ";
constexpr char kNoButton[] = "a message box gave no button (";

size_t occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The desktop's message-box tool as a test puts it on the search path: the commands of a shell
// script run in its place.
constexpr char kPressesTheLastButton[] =
    "for a; do [ \"$p\" = --extra-button ] && b=$a; p=$a; done\necho \"$b\"\n";
// Tools that end without naming a button.
const struct {
    const char *name;
    const char *script;
} kFailingTools[] = {
    {"cannot open the display", "echo 'cannot open display: :99' >&2\nexit 1\n"},
    {"prints nothing", "exit 0\n"},
    {"prints no button", "echo Maybe\n"},
    {"exit status 2", "exit 2\n"},
    {"exit status 64", "exit 64\n"},
    {"exit status 127", "exit 127\n"},
};

// A tool that never answers, as a test puts it on the search path: it says its pid, the pid of a
// helper it started, its blocked and ignored signals (masks in hexadecimal) and the descriptors it
// was given past standard input, output and error (but the shell's own, which reads it) in the
// file said, then waits.
std::string neverAnswers(const fs::path &said) {
    return "while read -r key value; do [ \"$key\" = SigBlk: ] && blocked=$value; "
           "[ \"$key\" = SigIgn: ] && ignored=$value; done </proc/$$/status\n"
           "given=\nfor f in /proc/$$/fd/*; do [ \"${f##*/}\" -gt 2 ] && [ -e \"$f\" ] && "
           "! [ \"$f\" -ef \"$0\" ] && given=\"$given${f##*/},\"; done\n"
           "/bin/sleep 1000 &\necho \"$$ $! $blocked $ignored ${given:-none}\" >" +
           said.string() + "\nwait\n";
}

// What such a tool said once it runs; a tool of 0 when the loader ended first.
struct Started {
    pid_t tool = 0, helper = 0;
    unsigned long long blocked = ~0ull, ignored = ~0ull;
    std::string given; // the descriptors past the standard ones, "none" when there were none

    bool has(unsigned long long mask, int signal) const { return mask & (1ull << (signal - 1)); }
};

// The one rule for the signals of a program the loader started, the loader started with SIGHUP
// ignored: nothing blocked as the loader's threads block it, ignored just what the loader was
// started ignoring (SIGHUP), never what the loader ignores for itself (SIGPIPE for its sockets,
// SIGXFSZ for its files).
void expectSignalsOfALoaderUnderNohup(const Started &started) {
    for (int blockedByTheLoader : {SIGTERM, SIGINT, SIGHUP})
        EXPECT_FALSE(started.has(started.blocked, blockedByTheLoader)) << blockedByTheLoader;
    EXPECT_TRUE(started.has(started.ignored, SIGHUP)) << "SIGHUP, ignored as under nohup";
    EXPECT_FALSE(started.has(started.ignored, SIGPIPE)) << "SIGPIPE, which the loader ignores";
    EXPECT_FALSE(started.has(started.ignored, SIGXFSZ)) << "SIGXFSZ, which the loader ignores";
    // Nothing the loader has open, nor what it was given (the test's own output is), past its
    // standard input, output and error.
    EXPECT_EQ(started.given, "none");
}

class Dialog : public x11test::X11Run {
  protected:
    // A search path with nothing in it (script null), or with the program (the message-box
    // tool unless named) running script.
    std::string searchPath(const char *script, const char *program = "zenity") {
        const fs::path bin = root() / ("bin" + std::to_string(paths_++));
        fs::create_directories(bin);
        if (script) {
            std::ofstream(bin / program) << "#!/bin/sh\n" << script;
            fs::permissions(bin / program, fs::perms::owner_all);
        }
        return "PATH=" + bin.string();
    }

    // What the tool the loader started said once it runs; looked for until the loader ends,
    // unless the loader is not waited for.
    Started waitForTool(const fs::path &said, bool whileTheLoaderRuns = true) {
        Started started;
        for (auto limit = std::chrono::steady_clock::now() + x11test::kHangGuard;
             !started.tool && (!whileTheLoaderRuns || loaderRunning()) &&
             std::chrono::steady_clock::now() < limit;) {
            std::ifstream in(said);
            std::string line;
            char given[256] = "";
            if (std::getline(in, line) && !in.eof() &&
                std::sscanf(line.c_str(), "%d %d %llx %llx %255s", &started.tool, &started.helper,
                            &started.blocked, &started.ignored, given) != 5)
                started.tool = 0;
            started.given = given;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return started;
    }

  private:
    int paths_ = 0;
};

// The game's two alerts (ids 7 and -3) each come back with a button.
TEST_F(Dialog, AlertsAreAnsweredWhetherOrNotSDLCanShowThem) {
    enum class Box { Shown, CannotShow, NoButton };
    struct Case {
        std::string name;
        const char *tool; // the tool's script; null: no tool
        std::vector<std::string> more;
        int question; // the button that answers "Greet once more?" [Yes|No]
        Box box;
    };
    std::vector<Case> cases = {
        {"no message-box tool", nullptr, {}, 0, Box::CannotShow},
        {"no message-box tool, TOV_DIALOG_ANSWER=1",
         nullptr,
         {"TOV_DIALOG_ANSWER=1"},
         1,
         Box::CannotShow},
        {"a message-box tool", kPressesTheLastButton, {}, 1, Box::Shown},
        {"a tool that fails, TOV_DIALOG_ANSWER=1",
         kFailingTools[0].script,
         {"TOV_DIALOG_ANSWER=1"},
         1,
         Box::NoButton},
    };
    for (const auto &tool : kFailingTools)
        cases.push_back(
            {std::string("a tool that ") + tool.name, tool.script, {}, 0, Box::NoButton});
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
        EXPECT_EQ(occurrences(all, kCannotShow), c.box == Box::CannotShow ? 1u : 0u) << all;
        EXPECT_EQ(occurrences(all, kNoButton), c.box == Box::NoButton ? 1u : 0u) << all;
        if (c.box == Box::Shown) {
            EXPECT_EQ(all.find("dialog: "), std::string::npos) << all;
            continue;
        }
        // Said once for the run, before the first box's line.
        const size_t first = all.find("dialog: Question: Greet once more? [Yes|No] -> " +
                                      std::to_string(c.question) + "\n");
        EXPECT_NE(first, std::string::npos) << all;
        EXPECT_LT(all.find(c.box == Box::CannotShow ? kCannotShow : kNoButton), first) << all;
        EXPECT_NE(all.find("dialog: Notice: Saved. [OK] -> 0\n"), std::string::npos) << all;
    }
}

// The loader's own message at a failed start is a box too, and reaches standard error once
// whatever shows it: its own line before the box, then, where no box can be shown or the tool
// fails, the box's line without the text said already. The run ends with 1.
TEST_F(Dialog, FailedStartOnADisplayNamesItsReason) {
    put("file", "");
    const fs::path data = root() / "file" / "data";
    const std::string reason = "Cannot make the application data directory " +
                               (data / "tov").string() + ": Not a directory";
    const struct {
        const char *name;
        const char *tool;
        const char *notice; // said before the box's line; null: the box was shown
    } cases[] = {
        {"no message-box tool", nullptr, kCannotShow},
        {"a tool that fails", kFailingTools[0].script, kNoButton},
        {"a tool that prints nothing", kFailingTools[1].script, kNoButton},
        {"a message-box tool", kPressesTheLastButton, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        launch(TOV_X11_LOADER, {"XDG_DATA_HOME=" + data.string(), searchPath(c.tool)});
        EXPECT_EQ(waitForExit(), 1);
        const std::string &all = output();
        const std::string title = "Error (Quincefig 7.4.2p3 [414375])";
        EXPECT_EQ(occurrences(all, "dialog: " + title + " [Continue] -> 0\n"), c.notice ? 1u : 0u)
            << all;
        // The message's own line, said before the box, and the only one with the message.
        EXPECT_EQ(occurrences(all, "\n" + title + ": " + reason + "\n"), 1u) << all;
        EXPECT_EQ(occurrences(all, reason), 1u) << all;
        if (c.notice)
            EXPECT_EQ(occurrences(all, c.notice), 1u) << all;
        else
            EXPECT_EQ(occurrences(all, "dialog: "), 0u) << all;
        EXPECT_TRUE(all.find("done main") != std::string::npos) << all;
    }
}

// Whether the process has ended (a zombie nobody has collected yet counts).
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const size_t name = line.rfind(')');
    return name != std::string::npos && line.compare(name, 3, ") Z") == 0;
}

// Whether the process ends (killed, it ends at once; the guard only bounds a hang).
bool ends(pid_t pid) {
    const auto limit = std::chrono::steady_clock::now() + x11test::kHangGuard;
    while (!ended(pid) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ended(pid);
}

// A box nobody answers: a termination signal ends the run as it does without a box, with the
// game's own exit, and the message-box tool goes with it, with what it started. The tool starts
// with the signals a program normally has, not blocked as the loader's threads keep them, nor
// SIGPIPE ignored as the loader's sockets have it.
TEST_F(Dialog, ATerminationSignalEndsTheRunWhileABoxIsUp) {
    const struct {
        const char *name;
        int signal;
        bool toItsGroup;
    } cases[] = {
        {"SIGTERM to the loader", SIGTERM, false},
        {"SIGINT to its process group, as Ctrl-C in its terminal", SIGINT, true},
        {"SIGHUP to the loader", SIGHUP, false},
    };
    put("rom/tov.icf", "[X11]\nMode = dialog\n");
    int run = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path said = root() / ("tool" + std::to_string(run++) + ".txt");
        launch(TOV_X11_LOADER, {searchPath(neverAnswers(said).c_str())});
        const Started started = waitForTool(said);
        ASSERT_GT(started.tool, 0) << "the message-box tool did not start\n" << output();
        for (int blockedByTheLoader : {SIGTERM, SIGINT, SIGHUP})
            EXPECT_FALSE(started.has(started.blocked, blockedByTheLoader)) << blockedByTheLoader;
        EXPECT_FALSE(started.has(started.ignored, SIGPIPE)) << "SIGPIPE, which the loader ignores";

        signalLoader(c.signal, c.toItsGroup);
        // The game hears the quit while it waits for its buttons and ends with 1.
        EXPECT_EQ(waitForExit(), 1);
        const std::string &all = output();
        EXPECT_NE(all.find("x11: no answer\n"), std::string::npos) << all;
        EXPECT_NE(all.find("done main\n"), std::string::npos) << all;
        EXPECT_EQ(all.find("dialog: "), std::string::npos) << all;
        EXPECT_EQ(occurrences(all, kNoButton) + occurrences(all, kCannotShow), 0u) << all;
        EXPECT_TRUE(ends(started.tool));
        EXPECT_TRUE(ends(started.helper));
        // Whatever a failed run left behind goes here.
        for (pid_t left : {-started.tool, started.tool, started.helper})
            kill(left, SIGKILL);
    }
}

// Every program the loader starts and waits for, the text-entry dialog (run by the loader's own
// runner of dialog tools) as the message-box tool (forked by SDL), ends with the loader however
// the loader ends, with what it started: killed outright, or dumped by SIGQUIT from its terminal,
// the loader hears nothing and does nothing. Each starts with its signals by one rule.
TEST_F(Dialog, EveryProgramTheLoaderStartsEndsWithItHoweverItEnds) {
    const struct {
        const char *mode;
        int signal;
    } cases[] = {
        {"text", SIGKILL},
        {"text", SIGQUIT},
        {"dialog", SIGKILL},
        {"dialog", SIGQUIT},
    };
    int run = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + strsignal(c.signal));
        put("rom/tov.icf", std::string("[X11]\nMode = ") + c.mode + "\n");
        const fs::path said = root() / ("tool" + std::to_string(run++) + ".txt");
        launch(TOV_X11_LOADER, {searchPath(neverAnswers(said).c_str())}, {SIGHUP});
        const Started started = waitForTool(said);
        ASSERT_GT(started.tool, 0) << "the tool did not start\n" << output();
        expectSignalsOfALoaderUnderNohup(started);

        signalLoader(c.signal);
        EXPECT_EQ(waitForExit(), -1);
        EXPECT_TRUE(ends(started.tool));
        EXPECT_TRUE(ends(started.helper));
        // Whatever a failed run left behind goes here.
        for (pid_t left : {-started.tool, started.tool, started.helper})
            kill(left, SIGKILL);
    }
}

// The desktop's URL opener starts with its signals by the same rule; what it opens is the
// player's own and outlives the run, which does not wait for it.
TEST_F(Dialog, TheURLOpenerStartsWithTheSameSignalsAndOutlivesTheRun) {
    put("rom/tov.icf", "[X11]\nMode = open\n");
    const fs::path said = root() / "opener.txt";
    launch(TOV_X11_LOADER, {searchPath(neverAnswers(said).c_str(), "xdg-open")}, {SIGHUP});
    EXPECT_EQ(waitForExit(), 0);
    EXPECT_NE(output().find("x11: opened 0\n"), std::string::npos) << output();
    const Started started = waitForTool(said, false);
    ASSERT_GT(started.tool, 0) << "the URL opener did not start\n" << output();
    expectSignalsOfALoaderUnderNohup(started);
    EXPECT_FALSE(ended(started.tool));
    for (pid_t left : {started.tool, started.helper})
        kill(left, SIGKILL);
}

} // namespace
