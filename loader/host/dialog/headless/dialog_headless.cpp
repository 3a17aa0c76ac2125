// Headless dialogs: a log line per box and scripted answers, for CI and tests.
#include "host/dialog/dialog.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "host/environment/environment.h"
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

const char *textOf(const char *text) {
    return text ? text : "";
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
    std::string line = "dialog: ";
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
        last.title = textOf(box.title);
        last.text = textOf(box.text);
        last.buttons.clear();
        for (int32_t i = 0; i < box.buttonCount && i < kMaxMessageBoxButtons; ++i) {
            if (i)
                last.buttons += '|';
            last.buttons += textOf(box.buttons[i]);
        }
        last.answer = answer;
        ++s.shown;
        sink = s.sink ? s.sink : writeToStderr;
        // The whole box on one line, whatever its texts hold.
        environment::appendOneLine(line, last.title.c_str());
        line += ": ";
        environment::appendOneLine(line, last.text.c_str());
        line += " [";
        environment::appendOneLine(line, last.buttons.c_str());
        line += "] -> " + std::to_string(answer);
    }
    sink(line.c_str());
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
