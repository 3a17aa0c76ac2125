// The desktop's entry dialog over stand-in programs that the test puts where the service looks
// for zenity and kdialog: which one is found, the argument vector it gets (a prompt is never run
// by a shell), the answer its output and exit status give, and closing it without an answer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/textentry/textentry.h"
#include "unit/core/thread/runtime_fixture.h"
#include "unit/text_files.h"

namespace {

namespace entry = tov::host::textentry;
namespace fs = std::filesystem;

// A stand-in dialog program: it keeps its arguments and pid beside itself, then does what the
// file "<name>.mode" says (in mode descriptors it answers which of the descriptors that
// "<name>.descriptors" lists it has open). A helper it starts (a child that holds its output, as a dialog's
// helper process may) keeps its pid in "<name>.child".
const char kStandIn[] = R"(#!/bin/sh
printf '%s\0' "$@" > "$0.args"
mode=$(cat "$0.mode")
[ "$mode" = stubborn ] && trap '' TERM
case "$mode" in
leave|hang) sleep 600 & echo $! > "$0.child" ;;
esac
echo $$ > "$0.pid"
case "$mode" in
answer|leave) cat "$0.answer" ;;
descriptors) for fd in $(cat "$0.descriptors"); do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; done; exit 0 ;;
cancel) exit 1 ;;
crash) kill -9 $$ ;;
hang) exec sleep 60 ;;
stubborn) while :; do sleep 1; done ;;
esac
)";

using Answer = std::optional<std::string>; // nullopt: cancelled

class DesktopEntry : public ::testing::Test {
  protected:
    void SetUp() override { ui_ = std::make_unique<tovtest::UiThread>(); }
    void TearDown() override {
        ui_->run([this] { service_.reset(); });
        ui_->stop();
    }
    // Puts a stand-in named name in the directory dir (under the test's root).
    fs::path install(const std::string &dir, const char *name) {
        fs::create_directories(root_ / dir);
        fs::path program = root_ / dir / name;
        std::ofstream(program) << kStandIn;
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }
    static void put(const fs::path &file, const std::string &text) {
        tovtest::writeText(file, text);
    }
    static std::string get(const fs::path &file) { return tovtest::readText(file); }
    static std::vector<std::string> args(const fs::path &program) {
        std::vector<std::string> list;
        std::string all = get(program.string() + ".args");
        for (size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos;
             start = end + 1)
            list.push_back(all.substr(start, end - start));
        return list;
    }
    bool useServiceFrom(const std::string &searchPath) {
        service_ = entry::newDesktopService(searchPath.c_str());
        return service_ != nullptr;
    }
    // Shows the dialog on the UI thread; false when it could not be shown.
    bool show(const char *prompt, const char *defaultText, int32_t flags) {
        answer_ = std::promise<Answer>();
        bool shown = false;
        ui_->run([&] { shown = service_->show({prompt, defaultText, flags}, answered, &answer_); });
        return shown;
    }
    Answer answer() {
        auto future = answer_.get_future();
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return "(no answer)";
        }
        return future.get();
    }
    static void answered(void *context, const char *text) {
        static_cast<std::promise<Answer> *>(context)->set_value(text ? Answer(text) : std::nullopt);
    }
    // The stand-in's process once it is ready; 0 when it never gets there.
    static pid_t started(const fs::path &program) {
        for (int i = 0; i < 3000; ++i) {
            std::string pid = get(program.string() + ".pid");
            if (!pid.empty() && pid.back() == '\n')
                return std::atoi(pid.c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    // Waits until the process has ended and been collected.
    static bool gone(pid_t pid) {
        for (int i = 0; i < 3000; ++i) {
            if (kill(pid, 0) != 0 && errno == ESRCH)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits until the process has ended, collected or not (a helper left by a dialog has another
    // parent, which may never collect it).
    static bool ended(pid_t pid) {
        for (int i = 0; i < 3000; ++i) {
            if (kill(pid, 0) != 0 && errno == ESRCH)
                return true;
            std::string stat = get("/proc/" + std::to_string(pid) + "/stat");
            const size_t close = stat.rfind(')');
            if (close != std::string::npos && stat.compare(close, 3, ") Z") == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The helper the stand-in started, ended by the test if it still runs.
    static pid_t child(const fs::path &program) {
        return std::atoi(get(program.string() + ".child").c_str());
    }

    tovtest::TempDirectory directory_{"toventry"};
    const fs::path &root_ = directory_.path();
    std::unique_ptr<tovtest::UiThread> ui_;
    std::unique_ptr<entry::Service> service_;
    std::promise<Answer> answer_;
};

TEST_F(DesktopEntry, TheFirstToolInTheSearchPathIsUsed) {
    EXPECT_FALSE(useServiceFrom("")); // no tool anywhere
    const fs::path kdialog = install("a", "kdialog");
    const fs::path zenity = install("b", "zenity");
    install("relative", "zenity");
    fs::create_directories(root_ / "c");
    std::ofstream(root_ / "c" / "zenity") << kStandIn; // not executable
    // A relative directory is never searched; zenity is preferred wherever it is.
    const std::string path = "relative:" + (root_ / "missing").string() + ":" +
                             (root_ / "c").string() + ":" + (root_ / "a").string() + ":" +
                             (root_ / "b").string();
    const fs::path before = fs::current_path();
    fs::current_path(root_); // where "relative" would be found
    ASSERT_TRUE(useServiceFrom(path));
    fs::current_path(before);
    put(zenity.string() + ".mode", "cancel");
    ASSERT_TRUE(show("Name?", "", 0));
    EXPECT_EQ(answer(), std::nullopt);
    EXPECT_EQ(args(zenity).at(0), "--entry"); // this one ran

    ASSERT_TRUE(useServiceFrom((root_ / "a").string()));
    put(kdialog.string() + ".mode", "cancel");
    ASSERT_TRUE(show("Name?", "", 0));
    EXPECT_EQ(answer(), std::nullopt);
    EXPECT_EQ(args(kdialog).at(0), "--title");
}

TEST_F(DesktopEntry, ThePromptIsAnArgumentAndNeverACommand) {
    const std::string prompt = "-Name_1 \\ $(touch PWNED) `touch PWNED`; \"q\" 'x'\nline two";
    const std::string defaultText = "-default $(touch PWNED)";
    const struct {
        const char *tool;
        int32_t flags;
        std::vector<std::string> expected;
    } cases[] = {
        {"zenity",
         0,
         {"--entry", "--title=" + prompt,
          "--text=-Name__1 \\\\ $(touch PWNED) `touch PWNED`; \"q\" 'x'\nline two",
          "--entry-text=" + defaultText}},
        {"zenity",
         entry::kSecure | entry::kEmailKeyboard,
         {"--entry", "--title=" + prompt,
          "--text=-Name__1 \\\\ $(touch PWNED) `touch PWNED`; \"q\" 'x'\nline two",
          "--entry-text=" + defaultText, "--hide-text"}},
        {"kdialog", 0, {"--title", prompt, "--inputbox", prompt, "--", defaultText}},
        {"kdialog", entry::kSecure, {"--title", prompt, "--password", prompt}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + std::to_string(c.flags));
        const fs::path program = install(c.tool, c.tool);
        put(program.string() + ".mode", "cancel");
        ASSERT_TRUE(useServiceFrom((root_ / c.tool).string()));
        const fs::path before = fs::current_path();
        fs::current_path(root_);
        ASSERT_TRUE(show(prompt.c_str(), defaultText.c_str(), c.flags));
        answer();
        fs::current_path(before);
        EXPECT_EQ(args(program), c.expected);
        EXPECT_FALSE(fs::exists(root_ / "PWNED"));
    }
}

// Text that is not UTF-8, or holds a NUL byte, is no answer: the entry counts as cancelled.
TEST_F(DesktopEntry, TheAnswerComesFromTheOutputAndTheExitStatus) {
    const fs::path zenity = install("bin", "zenity");
    ASSERT_TRUE(useServiceFrom((root_ / "bin").string()));
    using namespace std::string_literals;
    const std::string longAccented = std::string(4095, 'z') + "\xC3\xA9\xC3\xA9";
    const struct {
        const char *mode;
        std::string printed;
        Answer expected;
    } cases[] = {
        {"answer", "Player One\n", "Player One"},
        {"answer", "\n", ""},
        {"answer", "two\nlines\n\n", "two\nlines\n"},
        {"answer", "no line end", "no line end"},
        {"answer", "Zo\xC3\xAB \xE2\x9C\x93\n", "Zo\xC3\xAB \xE2\x9C\x93"},
        {"answer", std::string(10000, 'z'), std::string(4096, 'z')},
        // Cut at the bytes kept: the character the cut would split goes.
        {"answer", longAccented, std::string(4095, 'z')},
        {"answer", "Player\0One\n"s, std::nullopt},
        {"answer", "Caf\xE9\n", std::nullopt},
        {"answer", "\xC0\xAF\n", std::nullopt}, // an overlong '/'
        {"cancel", "", std::nullopt},
        {"crash", "", std::nullopt},
        // The dialog has gone; the helper it left still holds its output.
        {"leave", "Player One\n", "Player One"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.printed.substr(0, 16));
        put(zenity.string() + ".mode", c.mode);
        put(zenity.string() + ".answer", c.printed);
        ASSERT_TRUE(show("Name?", "", 0));
        EXPECT_EQ(answer(), c.expected);
    }
    kill(child(zenity), SIGKILL);
}

TEST_F(DesktopEntry, OneDialogAtATimeAndAClosedOneEndsWithoutAnAnswer) {
    const fs::path zenity = install("bin", "zenity");
    ASSERT_TRUE(useServiceFrom((root_ / "bin").string()));
    for (const char *mode : {"hang", "stubborn"}) {
        SCOPED_TRACE(mode);
        std::error_code ignored;
        fs::remove(zenity.string() + ".pid", ignored);
        put(zenity.string() + ".mode", mode);
        ASSERT_TRUE(show("Name?", "", 0));
        bool second = true;
        ui_->run([&] { second = service_->show({"Again?", "", 0}, answered, nullptr); });
        EXPECT_FALSE(second);
        const pid_t pid = started(zenity);
        ASSERT_GT(pid, 0);
        ui_->run([this] { service_->dismiss(); });
        EXPECT_TRUE(gone(pid)); // one that ignores the request to end is killed
        if (std::string(mode) == "hang") {
            // A helper it started goes with it.
            EXPECT_TRUE(ended(child(zenity)));
            kill(child(zenity), SIGKILL);
        }
        auto future = answer_.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    }
    // The service takes a new dialog at once.
    put(zenity.string() + ".mode", "answer");
    put(zenity.string() + ".answer", "after\n");
    ASSERT_TRUE(show("Name?", "", 0));
    EXPECT_EQ(answer(), "after");
}

// Descriptors the process has open without closing them at an exec, as a library may leave
// them or as the process was given them: the dialog gets none of them, only its standard input,
// output and error.
TEST_F(DesktopEntry, TheDialogGetsNoDescriptorOfTheProcess) {
    const fs::path zenity = install("bin", "zenity");
    ASSERT_TRUE(useServiceFrom((root_ / "bin").string()));
    const int opened = open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 3);
    const int high = fcntl(opened, F_DUPFD, 1000); // past what a shell takes for its own
    ASSERT_GE(high, 1000);
    put(zenity.string() + ".mode", "descriptors");
    put(zenity.string() + ".descriptors",
        "0 1 2 " + std::to_string(opened) + " " + std::to_string(high) + "\n");
    ASSERT_TRUE(show("Name?", "", 0));
    EXPECT_EQ(answer(), "0 1 2 ");
    close(opened);
    close(high);
}

} // namespace
