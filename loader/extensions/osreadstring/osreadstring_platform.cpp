// The text-entry dialog seen from the loader: the request goes to the host's dialog on the UI
// thread and the asking thread yields until the answer has been stored.
#include <atomic>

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
std::atomic<int32_t> g_state{kIdle};
std::atomic<bool> g_finished{false};
// Numbers each request, so that a dialog answering after its caller stopped waiting cannot
// settle a later request.
std::atomic<uintptr_t> g_request{0};

// UI thread: the dialog closed.
void answered(void *context, const char *text) {
    if (reinterpret_cast<uintptr_t>(context) != g_request.load())
        return;
    if (text) {
        size_t n = QaStrlen(text);
        if (n > kTextBufferSize - 1)
            n = kTextBufferSize - 1;
        QaMemcpy(g_text, text, n);
        g_text[n] = '\0';
    }
    g_state.store(text ? kAccepted : kCancelled);
    g_finished.store(true, std::memory_order_release);
}

bool terminating() {
    return g_tovDeviceGlobals.terminating.load() != 0;
}

} // namespace

extern "C" const char *tovOSReadStringUTF8_platform(const char *prompt, const char *defaultText,
                                                    int32_t flags) noexcept {
    if (terminating())
        return nullptr;
    g_state.store(kWaiting);
    g_finished.store(false);
    const uintptr_t request = g_request.fetch_add(1) + 1;
    const tov::host::textentry::Request shown{prompt, defaultText, flags};
    const bool showing = tov::bridge::runOnUI([&shown, request] {
        return tov::host::textentry::service().show(shown, answered,
                                                    reinterpret_cast<void *>(request));
    });
    if (showing)
        while (!g_finished.load(std::memory_order_acquire) && !terminating())
            tovDeviceYield(kYieldMs);
    g_request.fetch_add(1); // a late answer is ignored
    const int32_t state = g_state.exchange(kIdle);
    return state == kAccepted ? g_text : nullptr;
}
