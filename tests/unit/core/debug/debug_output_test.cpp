#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "debug/debug_module.h"
#include "device/device_tls.h"
#include "error/error.h"
#include "host/dialog/dialog.h"
#include "tov/tov_timer.h"
#include "unit/core/thread/runtime_fixture.h"

namespace {

std::vector<std::string> g_entries;
void collect(const char *entry, size_t length) {
    g_entries.emplace_back(entry, length);
}
void dropLine(const char *) {}

class DebugModule : public ::testing::Test {
  protected:
    void SetUp() override {
        tovDebugInit();
        g_entries.clear();
        tov::debug::setLogSink(collect);
        tov::host::setDialogService(nullptr);
        tov::host::headless::reset();
        tov::host::headless::setLineSink(dropLine);
    }
    void TearDown() override {
        tov::debug::setLogSink(nullptr);
        tov::host::headless::setLineSink(nullptr);
        tov::host::setDialogService(nullptr);
        tovDebugTerminate();
    }
};

TEST_F(DebugModule, OutputStringWritesOneEntryPerLine) {
    const std::string longText(600, 'a');
    const struct {
        const char *name;
        std::string text;
        std::vector<std::string> entries;
    } cases[] = {
        {"long text cut to 510", longText, {std::string(510, 'a')}},
        {"text with its newline", "ready\n", {"ready"}},
        {"empty text", "", {""}},
        {"several lines", "one\ntwo", {"one", "two"}},
        {"blank line kept", "one\n\ntwo\n", {"one", "", "two"}},
        {"date prefix dropped", "12/04/2014 10:11:12.34 hello", {" hello"}},
        {"short text with slashes kept", "12/04/2014 10:11:12.3", {"12/04/2014 10:11:12.3"}},
        {"long line that ends in newline kept whole",
         longText + longText + "\n",
         {longText + longText}},
    };
    for (const auto &c : cases) {
        g_entries.clear();
        tovDebugOutputString(c.text.c_str());
        EXPECT_EQ(g_entries, c.entries) << c.name;
    }
}

TEST_F(DebugModule, OutputStringWritesNothingForNullOrInsideAnInternalCall) {
    tovDebugOutputString(nullptr);
    ASSERT_EQ(tovDeviceInitTLS(), 0);
    tovInternalCallBegin();
    tovDebugOutputString("hidden");
    tovInternalCallEnd();
    tovDebugOutputString("shown");
    tovDeviceTermTLS();
    EXPECT_EQ(g_entries, std::vector<std::string>{"shown"});
}

TEST_F(DebugModule, OutputPrintfFormatsIntoAShortBuffer) {
    tovDebugOutputPrintf("%s=%d", "answer", 42);
    tovDebugOutputPrintf("%s", std::string(300, 'b').c_str());
    EXPECT_EQ(g_entries, (std::vector<std::string>{"answer=42", std::string(254, 'b')}));
}

TEST_F(DebugModule, PropertiesFollowTheFontScale) {
    const struct {
        int32_t property;
        int32_t value; // set first unless -99
        tovResult setResult;
        int32_t scale, width, height;
    } cases[] = {
        {4, 100, 0, 40, 240, 360}, {4, 0, 0, 1, 6, 9},    {4, -7, 0, 1, 6, 9},
        {4, 3, 0, 3, 18, 27},      {0, 55, 0, 3, 18, 27}, {2, 55, 0, 3, 18, 27},
        {3, 1, 1, 3, 18, 27},      {5, 10, 1, 3, 18, 27}, {6, 10, 1, 3, 18, 27},
    };
    ASSERT_EQ(tovDeviceInitTLS(), 0);
    tovErrorEnable();
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "property " << c.property << " value " << c.value);
        EXPECT_EQ(tovDebugSetInt(c.property, c.value), c.setResult);
        EXPECT_EQ(tovDebugGetError(), c.setResult ? TOV_ERROR_BAD_ARGUMENT : 0);
        EXPECT_EQ(tovDebugGetInt(4), c.scale);
        EXPECT_EQ(tovDebugGetInt(5), c.width);
        EXPECT_EQ(tovDebugGetInt(6), c.height);
    }
    for (int32_t property : {0, 1, 2, 3})
        EXPECT_EQ(tovDebugGetInt(property), 0);
    for (int32_t property : {7, 100, -1}) {
        EXPECT_EQ(tovDebugGetInt(property), -1);
        EXPECT_EQ(tovDebugGetError(), TOV_ERROR_BAD_ARGUMENT);
    }
    tovDeviceTermTLS();
}

TEST_F(DebugModule, ErrorDialogOffersTheButtonsOfItsType) {
    const struct {
        int32_t type;
        int32_t pressed; // -1: closed without a button
        const char *buttons;
        int32_t action;
    } cases[] = {
        {0, 0, "Continue", 0},
        {1, 0, "Continue|Stop", 0},
        {1, 1, "Continue|Stop", 1},
        {2, 1, "Continue|Stop|Ignore", 1},
        {2, 2, "Continue|Stop|Ignore", 2},
        {2, -1, "Continue|Stop|Ignore", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " pressed " << c.pressed);
        tov::host::headless::scriptAnswers(&c.pressed, 1);
        EXPECT_EQ(tovDebugErrorShow(c.type, "disk full"), c.action);
        const auto &shown = tov::host::headless::lastShown();
        EXPECT_EQ(shown.buttons, c.buttons);
        EXPECT_EQ(shown.text, "disk full");
        EXPECT_EQ(shown.title, "Error (Quincefig 7.4.2p3 [414375])");
    }
    EXPECT_STREQ(tovDebugGetErrorTitle(1), "Assertion Failure (Quincefig 7.4.2p3 [414375])");
}

// The message is shown whole up to 1 MiB: a path in it keeps its end.
TEST_F(DebugModule, QaDebugErrorShowFormatsTheMessage) {
    const std::string deep = "/" + std::string(4000, 'd') + "/end";
    const std::string filled(511, 'z');         // all that a message held before
    const std::string huge((1 << 20) + 1, 'h'); // beyond the 1 MiB a message holds
    const struct {
        const char *format;
        const char *argument;
        std::string shown;
    } cases[] = {
        {"Out of memory: %s", "heap 3", "Out of memory: heap 3"},
        {"", nullptr, "Error"},
        {nullptr, nullptr, "Error"},
        {"%s", filled.c_str(), filled},
        {"Cannot use %s", deep.c_str(), "Cannot use " + deep},
        {"%s", filled.c_str() + 1, filled.substr(1)},
        {"%s!", filled.c_str(), filled + "!"},
        {"%s", huge.c_str(), huge.substr(0, (1 << 20) - 1)},
    };
    for (const auto &c : cases) {
        const int32_t press = 1;
        tov::host::headless::scriptAnswers(&press, 1);
        EXPECT_EQ(QaDebugErrorShow(c.format, c.argument), TOV_DEBUG_ACTION_STOP);
        EXPECT_EQ(std::string(tov::host::headless::lastShown().text), c.shown);
    }
    tovDebugErrorShow(0, nullptr);
    EXPECT_EQ(tov::host::headless::lastShown().text, "<null text pointer>");
}

// ---- Errors shown when memory has run out.

// A service that shows its boxes somewhere other than standard error, as a window does.
class AnsweringDialogs final : public tov::host::DialogService {
  public:
    int32_t showMessageBox(const tov::host::MessageBox &) noexcept override {
        ++shown;
        return 0;
    }
    int shown = 0;
};

// What was said last, kept without memory of the system's: a line of the headless dialogs or a
// log entry, cut to the buffer. (The sanitizers' builds skip the tests that use these.)
char g_said[1 << 12];
size_t g_saidLength;
[[maybe_unused]] void keepSaid(const char *text, size_t length) {
    g_saidLength = length;
    std::memcpy(g_said, text, length < sizeof g_said ? length : sizeof g_said);
}
[[maybe_unused]] void keepLine(const char *line) {
    keepSaid(line, std::strlen(line));
}

// Bounds the address space a little above what the process uses and takes every block malloc can
// still give, so that any allocation fails; then spare bytes are given back (0: none).
[[maybe_unused]] void useUpMemory(size_t spare) {
    unsigned long pages = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm || std::fscanf(statm, "%lu", &pages) != 1)
        _exit(3);
    std::fclose(statm);
    rlimit bound;
    bound.rlim_cur = bound.rlim_max = pages * sysconf(_SC_PAGESIZE) + spare + (256 << 10);
    if (setrlimit(RLIMIT_AS, &bound) != 0)
        _exit(4);
    void *spareBlock = spare ? std::malloc(spare) : nullptr;
    if (spare && !spareBlock)
        _exit(5);
    // Every size down to the smallest, so that no free block of any size is left.
    void *kept = nullptr;
    for (size_t size = 1 << 20; size >= sizeof kept; size = size > 4096 ? size / 2 : size - 8)
        while (void *block = std::malloc(size)) {
            *static_cast<void **>(block) = kept;
            kept = block;
        }
    std::free(spareBlock);
}

// Runs show in a child process whose memory has run out (but for spare bytes): it must return,
// having said what starts with said (and, unless cut, that whole), which the child checks.
[[maybe_unused]] void expectSaidWithoutMemory(size_t spare, const std::function<void()> &show,
                                              const std::string &said, bool cut) {
    const auto child = [&] {
        useUpMemory(spare);
        g_saidLength = 0;
        show();
        const bool whole = g_saidLength == said.size();
        const bool begins = g_saidLength >= said.size() && said.size() <= sizeof g_said &&
                            std::memcmp(g_said, said.data(), said.size()) == 0;
        std::fprintf(stderr, "said %zu bytes: %.80s\n", g_saidLength, g_said);
        _exit(begins && (cut ? g_saidLength > said.size() || whole : whole) ? 0 : 1);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "said");
}

// Where memory has run out, which is when the loader most needs to say something, its error is
// still said, cut where nothing holds more of it, and the call returns: whichever dialogs show
// it, and when a long message got its memory but what shows it does not.
TEST_F(DebugModule, ALoaderErrorIsSaidWhenMemoryHasRunOut) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitized process's address space cannot be bounded";
#else
    static const std::string huge((1 << 20) + 1, 'h');
    static AnsweringDialogs window;
    const std::string title = "Error (Quincefig 7.4.2p3 [414375]): ";
    const std::string shortText = "out of memory: the game asked for 123456 bytes";
    const struct {
        const char *name;
        tov::host::DialogService *service; // null: the headless dialogs
        size_t spare;
        bool longMessage;
        std::string said;
        bool cut;
    } cases[] = {
        {"headless dialogs", nullptr, 0, false, "dialog: " + title + shortText + " [Continue] -> 0",
         false},
        {"a window", &window, 0, false, title + shortText, false},
        {"headless dialogs, a long message", nullptr, 0, true, "dialog: " + title + "Cannot use hh",
         true},
        {"a window, a long message", &window, 0, true, title + "Cannot use hh", true},
        {"headless dialogs, a long message formatted whole", nullptr, 3 << 20, true,
         "dialog: " + title + "Cannot use hh", true},
        {"a window, a long message formatted whole", &window, 3 << 20, true,
         title + "Cannot use hh", true},
    };
    tov::host::headless::setLineSink(keepLine);
    tov::debug::setLogSink(keepSaid);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tov::host::setDialogService(c.service);
        expectSaidWithoutMemory(
            c.spare,
            [&c] {
                if (c.longMessage)
                    QaDebugErrorShow("Cannot use %s", huge.c_str());
                else
                    QaDebugErrorShow("out of memory: the game asked for %d bytes", 123456);
            },
            c.said, c.cut);
    }
#endif
}

// A service that raises a second error while the first one is on screen.
class NestingDialogs final : public tov::host::DialogService {
  public:
    int32_t showMessageBox(const tov::host::MessageBox &) noexcept override {
        ++shown;
        innerResult = tovDebugErrorShow(2, "second");
        return 2;
    }
    int shown = 0;
    int32_t innerResult = -5;
};

// The loader's own errors are also said in the log, on one line, whatever shows them; the
// headless dialogs say them in their own line already, and the game's errors are the game's.
TEST_F(DebugModule, TheLoadersOwnErrorsAreLoggedWhateverShowsThem) {
    AnsweringDialogs window;
    const std::string deep = "/" + std::string(4000, 'd') + "/end";
    const std::string title = "Error (Quincefig 7.4.2p3 [414375]): ";
    const struct {
        const char *name;
        tov::host::DialogService *service;
        bool loaders;
        std::string text;
        std::vector<std::string> entries;
    } cases[] = {
        {"the loader's, in a window",
         &window,
         true,
         "Cannot use " + deep,
         {title + "Cannot use " + deep}},
        {"control characters",
         &window,
         true,
         "Cannot use /a\x1b[31m\nb",
         {title + "Cannot use /a\\x1b[31m\\nb"}},
        {"the loader's, headless", nullptr, true, "Cannot use /a", {}},
        {"the game's, in a window", &window, false, "Cannot use /a", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_entries.clear();
        tov::host::setDialogService(c.service);
        const int32_t shownBefore = tov::host::headless::shownCount() + window.shown;
        if (c.loaders)
            QaDebugErrorShow("%s", c.text.c_str());
        else
            tovDebugErrorShow(0, c.text.c_str());
        EXPECT_EQ(tov::host::headless::shownCount() + window.shown, shownBefore + 1);
        EXPECT_EQ(g_entries, c.entries);
    }
}

// A service whose boxes the headless dialogs answer, as SDL's does where no box can be shown;
// raising, it raises an error of the loader's own while its box is up.
class FallingBackDialogs final : public tov::host::DialogService {
  public:
    explicit FallingBackDialogs(const char *raising = nullptr) : raising_(raising) {}
    int32_t showMessageBox(const tov::host::MessageBox &box) noexcept override {
        if (raising_)
            QaDebugErrorShow("%s", raising_);
        return tov::host::headlessDialogs().showMessageBox(box);
    }

  private:
    const char *raising_;
};

std::vector<std::string> g_lines;
void collectLine(const char *line) {
    g_lines.emplace_back(line);
}

// Every error of the loader's own reaches standard error once, in the log or in the headless
// dialogs' line: whatever shows it, when the dialogs in use have the headless ones answer it,
// and when it comes while another error is on screen (and is not shown).
TEST_F(DebugModule, EachLoaderErrorReachesStandardErrorOnce) {
    AnsweringDialogs window;
    FallingBackDialogs fallingBack;
    FallingBackDialogs raising("second error");
    const struct {
        const char *name;
        tov::host::DialogService *service; // null: the headless dialogs
        std::vector<std::string> texts;    // each said once
    } cases[] = {
        {"headless dialogs", nullptr, {"first error"}},
        {"a window", &window, {"first error"}},
        {"a window whose box the headless dialogs answer", &fallingBack, {"first error"}},
        {"an error raised while one is on screen", &raising, {"first error", "second error"}},
    };
    tov::host::headless::setLineSink(collectLine);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_entries.clear();
        g_lines.clear();
        tov::host::setDialogService(c.service);
        QaDebugErrorShow("%s", "first error");
        std::string said;
        for (const auto *all : {&g_entries, &g_lines})
            for (const std::string &line : *all)
                said += line + "\n";
        for (const std::string &text : c.texts) {
            size_t count = 0;
            for (size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1))
                ++count;
            EXPECT_EQ(count, 1u) << text << " in:\n" << said;
        }
    }
    // Said without its text again, the box still names its title, buttons and answer.
    tov::host::setDialogService(&fallingBack);
    g_lines.clear();
    QaDebugErrorShow("%s", "third error");
    EXPECT_EQ(g_lines, std::vector<std::string>{
                           "dialog: Error (Quincefig 7.4.2p3 [414375]) [Continue] -> 0"});
}

TEST_F(DebugModule, AnErrorRaisedWhileOneIsShownIsDropped) {
    NestingDialogs dialogs;
    tov::host::setDialogService(&dialogs);
    EXPECT_EQ(tovDebugErrorShow(2, "first"), TOV_DEBUG_ACTION_IGNORE);
    EXPECT_EQ(dialogs.shown, 1);
    EXPECT_EQ(dialogs.innerResult, 0);
    // The guard is cleared again afterwards.
    EXPECT_EQ(tovDebugErrorShow(2, "third"), TOV_DEBUG_ACTION_IGNORE);
    EXPECT_EQ(dialogs.shown, 2);
}

TEST_F(DebugModule, NoOpEntryPointsGiveTheirFixedResults) {
    EXPECT_EQ(tovDebugAssertShow("x > 0"), 0);
    EXPECT_EQ(tovDebugIsDebuggerPresent(), 0);
    EXPECT_EQ(tovDebugTraceChannelSwitch(3), 0);
    EXPECT_EQ(tovDebugSignalAction(11, nullptr), 1);
    int cache;
    EXPECT_EQ(QaDebugClearConfigCache(&cache), &cache);
    tovDebugTraceLine("TOV_API: trace");
    EXPECT_TRUE(g_entries.empty());
}

} // namespace

namespace {

TEST(HostBackEnd, EnvironmentForcesTheHeadlessBackEndAndItsAnswer) {
    tov::host::headless::reset();
    tov::host::headless::setLineSink(dropLine);
    setenv("DISPLAY", ":99", 1);
    setenv("TOV_HOST_BACKEND", "Headless", 1);
    setenv("TOV_DIALOG_ANSWER", "2", 1);
    EXPECT_EQ(tov::host::chooseDialogService(nullptr), tov::host::BackEnd::Headless);
    const char *labels[] = {"Continue", "Stop", "Ignore"};
    EXPECT_EQ(tov::host::showMessageBox({"t", "m", labels, 3}), 2);
    // A setting passed by the caller wins over the environment.
    setenv("TOV_HOST_BACKEND", "sdl", 1);
    EXPECT_EQ(tov::host::chooseDialogService("headless"), tov::host::BackEnd::Headless);
    unsetenv("TOV_HOST_BACKEND");
    unsetenv("TOV_DIALOG_ANSWER");
    unsetenv("DISPLAY");
    tov::host::headless::reset();
    tov::host::headless::setLineSink(nullptr);
}

} // namespace

namespace {

class DebugConfig : public DebugModule {
  protected:
    void SetUp() override {
        DebugModule::SetUp();
        ASSERT_EQ(tovConfigInit(), 0);
    }
    void TearDown() override {
        tovConfigTerminate();
        DebugModule::TearDown();
    }
    void configure(const char *dontStop, const char *quitAfter, const char *autoStop) {
        if (dontStop)
            tovConfigSetString("TOV", "SysErrorDontStop", dontStop, 1);
        if (quitAfter)
            tovConfigSetString("TOV", "SysQuitAfterTime", quitAfter, 1);
        if (autoStop)
            tovConfigSetString("TOV", "AutoStop", autoStop, 1);
        tovDebugReadConfig();
    }
};

TEST_F(DebugConfig, SettingsChooseTheErrorReactionAndQuitTime) {
    using tov::debug::ErrorReaction;
    const struct {
        const char *dontStop, *quitAfter, *autoStop;
        ErrorReaction reaction;
        int32_t quitAfterMs;
    } cases[] = {
        {nullptr, nullptr, nullptr, ErrorReaction::Ignore, -1},
        {"0", nullptr, nullptr, ErrorReaction::Show, -1},
        {"5", nullptr, nullptr, ErrorReaction::Ignore, -1},
        {"0", "60000", nullptr, ErrorReaction::Exit, 60000},
        {"0", "0", nullptr, ErrorReaction::Exit, 0},
        {"0", "-20", "-5", ErrorReaction::Show, -1},
        {nullptr, "1000", "5000", ErrorReaction::Ignore, 5000},
        {"0", "7000", "5000", ErrorReaction::Exit, 7000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.dontStop ? c.dontStop : "-") << " " << (c.quitAfter ? c.quitAfter : "-")
                     << " " << (c.autoStop ? c.autoStop : "-"));
        tovConfigTerminate();
        ASSERT_EQ(tovConfigInit(), 0);
        configure(c.dontStop, c.quitAfter, c.autoStop);
        EXPECT_EQ(tov::debug::errorReaction(), c.reaction);
        EXPECT_EQ(tov::debug::quitAfterMs(), c.quitAfterMs);
    }
    tov::debug::clearQuitAfter();
    EXPECT_EQ(tov::debug::quitAfterMs(), -1);
}

TEST_F(DebugConfig, WithoutConfigurationErrorsAreIgnored) {
    configure(nullptr, nullptr, nullptr);
    EXPECT_EQ(tovDebugErrorShow(2, "ignored"), 0);
    EXPECT_EQ(tov::host::headless::shownCount(), 0);
    configure("0", nullptr, nullptr);
    const int32_t press = 2;
    tov::host::headless::scriptAnswers(&press, 1);
    EXPECT_EQ(tovDebugErrorShow(2, "shown"), TOV_DEBUG_ACTION_IGNORE);
    EXPECT_EQ(tov::host::headless::shownCount(), 1);
}

// The loader's own error says why on standard error before the exit.
TEST_F(DebugConfig, AQuitTimeTurnsErrorsIntoAnExitWithCode1) {
    configure("0", "60000", nullptr);
    tov::debug::setLogSink(nullptr);
    EXPECT_EXIT(tovDebugErrorShow(0, "fatal"), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(QaDebugErrorShow("no %s", "stack"), testing::ExitedWithCode(1),
                "Error \\(Quincefig 7.4.2p3 \\[414375\\]\\): no stack");
}

} // namespace

namespace {

// The Debug callbacks of the game: the loader thread (the running core) is the game's thread,
// and dialogs are shown on the UI thread.
class DebugCallbacks : public tovtest::CoreRuntime {
  protected:
    void SetUp() override {
        CoreRuntime::SetUp();
        tovDebugInit();
        ASSERT_EQ(tovConfigInit(), 0);
        tovConfigSetString("TOV", "SysErrorDontStop", "0", 1); // errors are shown
        tovDebugReadConfig();
        tov::host::setDialogService(nullptr);
        tov::host::headless::reset();
        tov::host::headless::setLineSink(dropLine);
    }
    void TearDown() override {
        ui_.stop();
        tov::host::headless::setLineSink(nullptr);
        tovConfigTerminate();
        tovDebugTerminate();
        CoreRuntime::TearDown();
    }
    tovtest::UiThread ui_;
};

std::string g_offered;
int32_t g_answer;
int32_t answerError(void *systemData, void *) {
    g_offered = static_cast<const char *>(systemData);
    return g_answer;
}

TEST_F(DebugCallbacks, TheGamesErrorCallbackIsOfferedTheErrorFirst) {
    ASSERT_EQ(tovDebugRegister(TOV_DEBUG_CALLBACK_ERROR, answerError, nullptr), 0);
    const struct {
        int32_t answer;
        int32_t shown;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        tov::host::headless::reset();
        g_offered.clear();
        g_answer = c.answer;
        EXPECT_EQ(tovDebugErrorShow(0, "disk full"), 0);
        EXPECT_EQ(g_offered, "disk full");
        EXPECT_EQ(tov::host::headless::shownCount(), c.shown);
    }
    // A thread the loader does not know never runs game callbacks: the dialog is shown.
    g_answer = 0;
    g_offered.clear();
    tov::host::headless::reset();
    std::thread([] { tovDebugErrorShow(0, "from elsewhere"); }).join();
    EXPECT_EQ(g_offered, "");
    EXPECT_EQ(tov::host::headless::shownCount(), 1);
}

// A dialog that stays up until the test lets it go (or five seconds pass), as one a player has
// not answered yet; then its third button is pressed.
class HeldDialogs final : public tov::host::DialogService {
  public:
    int32_t showMessageBox(const tov::host::MessageBox &) noexcept override {
        std::unique_lock<std::mutex> lock(mutex_);
        answered_.wait_for(lock, std::chrono::seconds(5), [this] { return released_; });
        return released_ ? 2 : -1;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        answered_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable answered_;
    bool released_ = false;
};

HeldDialogs *g_held;
bool g_timerFired;

TEST_F(DebugCallbacks, TheLoaderThreadYieldsWhileTheDialogIsUp) {
    ASSERT_EQ(tovDeviceInit(TOV_MODULE_TIMER), TOV_RESULT_SUCCESS);
    const struct {
        const char *name;
        tovCallbackFn timer; // fires on the loader thread while the dialog is up
        int32_t action;
    } cases[] = {
        {"the player answers",
         [](void *, void *) {
             g_timerFired = true;
             g_held->release();
             return 0;
         },
         TOV_DEBUG_ACTION_IGNORE},
        {"the terminate notice releases the wait",
         [](void *, void *) {
             g_timerFired = true;
             g_tovDeviceGlobals.terminating.store(1);
             return 0;
         },
         TOV_DEBUG_ACTION_CONTINUE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HeldDialogs held;
        g_held = &held;
        g_timerFired = false;
        tov::host::setDialogService(&held);
        ASSERT_EQ(tovTimerSetTimer(50, c.timer, nullptr), 0);
        EXPECT_EQ(tovDebugErrorShow(2, "disk full"), c.action);
        EXPECT_TRUE(g_timerFired);
        held.release();
        ui_.run([] {}); // the box has gone and a late answer has been dropped
        tov::host::setDialogService(nullptr);
        g_tovDeviceGlobals.terminating.store(0);
    }
    tovDeviceTerminate(TOV_MODULE_TIMER);
}

// The dialog's wait yields, and every yield gives the global lock up while it waits: a caller
// that held the lock has it again afterwards, and one that did not (a fibre being made, a game
// callback starting) neither ends up holding it nor lets go of the lock another thread holds.
TEST_F(DebugCallbacks, TheDialogsWaitLeavesTheGlobalLockAsItFoundIt) {
    tovtest::SlowDialogs slow(std::chrono::milliseconds(300));
    tov::host::setDialogService(&slow);
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "held by the caller" : "held by another thread");
        std::atomic<bool> holding{false};
        bool othersGotItFromTheHolder = false;
        std::thread holder;
        if (!held) {
            tovGlobalUnlock();
            holder = std::thread([&] {
                tovGlobalLock();
                holding = true;
                std::thread other;
                othersGotItFromTheHolder = tovtest::otherThreadGetsTheLock(200, other);
                tovGlobalUnlock();
                other.join();
            });
            while (!holding)
                std::this_thread::yield();
        }
        EXPECT_EQ(tovDebugErrorShow(0, "disk full"), TOV_DEBUG_ACTION_CONTINUE);
        if (holder.joinable())
            holder.join();
        EXPECT_FALSE(othersGotItFromTheHolder);
        const bool holdsNow = tovtest::holdsTheLockAsOthersSeeIt(held ? 100 : 2000);
        EXPECT_EQ(holdsNow, held);
        if (!holdsNow)
            tovGlobalLock(); // as the fixture has it
    }
    EXPECT_EQ(slow.shown.load(), 2);
    tov::host::setDialogService(nullptr);
}

// A loader thread's error when memory has run out: without memory to queue its box for the UI
// thread, the box is answered where the error is raised, as the headless dialogs answer it.
TEST_F(DebugCallbacks, ABoxThatCannotBeQueuedWithoutMemoryIsAnsweredWhereTheErrorIsRaised) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitized process's address space cannot be bounded";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the UI thread runs in the child too
    tov::host::headless::setLineSink(keepLine);
    expectSaidWithoutMemory(
        0, [] { QaDebugErrorShow("out of memory: the game asked for %d bytes", 123456); },
        "dialog: Error (Quincefig 7.4.2p3 [414375]): out of memory: the game asked for 123456 "
        "bytes [Continue] -> 0",
        false);
#endif
}

// No dialog while the application is terminating: the loader's own error still reaches the log,
// though the headless dialogs, which would have said it, show nothing.
TEST_F(DebugCallbacks, NoDialogWhileTheApplicationIsTerminating) {
    g_entries.clear();
    tov::debug::setLogSink(collect);
    g_tovDeviceGlobals.terminating.store(1);
    EXPECT_EQ(tovDebugErrorShow(2, "late"), TOV_DEBUG_ACTION_CONTINUE);
    EXPECT_EQ(QaDebugErrorShow("late %s", "error"), TOV_DEBUG_ACTION_CONTINUE);
    EXPECT_EQ(tov::host::headless::shownCount(), 0);
    g_tovDeviceGlobals.terminating.store(0);
    tov::debug::setLogSink(nullptr);
    EXPECT_EQ(g_entries,
              std::vector<std::string>{"Error (Quincefig 7.4.2p3 [414375]): late error"});
}

} // namespace
