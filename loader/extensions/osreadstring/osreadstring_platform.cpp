// The text-entry dialog seen from the loader: the request goes to the host's dialog on the UI
// thread and the asking thread yields until the answer has been stored. One dialog is open at a
// time; the wait ends early when the game is asked to quit or the application terminates.
#include <atomic>
#include <mutex>

#include "device/device.h"
#include "extensions/osreadstring/osreadstring.h"
#include "host/textentry/textentry.h"
#include "qa/qa.h"
#include "tov/tov_device.h"

namespace {

using tov::osreadstring::kTextBufferSize;

constexpr int32_t kYieldMs = 100;

enum : int32_t { kIdle = 0, kWaiting = 1, kAccepted = 2, kCancelled = 3 };

char g_text[kTextBufferSize];
// Idle, or taken by the one request in progress until it has read its answer.
std::atomic<int32_t> g_state{kIdle};
std::atomic<bool> g_finished{false};
// Guards storing an answer against its request giving up, with the number of the request
// whose answer is awaited (a dialog answering after its request gave up settles nothing).
std::mutex g_answerMutex;
uintptr_t g_request = 0;

// UI thread: the dialog closed.
void answered(void *context, const char *text) {
    std::lock_guard<std::mutex> lock(g_answerMutex);
    if (reinterpret_cast<uintptr_t>(context) != g_request)
        return;
    if (text) {
        // What does not fit is cut off, never half a character of it.
        size_t n = QaStrlen(text);
        if (n > kTextBufferSize - 1)
            n = tov::qa::utf8Prefix(text, kTextBufferSize - 1);
        QaMemcpy(g_text, text, n);
        g_text[n] = '\0';
    }
    g_state.store(text ? kAccepted : kCancelled);
    g_finished.store(true, std::memory_order_release);
}

bool mustStop() {
    return g_tovDeviceGlobals.terminating.load() != 0 || tovDeviceCheckQuitRequest() != 0;
}

} // namespace

extern "C" const char *tovOSReadStringUTF8_platform(const char *prompt, const char *defaultText,
                                                    int32_t flags) noexcept {
    if (mustStop())
        return nullptr;
    // A second request while a dialog is open (another thread, or a callback run while this
    // one waits) is refused as a cancel: it must not take the open one's answer.
    int32_t idle = kIdle;
    if (!g_state.compare_exchange_strong(idle, kWaiting))
        return nullptr;
    g_finished.store(false);
    uintptr_t request;
    {
        std::lock_guard<std::mutex> lock(g_answerMutex);
        request = ++g_request;
    }
    const tov::host::textentry::Request shown{prompt, defaultText, flags};
    const bool showing = tov::bridge::runOnUI([&shown, request] {
        return tov::host::textentry::service().show(shown, answered,
                                                    reinterpret_cast<void *>(request));
    });
    if (showing)
        while (!g_finished.load(std::memory_order_acquire) && !mustStop())
            tov::device::waitAWhile(kYieldMs);
    bool gaveUp;
    {
        std::lock_guard<std::mutex> lock(g_answerMutex);
        ++g_request; // a late answer is ignored
        gaveUp = showing && !g_finished.load();
    }
    if (gaveUp) // the dialog goes with its request
        tov::bridge::runOnUI([] {
            tov::host::textentry::service().dismiss();
            return true;
        });
    const int32_t state = g_state.exchange(kIdle);
    return state == kAccepted ? g_text : nullptr;
}
