// The text-entry dialog from the loader thread, answered by the headless dialog service.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "host/textentry/textentry.h"
#include "shell/shell.h"
#include "unit/core/thread/runtime_fixture.h"

namespace {

namespace textentry = tov::host::textentry;
using Answer = textentry::headless::Answer;

class TextEntry : public tovtest::CoreRuntime {
  protected:
    // Shell and headless dialog state are reset before each test, so scripted answers, show counts
    // and the terminating state never carry over; major version 9 selects the inline-field dialog,
    // as the flags test expects for versions 5, 9 and 10.
    void SetUp() override {
        CoreRuntime::SetUp();
        tov::shell::reset();
        tov::shell::setEndRunLoop([] {});
        textentry::headless::reset();
        g_tovIPhoneGlobals.osVersionMajor = 9;
        ui_ = std::make_unique<tovtest::UiThread>();
    }
    void TearDown() override {
        // The UI thread is stopped first, before the shell and dialog state it could still touch
        // are reset.
        ui_->stop();
        textentry::headless::reset();
        tov::shell::reset();
        CoreRuntime::TearDown();
    }
    // Asks with title "Name?" and default text "player"; a null result, as for Cancel, a missing
    // text or termination, becomes nullopt so cases compare with EXPECT_EQ.
    static std::optional<std::string> read(int32_t flags = 0) {
        const char *text = tovOSReadStringUTF8_platform("Name?", "player", flags);
        return text ? std::optional<std::string>(text) : std::nullopt;
    }
    std::unique_ptr<tovtest::UiThread> ui_;
};

// Each case scripts exactly one answer before reading; in these cases only OK (button 1) or the
// return key with a non-null text yields a string, while button 0 or a null text gives nullopt
// whatever the two keyboard flags say.
TEST_F(TextEntry, TheAnswerDependsOnTheButtonTheTextAndTheReturnKey) {
    std::string longUtf8;
    for (int i = 0; i < 300; ++i)
        longUtf8 += "\xC3\xA9"; // 600 bytes of two-byte characters
    struct Case {
        const char *name;
        Answer answer;
        std::optional<std::string> expected;
    } cases[] = {
        {"OK", {Answer::Button, 1, "hello", true, false}, "hello"},
        {"OK with an empty field", {Answer::Button, 1, "", true, false}, ""},
        {"OK without a keyboard", {Answer::Button, 1, "abc", false, false}, "abc"},
        {"Cancel", {Answer::Button, 0, "typed", true, false}, std::nullopt},
        {"no text", {Answer::Button, 1, nullptr, true, false}, std::nullopt},
        {"return key", {Answer::ReturnKey, 0, "done", false, false}, "done"},
        {"return key without text", {Answer::ReturnKey, 0, nullptr, false, false}, std::nullopt},
        {"keyboard hidden before OK", {Answer::Button, 1, "late", true, true}, "late"},
        // Cut to 511 bytes without splitting a character.
        {"long text", {Answer::Button, 1, longUtf8.c_str(), true, false}, longUtf8.substr(0, 510)},
    };
    // For the long text, 511 bytes would end halfway through the 256th two-byte character, so 255
    // whole characters, 510 bytes, are expected.
    for (const Case &c : cases) {
        textentry::headless::script(&c.answer, 1);
        EXPECT_EQ(read(), c.expected) << c.name;
    }
    // Every one of the nine cases shows a dialog, the cancelled and textless ones included, and
    // the last one shown carries the title and default text that read passes.
    EXPECT_EQ(textentry::headless::shownCount(), 9);
    EXPECT_STREQ(textentry::headless::lastShown().title, "Name?");
    EXPECT_STREQ(textentry::headless::lastShown().defaultText, "player");
}

// Flag bit 1 makes the field secure; for the keyboard, bit 2 wins over 4 and 8 (Email), 4 wins
// over 8 (Url), and 8 alone gives the number pad, while major versions 3 and 4 get no inline
// field.
TEST_F(TextEntry, FlagsChooseTheFieldAndTheSystemVersionTheDialog) {
    struct Case {
        int32_t flags, osMajor;
        bool secure;
        textentry::Keyboard keyboard;
        bool inlineField;
    } cases[] = {
        {0, 9, false, textentry::Keyboard::Default, true},
        {1, 5, true, textentry::Keyboard::Default, true},
        {2 | 4 | 8, 10, false, textentry::Keyboard::Email, true},
        {4 | 8, 4, false, textentry::Keyboard::Url, false},
        {8 | 1, 3, true, textentry::Keyboard::NumberPad, false},
    };
    for (const Case &c : cases) {
        g_tovIPhoneGlobals.osVersionMajor = c.osMajor;
        // With no answer scripted the dialog is cancelled, so only what was shown is checked.
        read(c.flags); // unscripted: cancelled
        const auto &shown = textentry::headless::lastShown();
        EXPECT_EQ(shown.secure, c.secure) << c.flags;
        EXPECT_EQ(shown.keyboard, c.keyboard) << c.flags;
        EXPECT_EQ(shown.inlineField, c.inlineField) << c.osMajor;
    }
}

TEST_F(TextEntry, TerminationEndsAWaitingEntryWithoutTheEarlierText) {
    const Answer answers[] = {{Answer::Button, 1, "secret", true, false},
                              {Answer::None, 0, nullptr, false, false}};
    // The first dialog is answered OK with "secret"; Answer::None leaves the second one open, so
    // only the termination can end it.
    textentry::headless::script(answers, 2);
    EXPECT_EQ(read(1), "secret");
    // The termination arrives while the second dialog is up.
    std::thread terminator([this] {
        // Polls every millisecond until the second dialog is showing, giving up after ten seconds
        // so a dialog that never appears cannot hang the test.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (textentry::headless::shownCount() < 2 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // applicationWillTerminate is posted to run on the UI thread rather than called from this
        // helper thread.
        ui_->post([] { tov::shell::applicationWillTerminate(); });
    });
    // The second read must give nullopt, not the "secret" typed into the first dialog.
    EXPECT_EQ(read(), std::nullopt); // released by the termination
    terminator.join();
    EXPECT_EQ(textentry::headless::shownCount(), 2);
    // Once terminating, nothing is shown.
    const int32_t shown = textentry::headless::shownCount();
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(textentry::headless::shownCount(), shown);
}

} // namespace
