// The text-entry dialog raised from the loader thread: the loader thread asks the UI thread to
// show it and yields until the dialog has finished; the UI thread follows the buttons, the
// return key and the soft keyboard, which may hide before or after the button.
#include <atomic>
#include <mutex>

#include "device/device.h"
#include "host/textentry/textentry.h"
#include "qa/qa.h"
#include "shell/shell.h"
#include "thread/run_on_os.h"

namespace {

constexpr size_t kTextSize = 512;
constexpr int32_t kDialogPollMs = 100;
constexpr int32_t kKeyboardSettleMs = 500;

enum : int32_t { kIdle = 0, kWaiting = 1, kAccepted = 2, kCancelled = 3 };
enum : int32_t { kNoNotice = 0, kShown = 1, kHidden = 2, kHiddenAfterButton = 3 };
enum : int32_t { kFlagSecure = 1, kFlagEmail = 2, kFlagUrl = 4, kFlagNumberPad = 8 };

// The finished mark is published under the dialog mutex; the states it covers are written
// before it on the UI thread and read after it on the loader thread.
std::mutex g_dialogMutex;
bool g_dialogFinished = true;
std::atomic<int32_t> g_textState{kIdle};
std::atomic<int32_t> g_keyboardState{kNoNotice};
bool m_IsTextInput = false; // UI thread
char g_text[kTextSize];

bool dialogFinished() {
    std::lock_guard<std::mutex> lock(g_dialogMutex);
    return g_dialogFinished;
}

void setDialogFinished(bool finished) {
    std::lock_guard<std::mutex> lock(g_dialogMutex);
    g_dialogFinished = finished;
}

// Copies at most 511 bytes of text, never splitting a UTF-8 character.
void keepText(const char *text) {
    size_t length = QaStrlen(text);
    if (length > kTextSize - 1) {
        length = kTextSize - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    QaMemcpy(g_text, text, length);
    g_text[length] = '\0';
}

void unlockDialogIfFinished(int32_t arg) {
    if (m_IsTextInput) {
        if (g_keyboardState.load() == kShown || g_textState.load() == kWaiting)
            return;
        if (g_keyboardState.load() == kHidden && arg == 1)
            g_keyboardState.store(kHiddenAfterButton);
    }
    setDialogFinished(true);
}

class DialogDelegate final : public tov::host::textentry::Listener {
  public:
    void onButton(int32_t index, const char *text) noexcept override {
        if (!m_IsTextInput)
            return;
        if (text) {
            keepText(text);
            g_textState.store(index == 1 ? kAccepted : kCancelled);
        } else {
            g_textState.store(kCancelled);
        }
        unlockDialogIfFinished(1);
    }
    void onReturnKey(const char *text) noexcept override {
        if (!m_IsTextInput)
            return;
        if (text) {
            keepText(text);
            g_textState.store(kAccepted);
            unlockDialogIfFinished(1);
        } else {
            g_textState.store(kCancelled);
        }
    }
    void onKeyboardShown() noexcept override { g_keyboardState.store(kShown); }
    void onKeyboardHidden() noexcept override {
        g_keyboardState.store(kHidden);
        unlockDialogIfFinished(0);
    }
};
DialogDelegate g_dialogDelegate;

tovWord showTextEntry(tovWord prompt, tovWord defaultText, tovWord flagsWord) {
    auto flags = static_cast<int32_t>(flagsWord);
    using tov::host::textentry::Keyboard;
    m_IsTextInput = true;
    tov::host::textentry::Request request;
    request.title = reinterpret_cast<const char *>(prompt);
    request.defaultText = reinterpret_cast<const char *>(defaultText);
    request.secure = (flags & kFlagSecure) != 0;
    request.keyboard = (flags & kFlagEmail)       ? Keyboard::Email
                       : (flags & kFlagUrl)       ? Keyboard::Url
                       : (flags & kFlagNumberPad) ? Keyboard::NumberPad
                                                  : Keyboard::Default;
    // Systems from major version 5 on have dialogs with a text field of their own.
    request.inlineField = tov::shell::osVersionMajor() >= 5;
    tov::host::textentry::service().show(request, g_dialogDelegate);
    return 0;
}

} // namespace

namespace tov::shell {

void releaseDialogs() noexcept {
    setDialogFinished(true);
}

} // namespace tov::shell

extern "C" const char *tovOSReadStringUTF8_platform(const char *prompt, const char *defaultText,
                                                    int32_t flags) noexcept {
    g_textState.store(kWaiting);
    g_keyboardState.store(kNoNotice);
    // The previous entry (perhaps a secret) does not outlive the next request.
    QaMemset(g_text, 0, sizeof g_text);
    setDialogFinished(false);
    if (g_tovDeviceGlobals.terminating.load())
        setDialogFinished(true); // nobody can answer any more
    else {
        const tovWord arguments[3] = {reinterpret_cast<tovWord>(prompt ? prompt : ""),
                                      reinterpret_cast<tovWord>(defaultText ? defaultText : ""),
                                      static_cast<tovWord>(flags)};
        tovThreadRunOnOSVA(reinterpret_cast<void *>(showTextEntry), 0, 3, arguments);
    }
    while (!dialogFinished())
        tovDeviceYield(kDialogPollMs);
    if (g_keyboardState.load() == kHiddenAfterButton)
        tovDeviceYield(kKeyboardSettleMs);
    const int32_t state = g_textState.exchange(kIdle);
    // Only an accepted entry is an answer: a dialog ended by termination returns nothing.
    return state == kAccepted ? g_text : nullptr;
}
