// Operating-system half of the Debug module: the system log and the error dialog. A loader
// thread waits for the dialog's answer in short yields, so that its own events and timers keep
// running and the terminate notice can release it.
#include <atomic>

#include "debug/debug_module.h"
#include "device/device.h"
#include "host/dialog/dialog.h"
#include "host/environment/environment.h"
#include "host/runloop/runloop.h"
#include "host/window/window.h"
#include "qa/qa.h"
#include "thread/global_lock.h"
#include "thread/run_on_os.h"
#include "thread/thread.h"

namespace {

constexpr char kButtonContinue[] = "Continue";
constexpr char kButtonStop[] = "Stop";
constexpr char kButtonIgnore[] = "Ignore";

// A date and time prefix ("dd/mm/yy hh:mm:ss.mmm: ") that the log adds again by itself.
constexpr size_t kDatePrefix = 22;

std::atomic<tov::debug::LogSink> g_sink{nullptr};

// An entry holds what the game or a service wrote: it stays one line and sends the terminal
// nothing.
void writeToStderr(const char *entry, size_t length) {
    tov::host::environment::OneLine line;
    line.addOneLine(entry, length);
    tov::host::environment::say(line);
}

void logEntry(const char *entry, size_t length) {
    tov::debug::LogSink sink = g_sink.load(std::memory_order_acquire);
    (sink ? sink : writeToStderr)(entry, length);
}

constexpr int32_t kDialogYieldMs = 100;

const char *const kLabels[tov::host::kMaxMessageBoxButtons] = {kButtonContinue, kButtonStop,
                                                               kButtonIgnore};

struct DialogRequest {
    int32_t type;
    const char *text;
    int32_t titleKind;
    bool textOnStderr;
};

tov::host::MessageBox boxFor(const DialogRequest &request) {
    int32_t count = request.type == TOV_DEBUG_DIALOG_CONTINUE_STOP_IGNORE ? 3
                    : request.type == TOV_DEBUG_DIALOG_CONTINUE_STOP      ? 2
                                                                          : 1;
    return {tovDebugGetErrorTitle(request.titleKind), request.text, kLabels, count,
            request.textOnStderr};
}

// The first button continues and the third ignores; anything else stops. A box that a
// termination signal ended continues, as one that the terminate notice releases.
int32_t actionOf(int32_t pressed) {
    if (pressed == 0 || (pressed < 0 && tov::host::window::terminationPending()))
        return TOV_DEBUG_ACTION_CONTINUE;
    if (pressed == 2)
        return TOV_DEBUG_ACTION_IGNORE;
    return TOV_DEBUG_ACTION_STOP;
}

tovWord showErrorDialog(tovWord argument) {
    return actionOf(
        tov::host::showMessageBox(boxFor(*reinterpret_cast<DialogRequest *>(argument))));
}

// The dialog a loader thread waits for. Each request has a number, so that an answer that comes
// after its caller stopped waiting (released by the terminate notice) settles nothing.
std::atomic<uintptr_t> g_dialogRequest{0};
std::atomic<bool> g_dialogFinished{false};
std::atomic<int32_t> g_dialogAction{TOV_DEBUG_ACTION_CONTINUE};

// UI thread: a button was pressed.
void dialogAnswered(void *context, int32_t pressed) {
    if (reinterpret_cast<uintptr_t>(context) != g_dialogRequest.load())
        return;
    g_dialogAction.store(actionOf(pressed));
    g_dialogFinished.store(true, std::memory_order_release);
}

bool terminating() {
    return g_tovDeviceGlobals.terminating.load() != 0;
}

// A loader thread whose requests the UI thread serves can wait in yields; any other thread
// (the UI thread itself, one the loader does not know) has the dialog shown where it is.
bool waitsInYields() {
    return tovDeviceIsInitialised(TOV_MODULE_THREADCORE) && tovThreadGetCurrent_internal() &&
           tovDeviceGetTLSRecord() && !tov::host::runloop::isLoopThread();
}

// Shows the dialog from the UI thread without waiting there, and yields until it is answered or
// the application terminates; the action, Continue when the terminate notice came first. The
// global lock is left as it was found: a yield releases it while it waits and takes it again,
// so a caller that comes without it (a fibre being made, a game callback starting) takes it for
// the wait and gives it back after. A cancelled thread's yields end at once, so that it reaches
// its end soon: it sleeps between its looks at the answer instead, also without the lock.
int32_t showAndYield(const DialogRequest &request) {
    g_dialogFinished.store(false);
    g_dialogAction.store(TOV_DEBUG_ACTION_CONTINUE);
    const uintptr_t number = g_dialogRequest.fetch_add(1) + 1;
    // Without memory to queue the box, it is answered here as the headless dialogs answer it,
    // which needs none.
    if (!tov::host::showAlert(boxFor(request), dialogAnswered, reinterpret_cast<void *>(number)))
        return actionOf(tov::host::headlessDialogs().showMessageBox(boxFor(request)));
    const bool held = tov::thread::holdsGlobalLock();
    if (!held)
        tovGlobalLock();
    while (!g_dialogFinished.load(std::memory_order_acquire) && !terminating())
        tov::device::waitAWhile(kDialogYieldMs);
    if (!held)
        tovGlobalUnlock();
    g_dialogRequest.fetch_add(1); // a late answer is ignored
    return g_dialogAction.load();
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
    return tov::debug::displayError(type, text, titleKind, false);
}

namespace tov::debug {

int32_t displayError(int32_t type, const char *text, int32_t titleKind,
                     bool textOnStderr) noexcept {
    // While the application is terminating no dialog can be answered.
    if (terminating())
        return TOV_DEBUG_ACTION_CONTINUE;
    DialogRequest request{type, text, titleKind, textOnStderr};
    if (waitsInYields())
        return showAndYield(request);
    const tovWord argument = reinterpret_cast<tovWord>(&request);
    return static_cast<int32_t>(
        tovThreadRunOnOSVA(reinterpret_cast<void *>(showErrorDialog), 0, 1, &argument));
}

void setLogSink(LogSink sink) noexcept {
    g_sink.store(sink, std::memory_order_release);
}

bool logLoaderError(const char *text, bool dialogFollows) noexcept {
    // While the application terminates no dialog is shown, whichever would have said it.
    if (dialogFollows && tov::host::boxesOnStderr() && !terminating())
        return false;
    // Nothing here may fail for want of memory: the error may be that memory has run out.
    tov::host::environment::OneLine line;
    line.add(tovDebugGetErrorTitle(0));
    line.add(": ");
    line.addOneLine(text);
    logEntry(line.text(), line.size());
    return true;
}

} // namespace tov::debug
