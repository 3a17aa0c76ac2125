// Text-entry dialogs from the host: a title, a text field with a default text, Cancel and OK.
// The dialog reports on the UI thread what the user does: the buttons, the return key and the
// soft keyboard coming and going. The headless back end answers from a script.
#pragma once

#include <cstdint>

namespace tov::host::textentry {

// Keyboard kinds of the text field.
enum class Keyboard : uint8_t { Default, Email, Url, NumberPad };

struct Request {
    const char *title;
    const char *defaultText;
    bool secure;
    Keyboard keyboard;
    bool inlineField; // a dialog with its own text field; otherwise a field placed on the dialog
};

// Receives what the user does, on the UI thread. text: the field's UTF-8 text, or null when the
// field has none.
class Listener {
  public:
    virtual void onButton(int32_t index, const char *text) noexcept = 0; // 0 Cancel, 1 OK
    virtual void onReturnKey(const char *text) noexcept = 0;
    virtual void onKeyboardShown() noexcept = 0;
    virtual void onKeyboardHidden() noexcept = 0;

  protected:
    ~Listener() = default;
};

class Service {
  public:
    // Shows the dialog without waiting for it (UI thread); the answer reaches the listener.
    virtual void show(const Request &request, Listener &listener) noexcept = 0;

  protected:
    ~Service() = default;
};

Service &service() noexcept; // the headless one until another is installed
void setService(Service *service) noexcept;

namespace headless {

// One scripted answer: a button (0 Cancel, 1 OK), the return key (the keyboard shows, and hides
// as the dialog goes) or none (the dialog stays up); the field's text (null: none), and whether
// the soft keyboard shows while the dialog is up (it hides after the answer, or before it with
// keyboardHiddenFirst).
struct Answer {
    enum Kind : uint8_t { Button, ReturnKey, None } kind;
    int32_t button;
    const char *text; // copied when scripted
    bool keyboard;
    bool keyboardHiddenFirst;
};
// Answers for the next dialogs, in order (at most 8). Once used up, each dialog is cancelled.
void script(const Answer *answers, int32_t count) noexcept;
// The last request shown, kept for tests (texts copied), and the number shown.
struct Shown {
    char title[256];
    char defaultText[512];
    bool secure;
    Keyboard keyboard;
    bool inlineField;
};
const Shown &lastShown() noexcept;
int32_t shownCount() noexcept;
void reset() noexcept;

} // namespace headless

} // namespace tov::host::textentry
