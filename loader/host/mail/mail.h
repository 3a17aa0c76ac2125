// Composing a mail for the user to send: the composer is shown on the UI thread and reports how
// it was closed later, also on the UI thread. This host has no mail client, so the composer is a
// local stand-in that keeps a journal of the mails it was given and closes with scripted
// results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tov::host::mail {

// How the composer was closed.
enum class Result : int32_t { Cancelled = 0, Saved = 1, Sent = 2, Failed = 3 };

struct Attachment {
    const void *data;
    size_t size;
    const char *mimeType;
    const char *fileName;
};

// A mail to compose; lists of null texts are skipped. Read during present() only.
struct Draft {
    const char *subject;
    const char *const *to;
    size_t toCount;
    const char *const *cc;
    size_t ccCount;
    const char *const *bcc;
    size_t bccCount;
    const char *body;
    bool bodyIsHtml;
    const Attachment *attachments;
    size_t attachmentCount;
};

using Finished = void (*)(void *context, Result result);

class Composer {
  public:
    // Whether mail can be sent from this device.
    virtual bool canSendMail() noexcept = 0;
    // Shows the composer with draft (UI thread). finished(context, result) runs on the UI
    // thread once it closes, after present has returned. False when it cannot be shown; then
    // finished is never called.
    virtual bool present(const Draft &draft, Finished finished, void *context) noexcept = 0;

  protected:
    ~Composer() = default;
};

// The composer in use: the stand-in until another is installed.
Composer &composer() noexcept;
void setComposer(Composer *composer) noexcept;

namespace fake {

// One mail handed to the stand-in.
struct Mail {
    std::string subject;
    std::vector<std::string> to, cc, bcc;
    std::string body;
    bool bodyIsHtml;
    struct File {
        std::string mimeType, fileName, bytes;
    };
    std::vector<File> attachments;
};

// Whether the stand-in says mail can be sent (false unless changed: no mail account here).
void setCanSendMail(bool can) noexcept;
// How the next composers close, in order (at most 16 kept), then the default: Cancelled unless
// changed. holdNext keeps the next composer open for good (a user who never answers).
void scriptResults(const Result *results, int32_t count) noexcept;
void setDefaultResult(Result result) noexcept;
void holdNext() noexcept;
// The mails composed since the last reset.
std::vector<Mail> journal() noexcept;
void reset() noexcept;

} // namespace fake

} // namespace tov::host::mail
