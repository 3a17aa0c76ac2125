// Operating-system half of the Debug module: the system log and the error dialog.
#include <atomic>
#include <cstdio>

#include "debug/debug_module.h"
#include "debug/debug_seam.h"
#include "host/dialog/dialog.h"
#include "qa/qa.h"

namespace {

constexpr char kButtonContinue[] = "Continue";
constexpr char kButtonStop[] = "Stop";
constexpr char kButtonIgnore[] = "Ignore";

// A date and time prefix ("dd/mm/yy hh:mm:ss.mmm: ") that the log adds again by itself.
constexpr size_t kDatePrefix = 22;

std::atomic<tov::debug::LogSink> g_sink{nullptr};

void writeToStderr(const char *entry, size_t length) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(length), entry);
}

void logEntry(const char *entry, size_t length) {
    tov::debug::LogSink sink = g_sink.load(std::memory_order_acquire);
    (sink ? sink : writeToStderr)(entry, length);
}

struct DialogRequest {
    int32_t type;
    const char *text;
    int32_t titleKind;
};

int32_t showErrorDialog(void *argument) {
    auto *request = static_cast<DialogRequest *>(argument);
    const char *labels[tov::host::kMaxMessageBoxButtons] = {kButtonContinue, kButtonStop,
                                                            kButtonIgnore};
    int32_t count = request->type == TOV_DEBUG_DIALOG_CONTINUE_STOP_IGNORE ? 3
                    : request->type == TOV_DEBUG_DIALOG_CONTINUE_STOP      ? 2
                                                                           : 1;
    tov::host::MessageBox box{tovDebugGetErrorTitle(request->titleKind), request->text, labels,
                              count};
    int32_t pressed = tov::host::showMessageBox(box);
    // The first button continues and the third ignores; anything else stops.
    if (pressed == 0)
        return TOV_DEBUG_ACTION_CONTINUE;
    if (pressed == 2)
        return TOV_DEBUG_ACTION_IGNORE;
    return TOV_DEBUG_ACTION_STOP;
}

} // namespace

extern "C" void tovDebugOutputString_platform(const char *text) noexcept {
    size_t length = QaStrlen(text);
    if (length > kDatePrefix && text[2] == '/' && text[5] == '/')
        text += kDatePrefix;
    // One log entry per line; a final newline ends the last entry rather than opening an empty
    // one.
    while (*text) {
        const char *end = QaStrchr(text, '\n');
        size_t n = end ? static_cast<size_t>(end - text) : QaStrlen(text);
        logEntry(text, n);
        text += n;
        if (*text == '\n')
            ++text;
    }
}

extern "C" int32_t tovDebugDisplayError_platform(int32_t type, const char *text,
                                                 int32_t titleKind) noexcept {
    if (tov::debug::seam::applicationTerminating())
        return TOV_DEBUG_ACTION_CONTINUE;
    DialogRequest request{type, text, titleKind};
    return tov::debug::seam::runOnUiThread(showErrorDialog, &request);
}

namespace tov::debug {

void setLogSink(LogSink sink) noexcept {
    g_sink.store(sink, std::memory_order_release);
}

} // namespace tov::debug
