// The OSExec extension over the headless URL opener, and the desktop opener's refusals.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "extensions/osexec/osexec.h"
#include "host/url/url.h"
#include "unit/extensions/bridge_fixture.h"

namespace {

namespace opener = tov::host::url::headless;

std::vector<int32_t> g_exits;

class OSExecExt : public tovtest::BridgeRuntime {
  protected:
    void SetUp() override {
        BridgeRuntime::SetUp();
        opener::reset();
        g_exits.clear();
        tov::osexec::setExitForTest([](int32_t code) { g_exits.push_back(code); });
    }
    void TearDown() override {
        tov::osexec::setExitForTest(nullptr);
        opener::reset();
        BridgeRuntime::TearDown();
    }
};

TEST_F(OSExecExt, TheResultSaysWhetherTheSystemOpenedTheUrl) {
    const struct {
        const char *url;
        uint8_t exit;
        bool systemOpens;
        tovResult result;
        bool asked; // the URL reached the opener
        bool exited;
    } cases[] = {
        {"https://example.org/a?b=c", 0, true, 0, true, false},
        {"https://example.org/", 0, false, 1, true, false},
        {"mailto:someone@example.org", 1, true, 0, true, true},
        {"custom-app://open", 1, false, 1, true, true}, // refused and still exits
        {"", 1, true, 1, false, false},
        {nullptr, 1, true, 1, false, false},
        {"not a url", 0, true, 1, false, false},
        {"http://example.org/\nsecond", 0, true, 1, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url ? c.url : "null");
        opener::reset();
        opener::setDefaultAnswer(c.systemOpens);
        g_exits.clear();
        EXPECT_EQ(tovOSExecExecute(c.url, c.exit), c.result);
        EXPECT_EQ(opener::requestCount(), c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_STREQ(opener::lastUrl(), c.url);
        }
        EXPECT_EQ(g_exits, c.exited ? std::vector<int32_t>{0} : std::vector<int32_t>{});
    }
}

TEST_F(OSExecExt, BothNamesGiveTheSameEntry) {
    tovWord first[1] = {}, second[1] = {};
    ASSERT_TRUE(lookUp("tovOSExec", first));
    ASSERT_TRUE(lookUp("tovExtOSExec", second));
    EXPECT_EQ(first[0], reinterpret_cast<tovWord>(tovOSExecExecute));
    EXPECT_EQ(second[0], first[0]);
}

// The desktop opener hands a web or mail address to "xdg-open" as one argument, shell
// characters and all, and starts nothing for other schemes. A stand-in "xdg-open" first on PATH
// writes its arguments to a log.
TEST_F(OSExecExt, TheDesktopOpenerPassesOneArgumentAndOnlyForWebAndMail) {
    namespace fs = std::filesystem;
    // The process id in the folder name keeps concurrent test processes from sharing one script
    // and log.
    const fs::path dir = fs::temp_directory_path() / ("tov-open-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path log = dir / "log";
    {
        std::ofstream script(dir / "xdg-open");
        // The script writes the argument count and the first argument, joined by '|', one line per
        // run; a URL passed as exactly one argument therefore logs as "1|" followed by the whole
        // URL, and any splitting would change the count.
        script << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << log.string() << "'\n";
    }
    // Owner read, write and execute permission lets the opener start the script as a program.
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    // Putting the temporary folder first on PATH makes the logging script the first "xdg-open"
    // found.
    setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
    tov::host::url::setOpener(&tov::host::url::desktopOpener());

    // Other schemes and option-like strings are refused with an error, and by the check at the end
    // none of them reaches the script.
    for (const char *refused : {"file:///etc/passwd", "javascript:alert(1)", "-x", "--help",
                                "ftp://example.org", "smb://host/share"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(tovOSExecExecute(refused, 0), TOV_RESULT_ERROR);
    }
    // Command substitution, ${IFS}, ';' and quotes would change the command if a shell read them,
    // so the log must show them unchanged.
    const char *url = "https://example.org/?q=$(touch${IFS}x);id&a='b'";
    EXPECT_EQ(tovOSExecExecute(url, 0), TOV_RESULT_SUCCESS);
    std::string line;
    // The script runs outside the call, so the log is polled every 5 ms until it has a line or 10
    // seconds pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.empty() && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(log);
        std::getline(in, line);
        if (line.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(line, std::string("1|") + url);
    std::ifstream in(log);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // If the log holds just one line, only the accepted URL started the script.
    EXPECT_EQ(all, line + "\n"); // the refused ones started nothing

    // Restoring the opener and PATH, and removing the folder, keeps later tests from using the
    // desktop opener or the script.
    tov::host::url::setOpener(nullptr);
    setenv("PATH", oldPath.c_str(), 1);
    fs::remove_all(dir);
}

} // namespace
