// The OSReadString extension over the headless text-entry dialog: the request it shows, the
// answers the game gets, and the callbacks that run while the dialog is open.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "extensions/osreadstring/osreadstring.h"
#include "host/textentry/textentry.h"
#include "unit/extensions/bridge_fixture.h"

namespace {

namespace entry = tov::host::textentry;
namespace scripted = tov::host::textentry::headless;

class OSReadStringExt : public tovtest::BridgeRuntime {
  protected:
    void SetUp() override {
        BridgeRuntime::SetUp();
        scripted::reset();
    }
    void TearDown() override {
        drainUi();
        entry::setService(nullptr);
        scripted::reset();
        BridgeRuntime::TearDown();
    }
};

TEST_F(OSReadStringExt, TheAnswerIsTheEnteredTextOrNullForACancel) {
    const std::string longText(600, 'z');
    // Cut at the buffer's 512 bytes, a two-byte character would be split after 510 letters.
    const std::string longAccented = std::string(510, 'z') + "\xC3\xA9\xC3\xA9";
    const std::string longAccentedCut(510, 'z');
    const struct {
        const char *name;
        const char *defaultText; // null: the entry without a default
        int32_t flags;
        scripted::Answer answer;
        const char *result; // null: null
    } cases[] = {
        {"entered", nullptr, 0, {"Player One"}, "Player One"},
        {"with default", "Guest", TOV_OSREADSTRING_EMAIL, {"me@example.org"}, "me@example.org"},
        {"empty", "Guest", 0, {""}, ""},
        {"cancelled", "Guest", TOV_OSREADSTRING_SECURE, {nullptr}, nullptr},
        {"too long", nullptr, TOV_OSREADSTRING_NUMBER, {longText.c_str()}, nullptr},
        {"too long, cut before a character",
         nullptr,
         0,
         {longAccented.c_str()},
         longAccentedCut.c_str()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted::scriptAnswers(&c.answer, 1);
        const char *text = c.defaultText
                               ? tovOSReadStringUTF8WithDefault("Name?", c.defaultText, c.flags)
                               : tovOSReadStringUTF8("Name?", c.flags);
        const auto shown = scripted::lastRequest();
        EXPECT_STREQ(shown.prompt, "Name?");
        EXPECT_STREQ(shown.defaultText, c.defaultText ? c.defaultText : "");
        EXPECT_EQ(shown.flags, c.flags);
        if (c.answer.text == longText.c_str()) {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::string(text), longText.substr(0, 511)); // the buffer's 512 bytes
        } else if (c.result) {
            EXPECT_STREQ(text, c.result);
        } else {
            EXPECT_EQ(text, nullptr);
        }
    }
    EXPECT_EQ(scripted::requestCount(), static_cast<int32_t>(std::size(cases)));
}

TEST_F(OSReadStringExt, EntriesTwoAndThreeRepeatTheFirstTwo) {
    tovWord table[4] = {};
    ASSERT_TRUE(lookUp("tovOSReadString", table));
    EXPECT_EQ(table[0], reinterpret_cast<tovWord>(tovOSReadStringUTF8));
    EXPECT_EQ(table[1], reinterpret_cast<tovWord>(tovOSReadStringUTF8WithDefault));
    EXPECT_EQ(table[2], table[0]);
    EXPECT_EQ(table[3], table[1]);
}

// A dialog that answers only once the waiting thread has run a callback queued for it: the
// wait yields, so the thread's callbacks keep running while the dialog is open.
class AnswersAfterACallback final : public entry::Service {
  public:
    bool show(const entry::Request &, entry::Answered answered, void *context) noexcept override {
        answered_ = answered;
        context_ = context;
        tovCallbacksEnqueue(TOV_DEVICE_ID_AUDIO, 0, nullptr, 0, nullptr, 0, nullptr, nullptr);
        return true;
    }
    void dismiss() noexcept override {}
    static int32_t onEvent(void *, void *self) {
        tov::host::runloop::post(
            [](void *s) {
                auto *me = static_cast<AnswersAfterACallback *>(s);
                me->answered_(me->context_, "after the callback");
            },
            self);
        return 0;
    }

  private:
    entry::Answered answered_ = nullptr;
    void *context_ = nullptr;
};

TEST_F(OSReadStringExt, TheWaitingThreadsCallbacksRunWhileTheDialogIsOpen) {
    AnswersAfterACallback dialog;
    ASSERT_EQ(tovCallbacksRegister(TOV_DEVICE_ID_AUDIO, TOV_CALLBACK_COUNT_AUDIO, 0,
                                   reinterpret_cast<void *>(AnswersAfterACallback::onEvent),
                                   &dialog, 0),
              TOV_RESULT_SUCCESS);
    entry::setService(&dialog);
    EXPECT_STREQ(tovOSReadStringUTF8("Name?", 0), "after the callback");
}

// A dialog that stays open until the test answers it. Its show queues a callback for the
// waiting thread, which runs whilst inside the wait.
class HeldDialog final : public entry::Service {
  public:
    bool show(const entry::Request &, entry::Answered answered, void *context) noexcept override {
        ++shown;
        answered_ = answered;
        context_ = context;
        tovCallbacksEnqueue(TOV_DEVICE_ID_AUDIO, 0, nullptr, 0, nullptr, 0, nullptr, nullptr);
        return true;
    }
    void dismiss() noexcept override { ++dismissed; }
    // On the UI thread, as the dialog would.
    void answer(const char *text) {
        text_ = text;
        tov::host::runloop::post(
            [](void *self) {
                auto *me = static_cast<HeldDialog *>(self);
                me->answered_(me->context_, me->text_);
            },
            this);
    }
    static int32_t onEvent(void *, void *self) {
        auto *me = static_cast<HeldDialog *>(self);
        if (me->whileOpen)
            me->whileOpen(*me);
        return 0;
    }

    std::function<void(HeldDialog &)> whileOpen;
    int32_t shown = 0;
    int32_t dismissed = 0;

  private:
    entry::Answered answered_ = nullptr;
    void *context_ = nullptr;
    const char *text_ = nullptr;
};

class OSReadStringHeld : public OSReadStringExt {
  protected:
    void SetUp() override {
        OSReadStringExt::SetUp();
        ASSERT_EQ(tovCallbacksRegister(TOV_DEVICE_ID_AUDIO, TOV_CALLBACK_COUNT_AUDIO, 0,
                                       reinterpret_cast<void *>(HeldDialog::onEvent), &dialog_, 0),
                  TOV_RESULT_SUCCESS);
        entry::setService(&dialog_);
    }
    HeldDialog dialog_;
};

TEST_F(OSReadStringHeld, ASecondRequestWhileADialogIsOpenIsRefusedAndTakesNoAnswer) {
    const char *second = "(not asked)";
    dialog_.whileOpen = [&second](HeldDialog &dialog) {
        second = tovOSReadStringUTF8WithDefault("Again?", "x", 0);
        dialog.answer("the first one's answer");
    };
    EXPECT_STREQ(tovOSReadStringUTF8("Name?", 0), "the first one's answer");
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(dialog_.shown, 1);
    EXPECT_EQ(dialog_.dismissed, 0);
}

TEST_F(OSReadStringHeld, AQuitRequestEndsTheWaitAndClosesTheDialog) {
    dialog_.whileOpen = [](HeldDialog &) { tovDeviceRequestQuit(); };
    EXPECT_EQ(tovOSReadStringUTF8("Name?", 0), nullptr);
    EXPECT_EQ(dialog_.dismissed, 1);
    EXPECT_EQ(tovOSReadStringUTF8("Name?", 0), nullptr); // none is shown while quitting
    EXPECT_EQ(dialog_.shown, 1);

    // The closed dialog's late answer settles nothing: the next request gets its own.
    g_tovDeviceGlobals.quit.store(0);
    dialog_.answer("late");
    drainUi();
    dialog_.whileOpen = [](HeldDialog &dialog) { dialog.answer("its own"); };
    EXPECT_STREQ(tovOSReadStringUTF8("Name?", 0), "its own");
}

// A cancelled game thread asks for text and the player answers late: its yields end at once, yet
// while it waits it neither holds the global lock nor spins, and it gets its answer.
struct CancelledAsker {
    std::atomic<bool> asking{false};
    const char *answer = nullptr;
    std::chrono::nanoseconds cpu{}, wall{};
};

int32_t askWhenCancelled(void *userData) {
    auto &asker = *static_cast<CancelledAsker *>(userData);
    while (!tov::thread::cancellationRequested())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tovGlobalLock(); // as the locking veneer of the call holds it
    asker.asking = true;
    const auto cpu = tovtest::threadCpuTime();
    const auto wall = std::chrono::steady_clock::now();
    asker.answer = tovOSReadStringUTF8("Name?", 0);
    asker.cpu = tovtest::threadCpuTime() - cpu;
    asker.wall = std::chrono::steady_clock::now() - wall;
    tovGlobalUnlock();
    return 0;
}

TEST_F(OSReadStringHeld, ACancelledThreadWaitsForItsTextWithoutTheGlobalLockOrSpinning) {
    tovGlobalUnlock(); // the game runs
    CancelledAsker asker;
    const int32_t handle = tovtest::locked(
        [&] { return tovThreadCreate(askWhenCancelled, &asker, nullptr, 0, nullptr); });
    ASSERT_NE(handle, 0);
    EXPECT_EQ(tovtest::locked([&] { return tovThreadCancel(handle); }), TOV_RESULT_SUCCESS);
    while (!asker.asking.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // well into the wait
    // The wait lasts until the answer below: the limit only bounds a hang.
    std::thread other;
    EXPECT_TRUE(tovtest::otherThreadGetsTheLock(20000, other)) << "during the wait";
    dialog_.answer("late");
    other.join();
    EXPECT_EQ(tovtest::locked([&] { return tovThreadJoin(handle, nullptr); }), TOV_RESULT_SUCCESS);
    EXPECT_STREQ(asker.answer, "late");
    EXPECT_LT(asker.cpu * 4, asker.wall) << "CPU " << asker.cpu.count() << " ns";
    tovGlobalLock();
    tovThreadMainAppThreadDone();
}

TEST_F(OSReadStringExt, HeadlessAnswersAreScriptedThenConfigured) {
    const scripted::Answer script[] = {{"scripted"}};
    scripted::scriptAnswers(script, 1);
    scripted::setDefaultAnswer("configured");
    EXPECT_STREQ(tovOSReadStringUTF8("Name?", 0), "scripted");
    EXPECT_STREQ(tovOSReadStringUTF8("Name?", 0), "configured");
    EXPECT_STREQ(tovOSReadStringUTF8("Name?", 0), "configured");
    scripted::setDefaultAnswer(nullptr);
    EXPECT_EQ(tovOSReadStringUTF8("Name?", 0), nullptr);
}

} // namespace
