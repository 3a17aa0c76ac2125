// The headless URL opener: records each URL and answers from a script.
#include <cstdio>
#include <mutex>

#include "host/url/url.h"

namespace tov::host::url {

namespace {

constexpr int32_t kScriptLength = 16;

struct State {
    std::mutex mutex;
    bool script[kScriptLength];
    int32_t scriptCount = 0;
    int32_t scriptNext = 0;
    bool defaultAnswer = false;
    int32_t requests = 0;
    char last[2048] = {};
};

State &state() {
    static State s;
    return s;
}

class Headless final : public Opener {
  public:
    bool open(const char *url) noexcept override {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        std::snprintf(s.last, sizeof s.last, "%s", url ? url : "");
        ++s.requests;
        return s.scriptNext < s.scriptCount ? s.script[s.scriptNext++] : s.defaultAnswer;
    }
};

} // namespace

Opener &headlessOpener() noexcept {
    static Headless opener;
    return opener;
}

namespace headless {

void scriptAnswers(const bool *answers, int32_t count) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.scriptCount = s.scriptNext = 0;
    for (int32_t i = 0; i < count && i < kScriptLength; ++i)
        s.script[s.scriptCount++] = answers[i];
}

void setDefaultAnswer(bool opened) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.defaultAnswer = opened;
}

int32_t requestCount() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.requests;
}

const char *lastUrl() noexcept {
    return state().last;
}

void reset() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.scriptCount = s.scriptNext = 0;
    s.defaultAnswer = false;
    s.requests = 0;
    s.last[0] = '\0';
}

} // namespace headless

} // namespace tov::host::url
