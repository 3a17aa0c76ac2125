// The Dialog extension: its table, callback registration, and the button events that alerts
// answered by the headless dialogs post to the game.
#include <atomic>
#include <cstring>
#include <string>

#include "extensions/dialog/dialog.h"
#include "host/dialog/dialog.h"
#include "unit/extensions/bridge_fixture.h"

namespace {

using Events = tovtest::Recorder<tovDialogButtonEvent>;
// Records a copy of each button event with its user data; the recorder's storage is static, so it
// outlives each test.
const tovCallbackFn kOnButton = Events::callback;

class DialogExt : public tovtest::BridgeRuntime {
  protected:
    // Discards the headless dialogs' text output, and empties the recorder of events left behind
    // by an earlier test.
    void SetUp() override {
        BridgeRuntime::SetUp();
        tov::host::headless::reset();
        tov::host::headless::setLineSink([](const char *) {});
        tovDialogRegisterExt();
        Events::take();
    }
    void TearDown() override {
        drainUi(); // no alert is left queued
        // Undoes the service that TheEntryReturnsBeforeTheUserAnswersAndTheTextsMayGo installs.
        tov::host::setDialogService(nullptr);
        tov::host::headless::setLineSink(nullptr);
        tov::host::headless::reset();
        BridgeRuntime::TearDown();
    }
    // Shows an alert answered with button answer; the box as it was shown.
    tov::host::headless::ShownBox show(const tovDialogAlertInfo &info, int32_t answer) {
        // The alert is shown on the UI thread, so drainUi must finish before lastShown reflects
        // this box.
        tov::host::headless::scriptAnswers(&answer, 1);
        EXPECT_EQ(tovDialogAlertBox_wrap(&info), TOV_RESULT_SUCCESS);
        drainUi();
        return tov::host::headless::lastShown();
    }
};

TEST_F(DialogExt, TheStartUpListRegistersTheTableInItsOrder) {
    tovExtTerminate();
    ASSERT_EQ(tovExtInit(), 0);
    // After re-init the dialog bridge is absent until tovExtReadConfig runs its listed
    // registration.
    ASSERT_EQ(tovExtLookup(tov::dialog::kBridge.id), nullptr);
    tovExtReadConfig(); // runs the registration the unit's static initialiser listed
    tovWord table[5] = {};
    ASSERT_TRUE(lookUp("TOVDIALOG", table));
    const tovWord expected[5] = {
        reinterpret_cast<tovWord>(tovDialogGetErrorString),
        reinterpret_cast<tovWord>(tovDialogGetError),
        reinterpret_cast<tovWord>(tovDialogRegister),
        reinterpret_cast<tovWord>(tovDialogUnRegister),
        reinterpret_cast<tovWord>(tovDialogAlertBox_wrap),
    };
    // Compared byte for byte, so both the five entries and their order must match.
    EXPECT_EQ(std::memcmp(table, expected, sizeof table), 0);
    tovWord tooLong[6];
    // A six-word table under this name is refused.
    EXPECT_FALSE(lookUp("tovDialog", tooLong));
    EXPECT_EQ(tovDialogGetErrorString(), nullptr);
}

// Each alert reports its own id and the index of the button pressed; button 2 only counts
// after button 1.
TEST_F(DialogExt, APressIsPostedWithTheAlertsIdAndTheButtonsIndex) {
    // Its address is the user data, checked on every event below.
    int marker = 0;
    ASSERT_EQ(tovDialogRegister(TOV_DIALOG_CALLBACK_BUTTON, kOnButton, &marker), 0);
    // shownButtons joins the shown titles with '|'; a null second button ends the list, so
    // "Ignored" is never shown, and ids such as -5 and INT32_MIN come back unchanged.
    const struct {
        const char *buttons[3];
        int32_t id;
        int32_t answer;
        const char *shownButtons;
    } cases[] = {
        {{"OK", nullptr, nullptr}, 7, 0, "OK"},   {{"Yes", "No", nullptr}, 8, 1, "Yes|No"},
        {{"Yes", "No", nullptr}, 9, 0, "Yes|No"}, {{"OK", nullptr, "Ignored"}, -5, 0, "OK"},
        {{"A", "B", "C"}, INT32_MIN, 2, "A|B|C"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shownButtons);
        tovDialogAlertInfo info{"Body", "Title", {c.buttons[0], c.buttons[1], c.buttons[2]}, c.id};
        const auto shown = show(info, c.answer);
        EXPECT_EQ(shown.title, "Title");
        EXPECT_EQ(shown.text, "Body");
        EXPECT_EQ(shown.buttons, c.shownButtons);
    }
    // Presses reach the callback only at the yield, one per alert and in the order shown.
    tovDeviceYield(0);
    const auto events = Events::take();
    ASSERT_EQ(events.size(), std::size(cases));
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].payload.id, cases[i].id);
        EXPECT_EQ(events[i].payload.button, cases[i].answer);
        EXPECT_EQ(events[i].userData, &marker);
    }
}

TEST_F(DialogExt, APressWithoutARegistrationIsLost) {
    tovDialogAlertInfo info{"m", "t", {"OK", nullptr, nullptr}, 1};
    show(info, 0);
    tovDeviceYield(0);
    // Registering after the press was delivered does not bring it back.
    ASSERT_EQ(tovDialogRegister(0, kOnButton, nullptr), 0);
    tovDeviceYield(0);
    EXPECT_TRUE(Events::take().empty()); // not replayed

    info.id = 2;
    show(info, 0);
    // Unregistering before the yield drops the press still waiting.
    ASSERT_EQ(tovDialogUnRegister(0, kOnButton), 0);
    tovDeviceYield(0);
    EXPECT_TRUE(Events::take().empty());
}

TEST_F(DialogExt, RegistrationErrorsAreReadOnce) {
    // Error 1 for a bad callback id or a null function, 0 for the first valid registration, 3 for
    // a repeat; the registration returns 1 whenever the error is nonzero.
    const struct {
        int32_t callbackId;
        tovCallbackFn function;
        int32_t error;
    } cases[] = {
        {1, kOnButton, 1}, {-1, kOnButton, 1}, {0, nullptr, 1},
        {0, kOnButton, 0}, {0, kOnButton, 3}, // the same function again
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.callbackId);
        EXPECT_EQ(tovDialogRegister(c.callbackId, c.function, nullptr), c.error ? 1 : 0);
        EXPECT_EQ(tovDialogGetError(), c.error);
        // Reading the error clears it, so the second read gives 0.
        EXPECT_EQ(tovDialogGetError(), 0);
    }
}

// A box that stays open until the test answers it, as an interactive one does.
class HeldDialogs final : public tov::host::DialogService {
  public:
    int32_t showMessageBox(const tov::host::MessageBox &box) noexcept override {
        shown = box.text;
        open = true;
        while (!answer.load())
            std::this_thread::yield();
        return 0;
    }
    std::string shown;
    std::atomic<bool> open{false}, answer{false};
};

TEST_F(DialogExt, TheEntryReturnsBeforeTheUserAnswersAndTheTextsMayGo) {
    HeldDialogs held;
    tov::host::setDialogService(&held);
    ASSERT_EQ(tovDialogRegister(0, kOnButton, nullptr), 0);
    {
        std::string message = "temporary text";
        tovDialogAlertInfo info{message.c_str(), nullptr, {"OK", nullptr, nullptr}, 3};
        EXPECT_EQ(tovDialogAlertBox_wrap(&info), TOV_RESULT_SUCCESS);
        // The shown text below is still the original, so the entry has copied the texts before
        // returning.
        message.assign(message.size(), 'x'); // the caller may reuse its texts at once
    }
    // The box opens on another thread after the entry has already returned.
    while (!held.open)
        std::this_thread::yield();
    // No event exists before the answer, so this yield delivers nothing.
    tovDeviceYield(0);
    EXPECT_TRUE(Events::take().empty());
    held.answer = true;
    // Returns once the UI thread has left the held box and posted its press.
    drainUi();
    EXPECT_EQ(held.shown, "temporary text");
    tovDeviceYield(0);
    const auto events = Events::take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload.id, 3);
}

} // namespace
