// The mail composer stand-in: a journal of composed mails and scripted results, delivered from
// the UI run loop as a composer's delegate would be called.
#include "host/mail/mail.h"

#include <mutex>
#include <new>

#include "host/installed/installed.h"
#include "host/runloop/runloop.h"
#include "host/standin/standin.h"

namespace tov::host::mail {

namespace {

// Keeps one process-wide State behind a mutex, shared by the Fake composer and the fake:: test
// controls. present() copies the draft into an owned Mail and journals it. It then either leaves
// the composer open when holdNext was set, or takes the next scripted Result and posts close()
// with a heap Closing, so finished runs from the run loop after present has returned. Because
// canSend starts false and reset() restores false, present refuses until setCanSendMail(true).
struct State {
    std::mutex mutex;
    bool canSend = false;
    standin::Script<Result> script{Result::Cancelled};
    bool hold = false;
    std::vector<fake::Mail> journal;
};

State &state() {
    static State s;
    return s;
}

std::string text(const char *value) {
    return value ? value : "";
}

// Null arrays and null entries are skipped: {"a", nullptr, "b"} with count 3 gives {"a", "b"}.
std::vector<std::string> list(const char *const *addresses, size_t count) {
    std::vector<std::string> result;
    for (size_t i = 0; addresses && i < count; ++i)
        if (addresses[i])
            result.emplace_back(addresses[i]);
    return result;
}

struct Closing {
    Finished finished;
    void *context;
    Result result;
};

// Calls finished with the scripted result, then frees the Closing that present allocated.
void close(void *context) {
    auto *closing = static_cast<Closing *>(context);
    closing->finished(closing->context, closing->result);
    delete closing;
}

class Fake final : public Composer {
  public:
    bool canSendMail() noexcept override {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.canSend;
    }
    bool present(const Draft &draft, Finished finished, void *context) noexcept override {
        State &s = state();
        // The draft is read only during this call, so every text and byte is copied into owned
        // strings.
        fake::Mail mail{text(draft.subject),
                        list(draft.to, draft.toCount),
                        list(draft.cc, draft.ccCount),
                        list(draft.bcc, draft.bccCount),
                        text(draft.body),
                        draft.bodyIsHtml,
                        {}};
        for (size_t i = 0; draft.attachments && i < draft.attachmentCount; ++i) {
            const Attachment &a = draft.attachments[i];
            mail.attachments.push_back(
                {text(a.mimeType), text(a.fileName),
                 a.data ? std::string(static_cast<const char *>(a.data), a.size) : std::string()});
        }
        std::lock_guard<std::mutex> lock(s.mutex);
        // Refused with no callback or when sending is off; nothing is journaled then.
        if (!s.canSend || !finished)
            return false;
        s.journal.push_back(std::move(mail));
        // The hold is used up by one composer, which never calls finished.
        if (s.hold) {
            s.hold = false;
            return true;
        }
        Result result = s.script.next();
        auto *closing = new (std::nothrow) Closing{finished, context, result};
        // On a failed allocation or post the mail leaves the journal again, so the journal lists
        // only shown composers; deleting a null Closing does nothing.
        if (!closing || !runloop::post(close, closing)) {
            delete closing;
            s.journal.pop_back();
            return false;
        }
        return true;
    }
};

Installed<Composer> g_composer;

} // namespace

Composer &composer() noexcept {
    static Fake stand_in;
    // The local Fake serves until setComposer installs another.
    return g_composer.get([]() -> Composer & { return stand_in; });
}

void setComposer(Composer *composer) noexcept {
    g_composer.set(composer);
}

namespace fake {

void setCanSendMail(bool can) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.canSend = can;
}

void scriptResults(const Result *results, int32_t count) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script.load(results, count);
}

void setDefaultResult(Result result) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script.setDefault(result);
}

void holdNext() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hold = true;
}

std::vector<Mail> journal() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.journal;
}

void reset() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.canSend = false;
    s.script.reset();
    s.hold = false;
    s.journal.clear();
}

} // namespace fake

} // namespace tov::host::mail
