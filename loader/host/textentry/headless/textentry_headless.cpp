// Headless text entry: each dialog is answered from the script, as a user would, through the run
// loop: the keyboard shows, the answer comes, the keyboard hides.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/runloop/runloop.h"
#include "host/textentry/textentry.h"

namespace tov::host::textentry {

namespace {

constexpr int32_t kMaxScript = 8;

struct Kept {
    headless::Answer answer;
    char *text;
};

std::mutex g_mutex;
Kept g_script[kMaxScript];
int32_t g_scriptCount, g_scriptNext;
headless::Shown g_shown;
int32_t g_shownCount;

void copyText(char *out, size_t size, const char *text) {
    if (!text)
        text = "";
    size_t n = std::strlen(text);
    if (n >= size)
        n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

struct Step {
    enum Kind : uint8_t { Shown, Hidden, Button, ReturnKey } kind;
    int32_t button;
    char *text;
    Listener *listener;
};

void runStep(void *context) {
    auto *step = static_cast<Step *>(context);
    switch (step->kind) {
    case Step::Shown:
        step->listener->onKeyboardShown();
        break;
    case Step::Hidden:
        step->listener->onKeyboardHidden();
        break;
    case Step::Button:
        step->listener->onButton(step->button, step->text);
        break;
    case Step::ReturnKey:
        step->listener->onReturnKey(step->text);
        break;
    }
    std::free(step->text);
    std::free(step);
}

void post(Step::Kind kind, Listener &listener, int32_t button = 0, const char *text = nullptr) {
    auto *step = static_cast<Step *>(std::calloc(1, sizeof(Step)));
    if (!step)
        return;
    step->kind = kind;
    step->button = button;
    step->text = text ? strdup(text) : nullptr;
    step->listener = &listener;
    runloop::post(runStep, step);
}

class HeadlessTextEntry final : public Service {
  public:
    void show(const Request &request, Listener &listener) noexcept override {
        Kept answer{{headless::Answer::Button, 0, nullptr, false, false}, nullptr};
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            copyText(g_shown.title, sizeof g_shown.title, request.title);
            copyText(g_shown.defaultText, sizeof g_shown.defaultText, request.defaultText);
            g_shown.secure = request.secure;
            g_shown.keyboard = request.keyboard;
            g_shown.inlineField = request.inlineField;
            ++g_shownCount;
            if (g_scriptNext < g_scriptCount) {
                answer = g_script[g_scriptNext];
                g_script[g_scriptNext++].text = nullptr; // handed over
            }
        }
        const headless::Answer &a = answer.answer;
        if (a.kind == headless::Answer::None) {
            std::free(answer.text);
            return;
        }
        const bool keyboard = a.keyboard || a.kind == headless::Answer::ReturnKey;
        if (keyboard)
            post(Step::Shown, listener);
        if (keyboard && a.keyboardHiddenFirst)
            post(Step::Hidden, listener);
        post(a.kind == headless::Answer::ReturnKey ? Step::ReturnKey : Step::Button, listener,
             a.button, answer.text);
        if (keyboard && !a.keyboardHiddenFirst)
            post(Step::Hidden, listener);
        std::free(answer.text);
    }
};

} // namespace

Service &headlessService() noexcept {
    static HeadlessTextEntry service;
    return service;
}

namespace headless {

void script(const Answer *answers, int32_t count) noexcept {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int32_t i = 0; i < g_scriptCount; ++i)
        std::free(g_script[i].text);
    g_scriptCount = g_scriptNext = 0;
    for (int32_t i = 0; i < count && i < kMaxScript; ++i) {
        g_script[i] = {answers[i], answers[i].text ? strdup(answers[i].text) : nullptr};
        g_scriptCount = i + 1;
    }
}

const Shown &lastShown() noexcept {
    return g_shown;
}

int32_t shownCount() noexcept {
    return g_shownCount;
}

void reset() noexcept {
    script(nullptr, 0);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_shown = {};
    g_shownCount = 0;
}

} // namespace headless

} // namespace tov::host::textentry
