// A modal dialog asking the user for one line of text. It is shown on the UI thread and answers
// later, also on the UI thread. With a display, the desktop's own entry dialog (zenity or
// kdialog, run as a program of its own) asks the player; the headless back end records each
// request and answers from a script, then with the configured answer, by default a cancel, so
// that a run without a user goes on.
#pragma once

#include <cstdint>
#include <memory>

#include "host/dialog/dialog.h"

namespace tov::host::textentry {

// Keyboard hints of a request: secure entry, then the first of e-mail, URL and number pad.
enum : int32_t { kSecure = 1, kEmailKeyboard = 2, kUrlKeyboard = 4, kNumberPad = 8 };

struct Request {
    const char *prompt;
    const char *defaultText;
    int32_t flags;
};

// text is the entered text (read during the call only), or null when the user cancelled.
using Answered = void (*)(void *context, const char *text);

class Service {
  public:
    virtual ~Service() = default;
    // Shows the dialog (UI thread); answered runs on the UI thread after show has returned.
    // False when it cannot be shown, also while another dialog of this service is open; then
    // answered is never called.
    virtual bool show(const Request &request, Answered answered, void *context) noexcept = 0;
    // Closes the open dialog without an answer: its answered is never called. UI thread.
    virtual void dismiss() noexcept = 0;
};

Service &service() noexcept;
void setService(Service *service) noexcept;
// Installs the service that matches the host back end chosen at start: with a display, the
// desktop's entry dialog when one is installed; otherwise the headless one, whose answer once
// its script is used up is the environment variable TOV_TEXT_ENTRY_ANSWER when set. With a
// display but no entry dialog, the first request says in one line on standard error that none
// was found and what every request is answered with.
void choose(BackEnd backEnd) noexcept;
// The desktop's entry dialog, found in the directories of searchPath (a PATH-style list):
// zenity, else kdialog. Null when neither is there.
std::unique_ptr<Service> newDesktopService(const char *searchPath);

namespace headless {

// A scripted answer: the text entered, or a cancel.
struct Answer {
    const char *text; // null: cancelled
};
// Answers for the next requests, in order (at most 16 kept, texts copied); then the default.
void scriptAnswers(const Answer *answers, int32_t count) noexcept;
// The answer once the script is used up (copied; null: a cancel, as after reset).
void setDefaultAnswer(const char *text) noexcept;
// The last request as it was shown (empty texts when none) and the number of requests.
struct ShownRequest {
    char prompt[256];
    char defaultText[512];
    int32_t flags;
};
int32_t requestCount() noexcept;
ShownRequest lastRequest() noexcept;
void reset() noexcept;

} // namespace headless

} // namespace tov::host::textentry
