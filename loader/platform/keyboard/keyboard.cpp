// Keyboard module: key states and their latch, key and character events, the character queue,
// abstract game keys, key names, and the soft keyboard's key-input view on the UI thread.
#include "keyboard/keyboard.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "callbacks/callbacks.h"
#include "config/config.h"
#include "device/device.h"
#include "error/error.h"
#include "host/runloop/runloop.h"
#include "host/window/window.h"
#include "memory/memory.h"
#include "qa/qa.h"
#include "shell/shell.h"
#include "thread/run_on_os.h"
#include "tov/tov_config.h"

// All module state; tovKeyboardInit hands it to tovInitGlobals under kGlobalsSlot before using it.
tovKeyboardGlobals g_tovKeyboardGlobals;

namespace tov::keyboard {
namespace {

// Key names: configuration name (null: none), display name, character (0: none).
struct KeyRow {
    int32_t code;
    const char *configName;
    const char *displayName;
    // The UTF-16 unit a press yields while character input is on; 0 yields none.
    uint16_t character;
};

// Shown for a code that is no digit, letter, family member or table row.
constexpr const char *kUnknownName = "###";

// Codes without a single-character or numbered configuration name; the rest are worked out.
constexpr KeyRow kKeys[] = {
    {1, "Esc", "Esc", 0},
    {2, "Tab", "Tab", 9},
    {3, "Backspace", "Bspc", 8},
    {4, "Enter", "CR", 10},
    {5, "Shift", "Shift", 0},
    {6, "Control", "Ctrl", 0},
    {8, "Space", "Spc", 32},
    {9, "Left", "Left", 0},
    {10, "Up", "Up", 0},
    {11, "Right", "Right", 0},
    {12, "Down", "Down", 0},
    {58, "F10", "F10", 0},
    {69, "NumPadPlus", "NPPlus", 0},
    {70, "NumPadMinus", "NPMin", 0},
    {71, "NumPadEnter", "NUMPCR", 0},
    {72, "RSK", "RSK", 0},
    {73, "LSK", "LSK", 0},
    {74, "LS", "LS", 0},
    {75, "RS", "RS", 0},
    {76, "Hash", "#", '#'},
    {77, "Star", "*", '*'},
    {78, "Ok", "Ok", 0},
    {79, "CLR", "Clr", 0},
    {80, "VolUp", "VolUp", 0},
    {81, "VolDown", "VolDwn", 0},
    {82, "Camera", "Cam", 0},
    {83, "Mic", "Mic", 0},
    {84, "Fn", "Fn", 0},
    {85, "Sym", "Sym", 0},
    {86, "Accept", "Accept", 0},
    {87, "End", "End", 0},
    {88, "HomePage", "HomePage", 0},
    {97, "F11", "F11", 0},
    {98, "F12", "F12", 0},
    {99, "Alt", "Alt", 0},
    {100, nullptr, "R Ctrl", 0},
    {101, nullptr, "R Alt", 0},
    {102, nullptr, "R Shift", 0},
    {103, nullptr, "Backtick", '`'},
    {104, "Comma", "Comma", ','},
    {105, "Period", "Period", '.'},
    {106, nullptr, "Slash", '/'},
    {107, nullptr, "Back Slash", '\\'},
    {108, nullptr, ";", ';'},
    {109, nullptr, "'", '\''},
    {110, nullptr, "L Brkt", '['},
    {111, nullptr, "R Brkt", ']'},
    {112, nullptr, "Equals", '='},
    {113, "Minus", "Minus", '-'},
    {114, nullptr, "Caps Lock", 0},
    {115, nullptr, "NP Period", 0},
    {116, nullptr, "NP Slash", 0},
    {117, nullptr, "Num Lock", 0},
    {118, nullptr, "Insert", 0},
    {119, "Home", "Home", 0},
    {120, nullptr, "Page Up", 0},
    {121, nullptr, "Page Down", 0},
    {122, nullptr, "End", 0},
    {123, nullptr, "Delete", 0},
    {124, nullptr, "Pause", 0},
    {125, "At", "@", '@'},
    {126, "Back", "Back", 0},
    {127, "Menu", "Menu", 0},
    {128, "Search", "Search", 0},
    {131, nullptr, "Print Screen", 0},
    {132, nullptr, "Scroll Lock", 0},
    {211, nullptr, "L Windows", 0},
    {212, nullptr, "R Windows", 0},
    {213, nullptr, "L \\", 0},
};

// Names compared after the one-character names.
bool comparedLast(int32_t code) {
    // Codes 99, 104, 105 and 113 are matched only after the family and single-character checks in
    // tovKeyboardCodeFromKeyMappingName.
    return code == 99 || code == 104 || code == 105 || code == 113;
}

// Numbered families: a prefix, the first code, how many, and the display prefix.
struct Family {
    // Codes run from first to first plus count minus one. Display numbers start at 0 for the
    // family at 59 and at 1 for the others: code 49 shows "F1", 59 "NP0" and 96 "BT8".
    const char *prefix;
    int32_t first;
    int32_t count;
    const char *displayPrefix;
};
constexpr Family kFamilies[] = {
    {"F", 49, 9, "F"},
    {"NumPad", 59, 10, "NP"},
    {"Button", 89, 8, "BT"},
};

// Abstract game keys: configuration key and default key.
struct AbstractKey {
    const char *configKey;
    int32_t defaultKey;
};
// Abstract keys are 200 to 210, eleven, one per kAbstractKeys row at index key minus 200.
constexpr int32_t kFirstAbstract = 200;
constexpr int32_t kLastAbstract = 210;
constexpr AbstractKey kAbstractKeys[] = {
    {"KeyAbsGameA", 14}, {"KeyAbsGameB", 15}, {"KeyAbsGameC", 16}, {"KeyAbsGameD", 17},
    {"KeyAbsUp", 10},    {"KeyAbsDown", 12},  {"KeyAbsLeft", 9},   {"KeyAbsRight", 11},
    {"KeyAbsOk", 78},    {"KeyAbsASK", 72},   {"KeyAbsBSK", 73},
};

// Row n is bit n of capabilityPresent and capabilityValue.
constexpr const char *kCapabilityKeys[] = {"KeyHasKeypad", "KeyHasAlphaKeys", "KeyHasDirnKeys"};

enum : int32_t {
    kErrorBadArgument = 1,
    kErrorNotInitialised = 5,
    kErrorDictation = 6,
};

// Bits of a pending or current state byte: kDown while held; kPressed and kReleased keep an edge
// until tovKeyboardUpdate clears them.
enum : uint8_t {
    kDown = 1,
    kPressed = 2,
    kReleased = 4,
};

// Added to direction codes 9 to 12, modulo 4, when rotation is on; at 0 the keys keep their codes.
constexpr int32_t kDirectionRotation = 0; // property 3 on this platform
constexpr double kQuickDeletion = 0.01;   // seconds
constexpr uint16_t kBackspace = 8;
constexpr uint32_t kReplacement = 0xFFFD; // in place of what is not UTF-8
constexpr auto kRelaxed = std::memory_order_relaxed;

auto &g = g_tovKeyboardGlobals;
// Guards queue, queueHead and queueCount; the key state arrays are atomics and are updated without
// it.
std::mutex g_queueMutex;

bool started() {
    return g.started.load(std::memory_order_acquire) != 0;
}

void setError(int32_t code) {
    tovErrorSet_internal(TOV_DEVICE_ID_KEYBOARD, code, 1);
}

const KeyRow *findRow(int32_t code) {
    for (const KeyRow &row : kKeys)
        if (row.code == code)
            return &row;
    return nullptr;
}

// 13 to 22 give '0' to '9' and 23 to 48 'a' to 'z' (lower case, where displayName uses capitals),
// e.g. 25 gives 'c'; any other code takes the table's character.
uint16_t characterOf(int32_t code) {
    if (code >= 13 && code <= 22)
        return static_cast<uint16_t>('0' + code - 13);
    if (code >= 23 && code <= 48)
        return static_cast<uint16_t>('a' + code - 23);
    const KeyRow *row = findRow(code);
    return row ? row->character : 0;
}

// The display name of a code that is not an abstract key, written into out (at least
// TOV_KEYBOARD_NAME_SIZE bytes).
void displayName(int32_t code, char *out) {
    if (code >= 13 && code <= 22) {
        out[0] = static_cast<char>('0' + code - 13);
        out[1] = '\0';
        return;
    }
    if (code >= 23 && code <= 48) {
        out[0] = static_cast<char>('A' + code - 23);
        out[1] = '\0';
        return;
    }
    for (const Family &family : kFamilies) {
        if (code >= family.first && code < family.first + family.count) {
            // Example: code 91 in the Button family gives 91 - 89 + 1 = 3, shown as "BT3".
            int32_t n = code - family.first + (family.first == 59 ? 0 : 1);
            QaSnprintf(out, TOV_KEYBOARD_NAME_SIZE, "%s%d", family.displayPrefix, n);
            return;
        }
    }
    const KeyRow *row = findRow(code);
    tov::qa::strlcpy(out, row ? row->displayName : kUnknownName, TOV_KEYBOARD_NAME_SIZE);
}

// "<prefix>N" or "<prefix>0N" of a numbered family; the code or 0.
int32_t familyCode(const char *name) {
    for (const Family &family : kFamilies) {
        size_t prefixLength = QaStrlen(family.prefix);
        if (QaStrncmp(name, family.prefix, prefixLength) != 0)
            continue;
        const char *digits = name + prefixLength;
        const int32_t lowest = family.first == 59 ? 0 : 1;
        for (int32_t n = lowest; n < lowest + family.count; ++n) {
            char plain[4], padded[4];
            QaSnprintf(plain, sizeof plain, "%d", n);
            QaSnprintf(padded, sizeof padded, "0%d", n);
            if (QaStrcmp(digits, plain) == 0 || QaStrcmp(digits, padded) == 0)
                return family.first + n - lowest;
        }
    }
    return 0;
}

void raiseKey(int32_t key, int32_t pressed) {
    tovKeyboardKeyEvent record{key, pressed};
    tovCallbacksEnqueue(TOV_DEVICE_ID_KEYBOARD, TOV_KEYBOARD_EVENT_KEY, &record, sizeof record,
                        nullptr, 0, nullptr, nullptr);
}

void raiseChar(uint16_t character) {
    tovKeyboardCharEvent record{character};
    tovCallbacksEnqueue(TOV_DEVICE_ID_KEYBOARD, TOV_KEYBOARD_EVENT_CHAR, &record, sizeof record,
                        nullptr, 0, nullptr, nullptr);
}

// Appends to the ring, dropping the oldest character when it is full.
void append(uint16_t character) {
    // With a full ring the head moves on first, so the new character takes the oldest's slot, e.g.
    // head 3 and a full count put it at (3 + 1 + count - 1) % kQueueSize.
    std::lock_guard<std::mutex> lock(g_queueMutex);
    if (g.queueCount == kQueueSize) {
        g.queueHead = static_cast<uint8_t>((g.queueHead + 1) % kQueueSize);
        --g.queueCount;
    }
    g.queue[(g.queueHead + g.queueCount) % kQueueSize] = character;
    ++g.queueCount;
}

// Clears without sending release events; tovKeyboardClear sends them first when asked.
void clearStates() {
    for (int32_t i = 0; i < kKeyCount; ++i) {
        g.pending[i].store(0, kRelaxed);
        g.current[i].store(0, kRelaxed);
    }
    std::lock_guard<std::mutex> lock(g_queueMutex);
    g.queueHead = 0;
    g.queueCount = 0;
}

// Fills the first empty slot, marked by {0, 0}; with every slot taken the mapping is dropped
// without an error.
void addMapping(int32_t abstractKey, int32_t code) {
    for (MapEntry &entry : g.map) {
        if (entry.abstractKey == 0 && entry.keyCode == 0) {
            entry = {abstractKey, code};
            return;
        }
    }
}

// The base entry of every abstract key comes first, so that further mappings of one key can't
// crowd out another key's own.
void buildMap() {
    for (MapEntry &entry : g.map)
        entry = {0, 0};
    char value[TOV_CONFIG_STRING_SIZE];
    for (int32_t i = 0; i <= kLastAbstract - kFirstAbstract; ++i) {
        const AbstractKey &key = kAbstractKeys[i];
        // A configured name no key has gives code 0, kept as a base entry that matches no key.
        int32_t code = tovConfigGetStringTOV(key.configKey, value) == TOV_RESULT_SUCCESS
                           ? tovKeyboardCodeFromKeyMappingName(value)
                           : key.defaultKey;
        addMapping(kFirstAbstract + i, code);
    }
    for (int32_t i = 0; i <= kLastAbstract - kFirstAbstract; ++i) {
        // Further mappings are read as "KeyAbsGameA2", "KeyAbsGameA3" and so on, stopping at the
        // first number missing, so a gap ends that key's list.
        for (int32_t n = 2;; ++n) {
            char name[64];
            QaSnprintf(name, sizeof name, "%s%d", kAbstractKeys[i].configKey, n);
            if (tovConfigGetStringTOV(name, value) != TOV_RESULT_SUCCESS)
                break;
            addMapping(kFirstAbstract + i, tovKeyboardCodeFromKeyMappingName(value));
        }
    }
}

void setSoftKeyProperties() {
    tovDeviceGlobals &device = g_tovDeviceGlobals;
    // Set only when neither soft-key property is set yet; with KeyAbsASK (209) mapped to 73
    // softKey17 becomes 1 and softKey18 0, any other mapping the reverse. It reads the map, so
    // buildMap must run first.
    if (device.softKey17 != 0 || device.softKey18 != 0)
        return;
    const bool askIsLeft = tovKeyboardGetAbstractGameKeyMapping(209) == 73;
    device.softKey17 = askIsLeft ? 1 : 0;
    device.softKey18 = askIsLeft ? 0 : 1;
}

// ---- The soft keyboard's key-input view (UI thread).

double monotonicSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
// Null uses the monotonic clock; setClock installs another.
std::atomic<Clock> g_clock{nullptr};
double now() {
    Clock clock = g_clock.load(std::memory_order_acquire);
    return clock ? clock() : monotonicSeconds();
}

struct KeyInputView {
    // Time of the view's creation or its previous deleteBackward, in seconds.
    double lastTime;
    // Set while one deletion of a quick burst has been swallowed.
    bool gotQuickBackspaces;
    // Set when dictation recording ends, so the next text is dropped.
    bool ignoreSpareSpaceFromDictation;
};
std::atomic<KeyInputView *> g_responder{nullptr};

// Showing makes a new view, the newest being the only one kept.
void showSoftKeyboard() {
    auto *view = new (std::nothrow) KeyInputView{now(), false, false};
    if (!view)
        return;
    // The replaced view is freed; deleting null on the first show does nothing.
    delete g_responder.exchange(view);
    host::window::startTextInput();
}

void hideSoftKeyboard() {
    KeyInputView *view = g_responder.exchange(nullptr);
    if (!view)
        return;
    // Resigning the responder switches character input off.
    g.charInput.store(0, kRelaxed);
    host::window::stopTextInput();
    delete view;
}

tovWord setCharInputReal(tovWord on, tovWord, tovWord, tovWord, tovWord, tovWord, tovWord, tovWord,
                         tovWord, tovWord, tovWord, tovWord) {
    if (on) {
        showSoftKeyboard();
        // Answers 1 when the view could not be allocated.
        return g_responder.load() ? 0 : 1;
    }
    hideSoftKeyboard();
    return 0;
}

// A redisplay asked for earlier, as the host window's text and keys below, does nothing once the
// loader's teardown has begun, which stops the module only after one under way (see
// tov::device::LifecycleHandler).
void redisplaySoon(void *) {
    // The handler is tested before the redisplay, so a teardown under way turns it into nothing.
    if (device::LifecycleHandler handler; handler)
        tovKeyboardRedisplay();
}

// Where the host window's text and keys go.
class Sink final : public host::window::TextSink {
  public:
    void onText(const char *utf8) noexcept override {
        if (device::LifecycleHandler handler; handler)
            insertText(utf8);
    }
    void onDeleteBackward() noexcept override {
        if (device::LifecycleHandler handler; handler)
            deleteBackward();
    }
    void onKey(int32_t key, bool pressed) noexcept override {
        if (device::LifecycleHandler handler; handler)
            tovKeyboardSetKeyState(key, pressed ? 1 : 0);
    }
};
Sink g_sink;

void shellSetOrientation(int32_t) {
    tovKeyboardSetOrientation();
}

// The hooks are in place before any thread runs.
[[maybe_unused]] const bool kHooksInstalled = (installHooks(), true);

// Whether text may reach the game now: a key-input view exists and dictation has not just ended
// (the spare space dictation leaves is dropped, with error 6).
bool acceptsText() {
    // The dictation flag is one-shot: the text that finds it set is dropped and the flag cleared,
    // so later text goes through.
    KeyInputView *view = g_responder.load();
    if (!view)
        return false;
    if (view->ignoreSpareSpaceFromDictation) {
        view->ignoreSpareSpaceFromDictation = false;
        setError(kErrorDictation);
        return false;
    }
    return true;
}

// One UTF-16 unit of text: a digit is a press and release of its key, which also yields the
// character; any other unit is a character.
void deliverUnit(uint16_t unit) {
    // A digit goes through tovKeyboardSetKeyState as code 13 plus the digit, which raises key
    // events and, with character input on, the digit character from characterOf.
    if (unit >= '0' && unit <= '9') {
        tovKeyboardSetKeyStateNative(unit, 1);
        tovKeyboardSetKeyStateNative(unit, 0);
    } else {
        tovKeyboardAddChar(unit);
    }
}

} // namespace

// Every unit is delivered however long the text is: each is an event of its own. A part that is
// not UTF-8 becomes U+FFFD.
void insertText(const char *utf8) noexcept {
    if (!utf8 || !*utf8 || !acceptsText())
        return;
    for (size_t left = std::strlen(utf8), length = 0; left > 0; utf8 += length, left -= length) {
        uint32_t c;
        if (!tov::qa::utf8Next(utf8, left, &c, &length))
            c = kReplacement;
        // Example: U+1F600 less 0x10000 is 0xF600, giving the units 0xD800 + 0x3D = 0xD83D and
        // 0xDC00 + 0x200 = 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            deliverUnit(static_cast<uint16_t>(0xD800 + (c >> 10)));
            deliverUnit(static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            deliverUnit(static_cast<uint16_t>(c));
        }
    }
}

void insertText16(const uint16_t *units, size_t count) noexcept {
    if (count == 0 || !acceptsText())
        return;
    // Stops at count or at the first zero unit, whichever comes first.
    for (size_t i = 0; i < count && units[i] != 0; ++i)
        deliverUnit(units[i]);
}

// Of a burst of deletions less than 10 ms apart, the first goes through and then every second.
void deleteBackward() noexcept {
    KeyInputView *view = g_responder.load();
    if (!view)
        return;
    double t = now();
    double elapsed = t - view->lastTime;
    // Example: deletions at 1.000, 1.005, 1.008 and 1.020 s: the first is sent, the second
    // swallowed (5 ms, flag set), the third sent (3 ms, flag clear), the fourth sent (12 ms).
    if (!(elapsed < kQuickDeletion)) {
        tovKeyboardAddChar(kBackspace);
        view->gotQuickBackspaces = false;
    } else if (!view->gotQuickBackspaces) {
        view->gotQuickBackspaces = true;
    } else {
        tovKeyboardAddChar(kBackspace);
        view->gotQuickBackspaces = false;
    }
    view->lastTime = t;
}

void dictationRecordingDidEnd() noexcept {
    if (KeyInputView *view = g_responder.load())
        view->ignoreSpareSpaceFromDictation = true;
}

void dictationRecognitionFailed() noexcept {
    // Recognition that failed leaves no spare space to drop, so text is accepted again.
    if (KeyInputView *view = g_responder.load())
        view->ignoreSpareSpaceFromDictation = false;
}

bool softKeyboardShown() noexcept {
    return g_responder.load() != nullptr;
}

void setClock(Clock clock) noexcept {
    g_clock.store(clock, std::memory_order_release);
}

void installHooks() noexcept {
    shell::Hooks &hooks = shell::hooks();
    // The hooks and the text sink are set before any thread runs.
    hooks.keyboardSetOrientation = shellSetOrientation;
    hooks.keyboardRedisplay = tovKeyboardRedisplay;
    host::window::setTextSink(&g_sink);
}

} // namespace tov::keyboard

using namespace tov::keyboard;

namespace {

// The device's yield and handshakes reach this module through its hooks, set before any thread
// runs.
[[maybe_unused]] const bool kDeviceHooksInstalled = [] {
    tov::device::Hooks &hooks = tov::device::hooks();
    // Lets the device clear keys and read abstract mappings without calling this module directly.
    hooks.keyboardClear = tovKeyboardClear;
    hooks.keyboardGameKeyMapping = tovKeyboardGetAbstractGameKeyMapping;
    return true;
}();

} // namespace

extern "C" int32_t tovKeyboardInit() noexcept {
    tovInitGlobals(kGlobalsSlot, &g, sizeof g);
    clearStates();
    g.capabilityPresent = g.capabilityValue = 0;
    // tovConfigGet is asked with 1 as its second argument; a nonzero answer leaves character input
    // off.
    g.charInput.store(tovConfigGet("KeyCharDisable", 1) != 0 ? 0 : 1, kRelaxed);
    g.rotateDirectionKeys = tovConfigGetBool("KeyDpadRotWithSur", 0);
    buildMap();
    setSoftKeyProperties();
    // A key missing from the configuration leaves both bits clear; one present with 0 sets only
    // its present bit.
    for (uint32_t bit = 0; bit < 3; ++bit) {
        int32_t value;
        if (tovConfigGetIntTOV(kCapabilityKeys[bit], &value) != TOV_RESULT_SUCCESS)
            continue;
        g.capabilityPresent |= 1u << bit;
        if (value != 0)
            g.capabilityValue |= 1u << bit;
    }
    // Published last with release, so a reader that sees 1 sees the map and the states set above.
    g.started.store(1, std::memory_order_release);
    return 0;
}

extern "C" void tovKeyboardTerminate() noexcept {
    // Cleared first, so setters that check started stop before the state is cleared below.
    g.started.store(0, std::memory_order_release);
    clearStates();
    for (MapEntry &entry : g.map)
        entry = {0, 0};
    tovFreeGlobals(kGlobalsSlot, &g, sizeof g);
}

// Writes pending, which tovKeyboardUpdate latches into current. A release of a key not down, or a
// press of a key already down, returns with no key event; the compare-exchange loops recheck after
// a concurrent change.
extern "C" void tovKeyboardSetKeyState(int32_t key, int32_t pressed) noexcept {
    if (!started() || key < 1 || key >= kKeyCount)
        return;
    if (g.rotateDirectionKeys && key >= 9 && key <= 12 && kDirectionRotation != 0)
        key = ((key - 9 + kDirectionRotation) % 4) + 9;
    std::atomic<uint8_t> &state = g.pending[key];
    uint8_t old = state.load(kRelaxed);
    if (!pressed) {
        do {
            if (!(old & kDown))
                return;
        } while (!state.compare_exchange_weak(old, static_cast<uint8_t>((old & ~kDown) | kReleased),
                                              kRelaxed));
    } else {
        // The character is raised before the down check, so a press of a held key still yields it.
        if (uint16_t character = characterOf(key); character && g.charInput.load(kRelaxed)) {
            raiseChar(character);
            append(character);
        }
        do {
            if (old & kDown)
                return;
        } while (!state.compare_exchange_weak(old, static_cast<uint8_t>(old | kDown | kPressed),
                                              kRelaxed));
    }
    raiseKey(key, pressed);
    // Each map entry with this code raises its abstract key too, so one key may raise several
    // abstract keys.
    for (const MapEntry &entry : g.map)
        if (entry.keyCode == key && entry.abstractKey != 0)
            raiseKey(entry.abstractKey, pressed);
}

extern "C" int32_t tovKeyboardNativeKeyTotovKey(int32_t native) noexcept {
    // Only ASCII digits map, '0' to 13 up to '9' to 22; any other native code gives 0.
    return native >= '0' && native <= '9' ? 13 + native - '0' : 0;
}

extern "C" int32_t tovKeyboardSetKeyStateNative(int32_t native, int32_t pressed) noexcept {
    int32_t key = tovKeyboardNativeKeyTotovKey(native);
    if (key == 0)
        return 0;
    tovKeyboardSetKeyState(key, pressed);
    return 1;
}

extern "C" void tovKeyboardAddChar(uint16_t character) noexcept {
    // TOV_KEYBOARD_NO_CHAR is never queued, so tovKeyboardGetChar's empty answer is never a queued
    // character.
    if (character == TOV_KEYBOARD_NO_CHAR || !g.charInput.load(kRelaxed))
        return;
    raiseChar(character);
    append(character);
}

extern "C" void tovKeyboardClear(int32_t sendReleases) noexcept {
    if (!started()) {
        setError(kErrorNotInitialised);
        return;
    }
    // Releases go through tovKeyboardSetKeyState for keys whose latched state is down, then every
    // state and the queue are cleared.
    if (sendReleases)
        for (int32_t key = 1; key < kFirstAbstract; ++key)
            if (g.current[key].load(kRelaxed) & kDown)
                tovKeyboardSetKeyState(key, 0);
    clearStates();
}

extern "C" int32_t tovKeyboardGetAbstractGameKeyMapping(int32_t abstractKey) noexcept {
    // The first entry wins, which is the base entry buildMap puts first; abstract key 0 or an
    // unmapped key gives 0.
    for (const MapEntry &entry : g.map)
        if (entry.abstractKey == abstractKey && abstractKey != 0)
            return entry.keyCode;
    return 0;
}

extern "C" void tovKeyboardSetOrientation() noexcept {
    // Acts only while the soft keyboard is up: hiding turns character input off, so it is set back
    // on, and the redisplay after kRedisplayDelayMs shows a new view.
    if (!g_responder.load())
        return;
    hideSoftKeyboard();
    g.charInput.store(1, kRelaxed);
    tov::host::runloop::postDelayed(kRedisplayDelayMs, redisplaySoon, nullptr);
}

extern "C" void tovKeyboardRedisplay() noexcept {
    if (g.charInput.load(kRelaxed) && !g_responder.load())
        showSoftKeyboard();
}

extern "C" int32_t tovKeyboardCodeFromKeyMappingName(const char *name) noexcept {
    if (!name)
        return 0;
    // Order: table names longer than one character (except those compared last), then families,
    // then single characters, then the names compared last, e.g. "F10" gives 58 from the table,
    // "a" and "A" give 23, "Comma" gives 104.
    for (const KeyRow &row : kKeys)
        if (row.configName && !comparedLast(row.code) && QaStrlen(row.configName) > 1 &&
            QaStrcmp(row.configName, name) == 0)
            return row.code;
    if (int32_t code = familyCode(name))
        return code;
    if (name[0] && !name[1]) {
        char c = name[0];
        if (c >= '0' && c <= '9')
            return 13 + c - '0';
        if (c >= 'A' && c <= 'Z')
            return 23 + c - 'A';
        if (c >= 'a' && c <= 'z')
            return 23 + c - 'a';
    }
    for (const KeyRow &row : kKeys)
        if (comparedLast(row.code) && QaStrcmp(row.configName, name) == 0)
            return row.code;
    return 0;
}

// ---- Exports.

extern "C" int32_t tovKeyboardGetInt(int32_t property) noexcept {
    if (!started()) {
        setError(kErrorNotInitialised);
        return 0;
    }
    switch (property) {
    case TOV_KEYBOARD_HAS_KEYPAD:
    case TOV_KEYBOARD_HAS_ALPHA_KEYS:
    case TOV_KEYBOARD_HAS_DIRECTION_KEYS: {
        uint32_t bit = 1u << property;
        // A capability reads 1 only when the configuration had its key and a nonzero value.
        return (g.capabilityPresent & bit) && (g.capabilityValue & bit) ? 1 : 0;
    }
    case TOV_KEYBOARD_DIRECTION_ROTATION:
        return kDirectionRotation;
    case TOV_KEYBOARD_CHAR_INPUT:
        return g.charInput.load(kRelaxed);
    default:
        setError(kErrorBadArgument);
        return -1;
    }
}

extern "C" tovResult tovKeyboardSetInt(int32_t property, int32_t value) noexcept {
    if (property != TOV_KEYBOARD_CHAR_INPUT || (value != 0 && value != 1)) {
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
    // Nothing runs on the UI thread when the value is unchanged; otherwise the flag is stored
    // first and the soft keyboard shown or hidden to match, the answer being 1 if no view could be
    // made.
    if (g.charInput.load(kRelaxed) == value)
        return TOV_RESULT_SUCCESS;
    g.charInput.store(static_cast<uint8_t>(value), kRelaxed);
    return static_cast<tovResult>(tovThreadRunOnOS(reinterpret_cast<void *>(setCharInputReal), 1,
                                                   static_cast<tovWord>(value)));
}

extern "C" int32_t tovKeyboardGetState(int32_t key) noexcept {
    if (!started()) {
        setError(kErrorNotInitialised);
        return 0;
    }
    // The unsigned comparison rejects negative keys too.
    if (static_cast<uint32_t>(key) >= static_cast<uint32_t>(kKeyCount)) {
        setError(kErrorBadArgument);
        return 0;
    }
    // An abstract key's state is the OR of the latched states of its mapped keys, so it is down
    // while any of them is.
    if (key >= kFirstAbstract && key <= kLastAbstract) {
        int32_t state = 0;
        for (const MapEntry &entry : g.map)
            if (entry.abstractKey == key && entry.keyCode > 0 && entry.keyCode < kKeyCount)
                state |= g.current[entry.keyCode].load(kRelaxed);
        return state;
    }
    return g.current[key].load(kRelaxed);
}

extern "C" int32_t tovKeyboardAnyKey() noexcept {
    if (!started()) {
        setError(kErrorNotInitialised);
        return 0;
    }
    // The lowest code with a pressed edge; 0 when none.
    for (int32_t key = 0; key < kFirstAbstract; ++key)
        if (g.current[key].load(kRelaxed) & kPressed)
            return key;
    return 0;
}

extern "C" uint16_t tovKeyboardGetChar() noexcept {
    std::lock_guard<std::mutex> lock(g_queueMutex);
    if (g.queueCount == 0)
        return TOV_KEYBOARD_NO_CHAR;
    uint16_t character = g.queue[g.queueHead];
    g.queueHead = static_cast<uint8_t>((g.queueHead + 1) % kQueueSize);
    --g.queueCount;
    return character;
}

extern "C" int32_t tovKeyboardGetDisplayName(char *buffer, int32_t key,
                                             int32_t terminate) noexcept {
    if (!buffer) {
        setError(kErrorBadArgument);
        return 1;
    }
    char name[TOV_KEYBOARD_NAME_SIZE];
    if (key >= kFirstAbstract && key <= kLastAbstract) {
        int32_t code = tovKeyboardGetAbstractGameKeyMapping(key);
        if (code == 0)
            return 1;
        displayName(code, name);
    } else {
        displayName(key, name);
    }
    // Copied without its NUL unless terminate is set; the answer is 1 for a null buffer or an
    // unmapped abstract key and 0 otherwise.
    size_t length = QaStrlen(name);
    QaMemcpy(buffer, name, length);
    if (terminate)
        buffer[length] = '\0';
    return 0;
}

extern "C" void tovKeyboardClearState() noexcept {
    if (!started()) {
        setError(kErrorNotInitialised);
        return;
    }
    clearStates();
}

extern "C" int32_t tovKeyboardUpdate() noexcept {
    if (!started())
        return 1;
    // Nothing to renew per frame on this system before the latch.
    constexpr uint8_t kKeep = static_cast<uint8_t>(~(kPressed | kReleased));
    // fetch_and answers the old byte: current takes pending's whole state while pending keeps only
    // kDown, so each pressed or released edge is seen in exactly one update.
    for (int32_t key = 0; key < kKeyCount; ++key)
        g.current[key].store(g.pending[key].fetch_and(kKeep, kRelaxed), kRelaxed);
    return 0;
}
