// Choice of the window service, the listener and the termination signals.
#include "host/window/window.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>

#include "host/runloop/runloop.h"

namespace tov::host::window {

class HeadlessWindow;

namespace {

std::atomic<WindowService *> g_service{nullptr};
std::atomic<Listener *> g_listener{nullptr};
std::atomic<OutputListener> g_output{nullptr};
std::atomic<RepaintListener> g_repaint{nullptr};
std::atomic<TextSink *> g_textSink{nullptr};
std::atomic<TextInputSwitch> g_textInputSwitch{nullptr};
std::atomic<bool> g_textInput{false};
int g_signalFd = -1;

void onSignal(void *) {
    signalfd_siginfo info;
    bool terminate = false;
    while (read(g_signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        terminate = true;
    if (terminate)
        deliverNotice(Notice::WillTerminate, 0);
}

} // namespace

WindowService &headlessService() noexcept;

WindowService &windowService() noexcept {
    WindowService *service = g_service.load(std::memory_order_acquire);
    return service ? *service : headlessService();
}

void setWindowService(WindowService *service) noexcept {
    g_service.store(service, std::memory_order_release);
}

void setListener(Listener *listener) noexcept {
    g_listener.store(listener, std::memory_order_release);
}

void setOutputListener(OutputListener listener) noexcept {
    g_output.store(listener, std::memory_order_release);
}

void deliverOutput(const NativeHandles *handles) noexcept {
    if (OutputListener listener = g_output.load(std::memory_order_acquire))
        listener(handles);
}

void setRepaintListener(RepaintListener listener) noexcept {
    g_repaint.store(listener, std::memory_order_release);
}

void deliverRepaint() noexcept {
    if (RepaintListener listener = g_repaint.load(std::memory_order_acquire))
        listener();
}

void deliverNotice(Notice notice, int32_t value) noexcept {
    if (Listener *listener = g_listener.load(std::memory_order_acquire))
        listener->onNotice(notice, value);
}

void deliverTouch(const Touch &touch) noexcept {
    if (Listener *listener = g_listener.load(std::memory_order_acquire))
        listener->onTouch(touch);
}

void setTextSink(TextSink *sink) noexcept {
    g_textSink.store(sink, std::memory_order_release);
}

void deliverText(const char *utf8) noexcept {
    if (TextSink *sink = g_textSink.load(std::memory_order_acquire))
        sink->onText(utf8);
}

void deliverDeleteBackward() noexcept {
    if (TextSink *sink = g_textSink.load(std::memory_order_acquire))
        sink->onDeleteBackward();
}

void deliverKey(int32_t key, bool pressed) noexcept {
    if (TextSink *sink = g_textSink.load(std::memory_order_acquire))
        sink->onKey(key, pressed);
}

void headlessTextInputStarted() noexcept;

void startTextInput() noexcept {
    g_textInput.store(true);
    if (TextInputSwitch change = g_textInputSwitch.load(std::memory_order_acquire))
        change(true);
    headlessTextInputStarted();
}

void stopTextInput() noexcept {
    g_textInput.store(false);
    if (TextInputSwitch change = g_textInputSwitch.load(std::memory_order_acquire))
        change(false);
}

bool textInputActive() noexcept {
    return g_textInput.load();
}

void setTextInputSwitch(TextInputSwitch change) noexcept {
    g_textInputSwitch.store(change, std::memory_order_release);
}

bool watchTerminationSignals() noexcept {
    if (g_signalFd >= 0)
        return true;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return false;
    int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return false;
    }
    g_signalFd = fd;
    if (!runloop::addSource(fd, onSignal, nullptr)) {
        close(fd);
        g_signalFd = -1;
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return false;
    }
    return true;
}

} // namespace tov::host::window
