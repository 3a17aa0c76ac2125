// The Keyboard module: key names, states and their latch, events, the character queue, the
// abstract game keys, and the soft keyboard over the headless host's text input.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "device/device.h"
#include "host/runloop/runloop.h"
#include "host/window/window.h"
#include "unit/platform/input_fixture.h"

namespace {

using tovtest::Events;
namespace hw = tov::host::window;

// Resets the headless window before the base SetUp starts the modules, so counters such as
// textInputStarts begin at zero in each test.
class Keyboard : public tovtest::InputRuntime {
  protected:
    void SetUp() override {
        hw::headless::reset();
        InputRuntime::SetUp();
    }
    void TearDown() override {
        // Turns character input off on the UI thread before the modules stop, so a shown soft
        // keyboard does not outlive the test.
        ui_->run([] {
            if (tovKeyboardGetInt(TOV_KEYBOARD_CHAR_INPUT) || tov::keyboard::softKeyboardShown())
                tovKeyboardSetInt(TOV_KEYBOARD_CHAR_INPUT, 0);
        });
        InputRuntime::TearDown();
        hw::headless::reset();
    }
    void press(int32_t key) {
        ui_->run([=] { tovKeyboardSetKeyState(key, 1); });
    }
    void release(int32_t key) {
        ui_->run([=] { tovKeyboardSetKeyState(key, 0); });
    }
    std::string name(int32_t key) {
        // Filled with '?' so that a name written without its terminator would show up in the
        // comparison.
        char buffer[TOV_KEYBOARD_NAME_SIZE];
        std::memset(buffer, '?', sizeof buffer);
        if (tovKeyboardGetDisplayName(buffer, key, 1) != 0)
            return "(unmapped)";
        return buffer;
    }
    // Polls the condition on the UI thread up to 5000 times, sleeping 1 ms between tries: at least
    // about five seconds before giving up.
    bool eventually(bool (*condition)()) {
        for (int i = 0; i < 5000; ++i) {
            bool met = false;
            ui_->run([&] { met = condition(); });
            if (met)
                return true;
            usleep(1000);
        }
        return false;
    }
};

// Names are case-sensitive ("esc", "OK" give 0); one leading zero is accepted (F01, NumPad00,
// Button08) but F010 is not; F11 lies outside the F1 to F10 run at 97; unknown or empty names give
// 0.
TEST(KeyboardNames, ConfigurationNamesGiveCodes) {
    const struct {
        const char *name;
        int32_t code;
    } cases[] = {
        {"Esc", 1},      {"Space", 8},     {"0", 13},        {"9", 22},       {"A", 23},
        {"z", 48},       {"F1", 49},       {"F01", 49},      {"F9", 57},      {"F10", 58},
        {"NumPad0", 59}, {"NumPad00", 59}, {"NumPad09", 68}, {"Button1", 89}, {"Button08", 96},
        {"Ok", 78},      {"Alt", 99},      {"Comma", 104},   {"Period", 105}, {"Minus", 113},
        {"Back", 126},   {"Menu", 127},    {"esc", 0},       {"OK", 0},       {"F11", 97},
        {"F010", 0},     {"Slash", 0},     {"", 0},          {"AB", 0},       {"Button9", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tovKeyboardCodeFromKeyMappingName(c.name), c.code) << c.name;
    // A null name gives 0, the same as an unknown one.
    EXPECT_EQ(tovKeyboardCodeFromKeyMappingName(nullptr), 0);
}

// Codes with no name, and codes outside the table such as 0, 214 or -3, read "###".
TEST_F(Keyboard, DisplayNames) {
    const struct {
        int32_t key;
        const char *name;
    } cases[] = {
        {1, "Esc"},
        {3, "Bspc"},
        {13, "0"},
        {23, "A"},
        {48, "Z"},
        {49, "F1"},
        {58, "F10"},
        {59, "NP0"},
        {68, "NP9"},
        {89, "BT1"},
        {96, "BT8"},
        {109, "'"},
        {131, "Print Screen"},
        {213, "L \\"},
        {208, "Ok"},
        {210, "LSK"},
        {0, "###"},
        {7, "###"},
        {129, "###"},
        {150, "###"},
        {214, "###"},
        {-3, "###"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(name(c.key), c.name) << c.key;

    // Without terminate only the name's characters are written.
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(tovKeyboardGetDisplayName(buffer, 3, 0), 0);
    // "Bspc" is four characters, so the fifth byte still holds the 'x' set above.
    EXPECT_EQ(std::string(buffer, 5), "Bspcx");

    // An unknown name for the Ok mapping leaves key 208 without a name, so name() returns
    // "(unmapped)".
    restart("KeyAbsOk = \"Nonsense\"\n");
    EXPECT_EQ(name(208), "(unmapped)");
}

TEST_F(Keyboard, StatesAreLatchedAndEventsRaised) {
    listenToKeys();
    press(9);
    release(9);
    // A press and release inside one frame changes nothing readable until Update latches it: 6
    // after the first update, 0 after the next.
    EXPECT_EQ(tovKeyboardGetState(9), 0);
    tovKeyboardUpdate();
    EXPECT_EQ(tovKeyboardGetState(9), 6);
    EXPECT_EQ(tovKeyboardAnyKey(), 9);
    tovKeyboardUpdate();
    EXPECT_EQ(tovKeyboardGetState(9), 0);
    EXPECT_EQ(tovKeyboardAnyKey(), 0);
    // Key 9 also drives abstract key 206, whose line follows the physical key's for both press and
    // release.
    EXPECT_EQ(events(), (Events{"key 9 1", "key 206 1", "key 9 0", "key 206 0"}));

    // A second press of a key that is down: no key event, but another character.
    ASSERT_EQ(tovKeyboardSetInt(TOV_KEYBOARD_CHAR_INPUT, 1), 0);
    // With character input on, a press yields its character before the key line; the second press
    // of a key already down yields only a character.
    press(23);
    press(23);
    release(23);
    release(23); // not down: nothing
    EXPECT_EQ(events(), (Events{"char 97", "key 23 1", "char 97", "key 23 0"}));
    tovKeyboardUpdate();
    // Both characters from the two presses wait in the queue; once it is empty GetChar returns
    // NO_CHAR.
    EXPECT_EQ(tovKeyboardGetChar(), 'a');
    EXPECT_EQ(tovKeyboardGetChar(), 'a');
    EXPECT_EQ(tovKeyboardGetChar(), TOV_KEYBOARD_NO_CHAR);

    // Keys outside 1 to 213 are ignored.
    press(0);
    press(214);
    EXPECT_EQ(events(), Events{});
}

TEST_F(Keyboard, TheQueueKeepsTheNewestSixteen) {
    ASSERT_EQ(tovKeyboardSetInt(TOV_KEYBOARD_CHAR_INPUT, 1), 0);
    ui_->run([] {
        // Seventeen characters, 'a' to 'q', into a queue of sixteen: the oldest, 'a', is dropped,
        // so reads run 'b' to 'q'.
        for (uint16_t c = 'a'; c < 'a' + 17; ++c)
            tovKeyboardAddChar(c);
        tovKeyboardAddChar(TOV_KEYBOARD_NO_CHAR); // never queued
    });
    for (uint16_t c = 'b'; c < 'a' + 17; ++c)
        EXPECT_EQ(tovKeyboardGetChar(), c);
    EXPECT_EQ(tovKeyboardGetChar(), TOV_KEYBOARD_NO_CHAR);

    // Off: nothing is queued.
    ASSERT_EQ(tovKeyboardSetInt(TOV_KEYBOARD_CHAR_INPUT, 0), 0);
    ui_->run([] { tovKeyboardAddChar('x'); });
    EXPECT_EQ(tovKeyboardGetChar(), TOV_KEYBOARD_NO_CHAR);
}

TEST_F(Keyboard, AbstractKeysFollowTheConfiguration) {
    restart("KeyAbsGameA = \"Space\"\nKeyAbsGameA2 = \"Enter\"\n");
    listenToKeys();
    // Space is code 8; abstract 200 reports its first mapping.
    EXPECT_EQ(tovKeyboardGetAbstractGameKeyMapping(200), 8);
    press(8);
    EXPECT_EQ(events(), (Events{"key 8 1", "key 200 1"}));
    tovKeyboardUpdate();
    EXPECT_EQ(tovKeyboardGetState(200), 3);
    release(8);
    // Key 4 is the second mapping; after the update 200 shows the release of 8 and the press of 4
    // together, and its display name is still that of the first mapping.
    press(4);
    tovKeyboardUpdate();
    EXPECT_EQ(tovKeyboardGetState(200), 4 | 3); // one released, the other pressed
    EXPECT_EQ(name(200), "Spc");

    // Sixteen entries at most; every key keeps its own first mapping.
    std::string many;
    // Ten lines map Z (code 48) to abstract 201, but the table keeps sixteen entries at most, so
    // only five of them are stored while 210 keeps 73.
    for (int n = 2; n < 12; ++n)
        many += "KeyAbsGameB" + std::to_string(n) + " = \"Z\"\n";
    restart(many);
    EXPECT_EQ(tovKeyboardGetAbstractGameKeyMapping(210), 73);
    int32_t mapped = 0;
    for (const auto &entry : g_tovKeyboardGlobals.map)
        mapped += entry.abstractKey == 201 && entry.keyCode == 48;
    EXPECT_EQ(mapped, 5);
}

TEST_F(Keyboard, SoftKeyPropertiesFollowTheAskKey) {
    // Without an ASK setting the module sets softKey17 to 0 and softKey18 to 1.
    EXPECT_EQ(g_tovDeviceGlobals.softKey17, 0);
    EXPECT_EQ(g_tovDeviceGlobals.softKey18, 1);
    g_tovDeviceGlobals.softKey17 = g_tovDeviceGlobals.softKey18 = 0;
    // Mapping ASK to the left soft key swaps them: 17 becomes 1 and 18 becomes 0.
    restart("KeyAbsASK = \"LSK\"\n");
    EXPECT_EQ(g_tovDeviceGlobals.softKey17, 1);
    EXPECT_EQ(g_tovDeviceGlobals.softKey18, 0);
    restart(""); // values already held stay
    EXPECT_EQ(g_tovDeviceGlobals.softKey17, 1);
}

TEST_F(Keyboard, TheSoftKeyboardFollowsCharacterInput) {
    EXPECT_EQ(tovKeyboardGetInt(TOV_KEYBOARD_CHAR_INPUT), 0);
    EXPECT_EQ(tovKeyboardSetInt(TOV_KEYBOARD_CHAR_INPUT, 1), 0);
    EXPECT_TRUE(tov::keyboard::softKeyboardShown());
    EXPECT_TRUE(hw::textInputActive());
    EXPECT_EQ(tovKeyboardSetInt(TOV_KEYBOARD_CHAR_INPUT, 1), 0); // no change
    // Setting the value it already has does not start text input again.
    EXPECT_EQ(hw::headless::textInputStarts(), 1);
    // 2 is not a valid value, and HAS_KEYPAD cannot be set; both return 1 with error 1.
    EXPECT_EQ(tovKeyboardSetInt(TOV_KEYBOARD_CHAR_INPUT, 2), 1);
    EXPECT_EQ(tovKeyboardGetError(), 1);
    EXPECT_EQ(tovKeyboardSetInt(TOV_KEYBOARD_HAS_KEYPAD, 1), 1);
    EXPECT_EQ(tovKeyboardGetError(), 1);
    EXPECT_EQ(tovKeyboardSetInt(TOV_KEYBOARD_CHAR_INPUT, 0), 0);
    EXPECT_FALSE(hw::textInputActive());
    EXPECT_FALSE(tov::keyboard::softKeyboardShown());

    // Typing reaches the game through the host window.
    listenToKeys();
    ASSERT_EQ(tovKeyboardSetInt(TOV_KEYBOARD_CHAR_INPUT, 1), 0);
    hw::headless::postText("a1");
    // An empty run on the UI thread lets the posted text be handled before events() reads the
    // journal.
    ui_->run([] {});
    // A digit is a key tap whose press yields the character first; key 14 is abstract key 200.
    EXPECT_EQ(events(),
              (Events{"char 97", "char 49", "key 14 1", "key 200 1", "key 14 0", "key 200 0"}));
    // U+00E9 fits one UTF-16 unit, so one character event of 233 arrives.
    hw::headless::postText("\xC3\xA9"); // one unit beyond ASCII
    ui_->run([] {});
    EXPECT_EQ(events(), (Events{"char 233"}));

    // An orientation change takes the view down and brings it back after a delay.
    ui_->run([] { tovKeyboardSetOrientation(); });
    EXPECT_TRUE(eventually([] { return tov::keyboard::softKeyboardShown(); }));
    // Three starts: the first enable, the second at the re-enable for typing, the third at the
    // redisplay after the turn.
    EXPECT_EQ(hw::headless::textInputStarts(), 3);
    EXPECT_EQ(tovKeyboardGetInt(TOV_KEYBOARD_CHAR_INPUT), 1);
}

// A turn of the device takes the soft keyboard down and asks for it back later; once the loader's
// teardown has begun (here while the UI thread is still busy with the turn), that later redisplay
// shows nothing: the module is stopping.
TEST_F(Keyboard, ARedisplayDueOnceTheTeardownHasBegunShowsNothing) {
    ASSERT_EQ(tovKeyboardSetInt(TOV_KEYBOARD_CHAR_INPUT, 1), 0);
    ASSERT_TRUE(tov::keyboard::softKeyboardShown());
    const int32_t starts = hw::headless::textInputStarts();
    std::atomic<bool> turned{false}, closed{false}, redisplayDue{false};
    // Posted rather than run so the UI thread stays inside the turn while this thread begins the
    // teardown.
    ui_->post([&] {
        tovKeyboardSetOrientation();
        turned = true;
        while (!closed)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!turned)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tov::device::closeLifecycle();
    closed = true;
    // Due after the redisplay, so run after it.
    tov::host::runloop::postDelayed(
        tov::keyboard::kRedisplayDelayMs,
        [](void *due) { static_cast<std::atomic<bool> *>(due)->store(true); }, &redisplayDue);
    while (!redisplayDue)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Starts true so the check fails if the lambda never runs.
    bool shown = true;
    ui_->run([&] { shown = tov::keyboard::softKeyboardShown(); });
    EXPECT_FALSE(shown);
    // The start count is unchanged: the due redisplay started no text input.
    EXPECT_EQ(hw::headless::textInputStarts(), starts);
}

TEST_F(Keyboard, ScriptedTextArrivesOnceTheKeyboardIsUp) {
    listenToKeys();
    // Text scripted before the keyboard is shown is delivered once character input brings it up.
    hw::headless::setScriptedText("ok");
    ASSERT_EQ(tovKeyboardSetInt(TOV_KEYBOARD_CHAR_INPUT, 1), 0);
    ui_->run([] {});
    EXPECT_EQ(events(), (Events{"char 111", "char 107"}));
}

// Text reaches the game whole, one character event for each UTF-16 unit however long it is;
// bytes that are not UTF-8 become U+FFFD, one for each ill-formed part.
TEST_F(Keyboard, SoftKeyboardTextArrivesWholeAndInvalidUtf8IsReplaced) {
    listenToKeys();
    ASSERT_EQ(tovKeyboardSetInt(TOV_KEYBOARD_CHAR_INPUT, 1), 0);
    auto chars = [](std::initializer_list<int> units) {
        Events list;
        for (int unit : units)
            list.push_back("char " + std::to_string(unit));
        return list;
    };
    // 300 units: 100 of U+00E9, then 100 of U+1F600, two units each.
    std::string text;
    Events whole;
    for (int i = 0; i < 100; ++i) {
        text += "\xC3\xA9";
        whole.push_back("char 233");
    }
    for (int i = 0; i < 100; ++i) {
        text += "\xF0\x9F\x98\x80";
        // U+1F600 is the surrogate pair 0xD83D, 0xDE00 in UTF-16.
        whole.push_back("char 55357");
        whole.push_back("char 56832");
    }
    hw::headless::postText(text.c_str());
    ui_->run([] {});
    EXPECT_EQ(events(), whole);

    // Each ill-formed byte run gives as many U+FFFD as the cases list, e.g. E2 82 cut short before
    // 'x' is one replacement, while each byte of an overlong or surrogate form is its own; the
    // last case shows U+10FFFF as DBFF DFFF.
    constexpr int R = 0xFFFD;
    const struct {
        const char *what;
        const char *bytes;
        Events units;
    } cases[] = {
        {"overlong NUL", "\xC0\x80x", chars({R, R, 'x'})},
        {"F8 lead byte", "\xF8\x88\x80\x80\x80x", chars({R, R, R, R, R, 'x'})},
        {"FF byte", "a\xFF!", chars({'a', R, '!'})},
        {"overlong three bytes", "\xE0\x80\x80x", chars({R, R, R, 'x'})},
        {"surrogate", "\xED\xA0\x80x", chars({R, R, R, 'x'})},
        {"past U+10FFFF", "\xF4\x90\x80\x80x", chars({R, R, R, R, 'x'})},
        {"lone continuation byte", "\x80x", chars({R, 'x'})},
        {"cut short", "\xE2\x82x", chars({R, 'x'})},
        {"cut short at the end", "x\xF0\x9F\x98", chars({'x', R})},
        {"well-formed", "\xE2\x82\xAC\xF4\x8F\xBF\xBF", chars({0x20AC, 0xDBFF, 0xDFFF})},
    };
    for (const auto &c : cases) {
        hw::headless::postText(c.bytes);
        ui_->run([] {});
        EXPECT_EQ(events(), c.units) << c.what;
    }
}

// Read by the captureless clock lambda the test installs.
double g_now;

TEST_F(Keyboard, DeletionsAndDictation) {
    tov::keyboard::setClock([] { return g_now; });
    g_now = 100.0;
    listenToKeys();
    ASSERT_EQ(tovKeyboardSetInt(TOV_KEYBOARD_CHAR_INPUT, 1), 0);
    // Times after the view was made; deletions under 10 ms apart: the first, then every second.
    const double times[] = {100.5, 100.505, 100.508, 100.509, 100.6};
    for (double t : times) {
        g_now = t;
        ui_->run([] { tov::keyboard::deleteBackward(); });
    }
    EXPECT_EQ(events(), (Events{"char 8", "char 8", "char 8"}));

    // Text right after dictation ended is dropped with error 6 (recorded on the UI thread).
    tov::keyboard::dictationRecordingDidEnd();
    // Only the first text after dictation ended is dropped; the next passes through.
    tov::keyboard::insertText(" ");
    EXPECT_EQ(tovKeyboardGetError(), 6);
    tov::keyboard::insertText("x");
    EXPECT_EQ(events(), (Events{"char 120"}));
    tov::keyboard::dictationRecordingDidEnd();
    // A recognition failure after the end clears that state, so "y" is delivered.
    tov::keyboard::dictationRecognitionFailed();
    tov::keyboard::insertText("y");
    EXPECT_EQ(events(), (Events{"char 121"}));
}

TEST_F(Keyboard, ClearReleasesHeldKeys) {
    listenToKeys();
    press(10);
    tovKeyboardUpdate();
    events();
    // Clear releases held keys with release events for key 10 and its abstract key 204; ClearState
    // below zeroes state without raising any, so only the press lines of key 11 appear.
    tovKeyboardClear(1);
    EXPECT_EQ(events(), (Events{"key 10 0", "key 204 0"}));
    EXPECT_EQ(tovKeyboardGetState(10), 0);
    press(11);
    tovKeyboardUpdate();
    tovKeyboardClearState();
    EXPECT_EQ(tovKeyboardGetState(11), 0);
    EXPECT_EQ(events(), (Events{"key 11 1", "key 207 1"}));
}

TEST_F(Keyboard, BadArgumentsAndTheStoppedModule) {
    EXPECT_EQ(tovKeyboardGetState(214), 0);
    EXPECT_EQ(tovKeyboardGetError(), 1);
    EXPECT_EQ(tovKeyboardGetState(-1), 0);
    EXPECT_EQ(tovKeyboardGetError(), 1);
    // 5 is not a known property: -1 with error 1.
    EXPECT_EQ(tovKeyboardGetInt(5), -1);
    EXPECT_EQ(tovKeyboardGetError(), 1);
    EXPECT_EQ(tovKeyboardGetDisplayName(nullptr, 1, 1), 1);
    EXPECT_EQ(tovKeyboardGetError(), 1);

    // KeyHasKeypad and KeyHasAlphaKeys set the read-only properties; direction keys and rotation
    // read 0 here.
    restart("KeyHasKeypad = 1\nKeyHasAlphaKeys = 0\n");
    EXPECT_EQ(tovKeyboardGetInt(TOV_KEYBOARD_HAS_KEYPAD), 1);
    EXPECT_EQ(tovKeyboardGetInt(TOV_KEYBOARD_HAS_ALPHA_KEYS), 0);
    EXPECT_EQ(tovKeyboardGetInt(TOV_KEYBOARD_HAS_DIRECTION_KEYS), 0);
    EXPECT_EQ(tovKeyboardGetInt(TOV_KEYBOARD_DIRECTION_ROTATION), 0);
    // With KeyCharDisable 0, character input starts on.
    restart("KeyCharDisable = 0\n");
    EXPECT_EQ(tovKeyboardGetInt(TOV_KEYBOARD_CHAR_INPUT), 1);

    stop();
    // A stopped module refuses every call: Update returns 1 and each call sets error 5.
    EXPECT_EQ(tovKeyboardUpdate(), 1);
    using Call = void (*)();
    const Call calls[] = {
        [] { tovKeyboardGetState(1); },  [] { tovKeyboardGetInt(0); }, [] { tovKeyboardAnyKey(); },
        [] { tovKeyboardClearState(); }, [] { tovKeyboardClear(1); },
    };
    for (Call call : calls) {
        call();
        EXPECT_EQ(tovKeyboardGetError(), 5);
    }
    // Restarted so TearDown finds the modules running when it stops them.
    start("");
}

} // namespace
