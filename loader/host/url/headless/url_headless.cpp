// The headless URL opener: records each URL and answers from a script.
#include <cstdio>
#include <mutex>

#include "host/standin/standin.h"
#include "host/url/url.h"

namespace tov::host::url {

namespace {

// One record per process, shared by the opener and the headless test controls below; the controls
// that change it take the mutex first.
struct State {
    std::mutex mutex;
    // False is the starting default answer, given once the scripted answers run out or when none
    // were loaded.
    standin::Script<bool> script{false};
    int32_t requests = 0;
    // A URL longer than 2047 bytes is kept cut to that length, since snprintf always ends the
    // buffer with a nul.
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
        // A null URL is recorded as an empty one, yet it is still counted and still answered from
        // the script.
        std::snprintf(s.last, sizeof s.last, "%s", url ? url : "");
        ++s.requests;
        // No well-formedness or scheme check runs here: every call uses up one scripted answer,
        // whatever the URL.
        return s.script.next();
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
    s.script.load(answers, count);
}

void setDefaultAnswer(bool opened) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script.setDefault(opened);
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
    s.script.reset();
    s.requests = 0;
    // After reset, lastUrl reads as empty and requestCount as 0 until the next open.
    s.last[0] = '\0';
}

} // namespace headless

} // namespace tov::host::url
