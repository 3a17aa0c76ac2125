// Headless dialogs: a log line per box and scripted answers, for CI and tests.
#include "host/dialog/dialog.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/standin/standin.h"

namespace tov::host {

namespace {

struct State {
    std::mutex mutex;
    standin::Script<int32_t> script{0};
    int32_t shown = 0;
    headless::ShownBox last{};
    headless::LineSink sink = nullptr;
};

State &state() {
    static State s;
    return s;
}

void copyText(char *destination, size_t size, const char *source) {
    std::snprintf(destination, size, "%s", source ? source : "");
}

void writeToStderr(const char *line) {
    std::fprintf(stderr, "%s\n", line);
}

} // namespace

HeadlessDialogs &headlessDialogs() noexcept {
    static HeadlessDialogs dialogs;
    return dialogs;
}

int32_t HeadlessDialogs::showMessageBox(const MessageBox &box) noexcept {
    State &s = state();
    headless::LineSink sink;
    // Room for the whole box: the line is never cut short.
    char line[sizeof(headless::ShownBox::title) + sizeof(headless::ShownBox::text) +
              sizeof(headless::ShownBox::buttons) + 32];
    int32_t answer;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // A scripted answer is given as it is; the configured one is a button the box has, its
        // first when the box has fewer buttons, so that a game waiting for a press gets one.
        const bool scripted = s.script.scripted();
        answer = s.script.next();
        if (!scripted && (answer < 0 || answer >= box.buttonCount))
            answer = 0;
        headless::ShownBox &last = s.last;
        copyText(last.title, sizeof last.title, box.title);
        copyText(last.text, sizeof last.text, box.text);
        last.buttons[0] = '\0';
        for (int32_t i = 0; i < box.buttonCount && i < kMaxMessageBoxButtons; ++i) {
            size_t used = std::strlen(last.buttons);
            std::snprintf(last.buttons + used, sizeof last.buttons - used, "%s%s", i ? "|" : "",
                          box.buttons[i] ? box.buttons[i] : "");
        }
        last.answer = answer;
        ++s.shown;
        sink = s.sink ? s.sink : writeToStderr;
        std::snprintf(line, sizeof line, "dialog: %.*s: %.*s [%.*s] -> %d",
                      static_cast<int>(sizeof last.title - 1), last.title,
                      static_cast<int>(sizeof last.text - 1), last.text,
                      static_cast<int>(sizeof last.buttons - 1), last.buttons, answer);
    }
    sink(line);
    return answer;
}

namespace headless {

void scriptAnswers(const int32_t *answers, int32_t count) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script.load(answers, count);
}

void setDefaultAnswer(int32_t answer) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script.setDefault(answer);
}

int32_t shownCount() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.shown;
}

const ShownBox &lastShown() noexcept {
    return state().last;
}

void reset() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script.reset();
    s.shown = 0;
    s.last = ShownBox{};
}

void setLineSink(LineSink sink) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sink = sink;
}

} // namespace headless

} // namespace tov::host
