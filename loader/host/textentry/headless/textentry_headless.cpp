// Headless text entry: each request is recorded and answered from a script, then with the
// configured answer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "host/runloop/runloop.h"
#include "host/textentry/textentry.h"

namespace tov::host::textentry {

namespace {

constexpr int32_t kScriptLength = 16;

struct State {
    std::mutex mutex;
    char *script[kScriptLength] = {}; // null: cancel
    int32_t scriptCount = 0;
    int32_t scriptNext = 0;
    char *defaultAnswer = nullptr; // null: cancel
    int32_t requests = 0;
    headless::ShownRequest last{};
};

State &state() {
    static State s;
    return s;
}

void dropScript(State &s) {
    for (int32_t i = 0; i < s.scriptCount; ++i)
        std::free(s.script[i]);
    s.scriptCount = s.scriptNext = 0;
}

struct Answering {
    Answered answered;
    void *context;
    char *text; // null: cancelled
};

void answer(void *context) {
    auto *answering = static_cast<Answering *>(context);
    answering->answered(answering->context, answering->text);
    std::free(answering->text);
    delete answering;
}

class Headless final : public Service {
  public:
    bool show(const Request &request, Answered answered, void *context) noexcept override {
        if (!answered)
            return false;
        auto *answering = new (std::nothrow) Answering{answered, context, nullptr};
        if (!answering)
            return false;
        State &s = state();
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            std::snprintf(s.last.prompt, sizeof s.last.prompt, "%s",
                          request.prompt ? request.prompt : "");
            std::snprintf(s.last.defaultText, sizeof s.last.defaultText, "%s",
                          request.defaultText ? request.defaultText : "");
            s.last.flags = request.flags;
            ++s.requests;
            if (s.scriptNext < s.scriptCount) {
                answering->text = s.script[s.scriptNext]; // handed over
                s.script[s.scriptNext++] = nullptr;
            } else if (s.defaultAnswer) {
                answering->text = strdup(s.defaultAnswer);
            }
        }
        if (!runloop::post(answer, answering)) {
            std::free(answering->text);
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

void scriptAnswers(const Answer *answers, int32_t count) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    dropScript(s);
    for (int32_t i = 0; i < count && i < kScriptLength; ++i)
        s.script[s.scriptCount++] = answers[i].text ? strdup(answers[i].text) : nullptr;
}

void setDefaultAnswer(const char *text) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::free(s.defaultAnswer);
    s.defaultAnswer = text ? strdup(text) : nullptr;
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

void reset() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    dropScript(s);
    std::free(s.defaultAnswer);
    s.defaultAnswer = nullptr;
    s.requests = 0;
    s.last = ShownRequest{};
}

} // namespace headless

} // namespace tov::host::textentry
