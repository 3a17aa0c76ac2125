// Headless dialogs: a log line per box and scripted answers, for CI and tests.
#include "host/dialog/dialog.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "host/environment/environment.h"
#include "host/standin/standin.h"

namespace tov::host {

namespace {

// The last box is kept as lines are: its texts need no memory to be kept, cut if need be.
struct LastBox {
    environment::OneLine title, text, buttons;
    int32_t answer = 0;
};

struct State {
    std::mutex mutex;
    standin::Script<int32_t> script{0};
    int32_t shown = 0;
    LastBox last;
    headless::LineSink sink = nullptr;
};

State &state() {
    static State s;
    return s;
}

void writeToStderr(const char *line) {
    environment::say("%s", line);
}

} // namespace

HeadlessDialogs &headlessDialogs() noexcept {
    static HeadlessDialogs dialogs;
    return dialogs;
}

int32_t HeadlessDialogs::showMessageBox(const MessageBox &box) noexcept {
    State &s = state();
    headless::LineSink sink;
    // The line is put together without anything that can fail: a box may say that memory has
    // run out.
    environment::OneLine line;
    int32_t answer;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // A scripted answer is given as it is; the configured one is a button the box has, its
        // first when the box has fewer buttons, so that a game waiting for a press gets one.
        const bool scripted = s.script.scripted();
        answer = s.script.next();
        if (!scripted && (answer < 0 || answer >= box.buttonCount))
            answer = 0;
        ++s.shown;
        sink = s.sink ? s.sink : writeToStderr;
        // The whole box on one line, whatever its texts hold; a text that the caller has
        // written on standard error already is not written again.
        line.add("dialog: ");
        line.addOneLine(box.title);
        if (!box.textOnStderr) {
            line.add(": ");
            line.addOneLine(box.text);
        }
        line.add(" [");
        const int32_t count =
            box.buttonCount < kMaxMessageBoxButtons ? box.buttonCount : kMaxMessageBoxButtons;
        for (int32_t i = 0; i < count; ++i) {
            line.add(i ? "|" : "");
            line.addOneLine(box.buttons[i]);
        }
        char end[24];
        std::snprintf(end, sizeof end, "] -> %d", answer);
        line.add(end);
        // Kept after the line is made, which comes first where memory is short.
        LastBox &last = s.last;
        last.title.clear();
        last.title.add(box.title);
        last.text.clear();
        last.text.add(box.text);
        last.buttons.clear();
        for (int32_t i = 0; i < count; ++i) {
            last.buttons.add(i ? "|" : "");
            last.buttons.add(box.buttons[i]);
        }
        last.answer = answer;
    }
    sink(line.text());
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

ShownBox lastShown() {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const LastBox &last = s.last;
    return {std::string(last.title.text(), last.title.size()),
            std::string(last.text.text(), last.text.size()),
            std::string(last.buttons.text(), last.buttons.size()), last.answer};
}

void reset() noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.script.reset();
    s.shown = 0;
    s.last.title.clear();
    s.last.text.clear();
    s.last.buttons.clear();
    s.last.answer = 0;
}

void setLineSink(LineSink sink) noexcept {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sink = sink;
}

} // namespace headless

} // namespace tov::host
