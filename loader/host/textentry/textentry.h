// A modal dialog asking the user for one line of text. It is shown on the UI thread and answers
// later, also on the UI thread. The headless back end records each request and answers from a
// script; by default it cancels, so that a run without a user goes on.
#pragma once

#include <cstdint>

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
    // Shows the dialog (UI thread); answered runs on the UI thread after show has returned.
    // False when it cannot be shown; then answered is never called.
    virtual bool show(const Request &request, Answered answered, void *context) noexcept = 0;

  protected:
    ~Service() = default;
};

Service &service() noexcept;
void setService(Service *service) noexcept;

namespace headless {

// A scripted answer: the text entered, or a cancel.
struct Answer {
    const char *text; // null: cancelled
};
// Answers for the next requests, in order (at most 16 kept, texts copied); then cancels.
void scriptAnswers(const Answer *answers, int32_t count) noexcept;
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
