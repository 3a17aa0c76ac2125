// Headless text entry: each request is recorded and answered from a script, then with the
// configured answer.
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "host/runloop/runloop.h"
#include "host/standin/standin.h"
#include "host/textentry/textentry.h"

namespace tov::host::textentry {

namespace {

// The most answers a script keeps; scriptAnswers drops any beyond these.
constexpr int32_t kScriptLength = 16;

// An answer's text; none: a cancel.
using Text = std::optional<std::string>;

// What the service and the headless functions share, guarded by one mutex; the script's default
// starts as a cancel.
struct State {
    std::mutex mutex;
    standin::Script<Text, kScriptLength> script{std::nullopt};
    int32_t requests = 0;
    headless::ShownRequest last{};
};

// Built on first use by either the service or a headless function.
State &state() {
    static State s;
    return s;
}

// Carries one answer from show to the run loop, with its text copied so that later script changes
// do not alter it.
struct Answering {
    Answered answered;
    void *context;
    Text text;
};

// Runs on the run loop; the text pointer lives only for the answered call, and the carrier is
// freed right after.
void answer(void *context) {
    auto *answering = static_cast<Answering *>(context);
    answering->answered(answering->context,
                        answering->text ? answering->text->c_str() : nullptr);
    delete answering;
}

class Headless final : public Service {
  public:
    bool show(const Request &request, Answered answered, void *context) noexcept override {
        if (!answered)
            return false;
        // Allocated before the lock, so running out of memory neither counts the request nor uses
        // up a scripted answer.
        auto *answering = new (std::nothrow) Answering{answered, context, std::nullopt};
        if (!answering)
            return false;
        State &s = state();
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            // Prompts and default texts longer than the fixed buffers are cut, at 255 and 511
            // bytes.
            std::snprintf(s.last.prompt, sizeof s.last.prompt, "%s",
                          request.prompt ? request.prompt : "");
            std::snprintf(s.last.defaultText, sizeof s.last.defaultText, "%s",
                          request.defaultText ? request.defaultText : "");
            s.last.flags = request.flags;
            ++s.requests;
            answering->text = s.script.next();
        }
        // Posting makes answered run after show has returned; if posting fails, the request stays
        // counted and its scripted answer is spent.
        if (!runloop::post(answer, answering)) {
            delete answering;
            return false;
        }
        return true;
    }
    // Its answer is already on its way; the asker drops it.
    void dismiss() noexcept override {}
};

} // namespace

Service &headlessService() noexcept {
    static Headless service;
    return service;
}

namespace headless {

// Copies each text into the script, so the caller's strings need not outlive the call; loading
// also restarts the script from its first answer.
void scriptAnswers(const Answer *answers, int32_t count) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<Text> texts;
    for (int32_t i = 0; i < count && i < kScriptLength; ++i)
        texts.push_back(answers[i].text ? Text(answers[i].text) : std::nullopt);
    s.script.load(texts.data(), static_cast<int32_t>(texts.size()));
}

void setDefaultAnswer(const char *text) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script.setDefault(text ? Text(text) : std::nullopt);
}

int32_t requestCount() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.requests;
}

ShownRequest lastRequest() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.last;
}

// Also puts the default back to a cancel.
void reset() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script.reset();
    s.requests = 0;
    s.last = ShownRequest{};
}

} // namespace headless

} // namespace tov::host::textentry
