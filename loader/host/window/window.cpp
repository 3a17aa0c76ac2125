// Choice of the window service, the listener and the termination signals.
#include "host/window/window.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "host/installed/installed.h"
#include "host/runloop/runloop.h"

namespace tov::host::window {

class HeadlessWindow;

namespace {

Installed<WindowService> g_service;
std::atomic<Listener *> g_listener{nullptr};
std::atomic<OutputListener> g_output{nullptr};
std::atomic<RepaintListener> g_repaint{nullptr};
std::atomic<TextSink *> g_textSink{nullptr};
std::atomic<TextInputSwitch> g_textInputSwitch{nullptr};
std::atomic<bool> g_textInput{false};
std::atomic<int> g_signalFd{-1};

// The signal mask the process was started with (taken before main, on the main thread), before
// its threads blocked the termination signals: what every program it starts gets back.
const sigset_t g_startMask = [] {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}();
// The signals the process was started ignoring: a program it starts ignores those and no others
// (the loader ignores SIGPIPE for its sockets and SIGXFSZ for its files, which programs do not
// expect).
const sigset_t g_startIgnored = [] {
    sigset_t ignored;
    sigemptyset(&ignored);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action;
        if (sigaction(signal, nullptr, &action) == 0 && !(action.sa_flags & SA_SIGINFO) &&
            action.sa_handler == SIG_IGN)
            sigaddset(&ignored, signal);
    }
    return ignored;
}();
// While a thread watches its forks: where each child says its pid, and the process's own pid.
thread_local int t_forkReportFd = -1;
thread_local pid_t t_forkParent = 0;
// Set in a child once it is guarded, so that it is guarded once.
bool g_guardedChild = false;

// How many process groups of forked children one watch ends (SDL forks one or two a box).
constexpr int kMaxWatchedGroups = 8;
// What tells a child's keeper that the child has ended.
constexpr int kChildEnded = SIGTERM;

void onSignal(void *) {
    signalfd_siginfo info;
    bool terminate = false;
    while (read(g_signalFd.load(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        terminate = true;
    if (terminate)
        deliverNotice(Notice::WillTerminate, 0);
}

// What a guarded child's keeper is called when it is this program started again.
constexpr char kKeeperName[] = "tov-group-keeper";

// The keeper's wait (raw system calls only): until the child has ended, however it ended (the
// child itself ends with the loader); then it ends the whole group, itself too, so that nothing
// the child started outlives it. All signals are blocked and the child's end is its death signal.
// A keeper that is not in the group the child leads (the child could not make one) ends nothing
// but itself: the group it is in is another's.
[[noreturn]] void endGroupWhenChildEnds(pid_t child) {
    const uint64_t ended = uint64_t{1} << (kChildEnded - 1); // the system's own set, of one word
    if (syscall(SYS_getpgid, 0) == child) {
        if (syscall(SYS_getppid) == child)
            while (syscall(SYS_rt_sigtimedwait, &ended, nullptr, nullptr, sizeof ended) < 0) {
            }
        syscall(SYS_kill, 0, SIGKILL);
    }
    syscall(SYS_exit_group, 0);
    __builtin_unreachable();
}

// The keeper of a guarded child's process group, a process of its own in that group and a child
// of the child. It is a copy of the process made without the library's fork, and so makes raw
// system calls only; it starts this program again as the keeper, so as to hold none of the
// loader's memory (the loader's writes would copy every page it shares with such a copy). Where
// that fails it waits as it is.
[[noreturn]] void keepGroup(pid_t child) {
    // Nothing of the process stays open in it: its descriptors would outlive what closes them.
    if (syscall(SYS_close_range, 0u, ~0u, 0u) != 0) {
        struct rlimit open {};
        syscall(SYS_getrlimit, RLIMIT_NOFILE, &open);
        for (rlim_t fd = 0; fd < open.rlim_cur && fd < (rlim_t{1} << 20); ++fd)
            syscall(SYS_close, static_cast<long>(fd));
    }
    const uint64_t all = ~uint64_t{0};
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, sizeof all);
    // Kept through the exec, as the blocked signals are.
    syscall(SYS_prctl, PR_SET_PDEATHSIG, kChildEnded, 0, 0, 0);
    char number[24];
    char *digit = number + sizeof number;
    *--digit = '\0';
    auto left = static_cast<unsigned long>(child);
    do
        *--digit = static_cast<char>('0' + left % 10);
    while (left /= 10);
    char name[sizeof kKeeperName];
    for (size_t i = 0; i < sizeof name; ++i)
        name[i] = kKeeperName[i];
    char *const argv[] = {name, digit, nullptr};
    char *const none[] = {nullptr};
    syscall(SYS_execve, "/proc/self/exe", argv, none);
    endGroupWhenChildEnds(child);
}

// This program started again as a keeper: it keeps the group before anything else of it runs.
// A keeper is started with its name, the child's pid and no environment at all, which no run of
// the loader has.
__attribute__((constructor(101))) void keepGroupWhenStartedAsKeeper(int argc, char **argv,
                                                                    char **environment) {
    if (argc != 2 || !argv || std::strcmp(argv[0], kKeeperName) != 0 || !environment ||
        environment[0])
        return;
    unsigned long child = 0; // too many digits name no process
    for (const char *c = argv[1]; *c >= '0' && *c <= '9'; ++c)
        child = child * 10 + static_cast<unsigned long>(*c - '0');
    endGroupWhenChildEnds(static_cast<pid_t>(child));
}

// Every descriptor past standard input, output and error closes at the exec (only calls that
// are safe after a fork): what the process has open without closing it there, as a library or
// whoever started the process may leave it, does not stay open in a program it starts, which may
// outlive what closes it. What the child puts in their places itself stays open.
void keepOnlyStandardDescriptors() {
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    struct rlimit open {};
    getrlimit(RLIMIT_NOFILE, &open);
    for (rlim_t fd = 3; fd < open.rlim_cur && fd < (rlim_t{1} << 20); ++fd) {
        const int flags = fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

// In the child of every fork in this process, before it goes on; only calls that are safe
// after a fork.
void onForkChild() {
    restoreStartSignals();
    if (t_forkReportFd < 0)
        return;
    guardChild(t_forkParent);
    const pid_t self = getpid();
    ssize_t written = write(t_forkReportFd, &self, sizeof self);
    (void)written;       // a child that could not say it is not ended by the watch
    t_forkReportFd = -1; // what the child forks itself stays in its group
}

} // namespace

void restoreStartSignals() noexcept {
    sigprocmask(SIG_SETMASK, &g_startMask, nullptr);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action;
        if (signal == SIGKILL || signal == SIGSTOP || sigaction(signal, nullptr, &action) != 0)
            continue;
        // A handler of the process's own stays: the exec resets it.
        const bool ignored = !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
        const bool startedIgnored = sigismember(&g_startIgnored, signal) == 1;
        if (ignored == startedIgnored)
            continue;
        struct sigaction usual {};
        usual.sa_handler = startedIgnored ? SIG_IGN : SIG_DFL;
        sigemptyset(&usual.sa_mask);
        sigaction(signal, &usual, nullptr);
    }
}

void guardChild(pid_t parent) noexcept {
    if (g_guardedChild)
        return;
    g_guardedChild = true;
    setpgid(0, 0);
    // Out of the process's group no signal to that group reaches the child: it ends with the
    // process however that ends (killed, or dumped by SIGQUIT from its terminal), also when the
    // process has ended already.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        kill(getpid(), SIGKILL);
    keepOnlyStandardDescriptors();
    const pid_t self = getpid();
    // A copy without the library's fork: no handler of a library runs in it.
    const long keeper = syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (keeper == 0)
        keepGroup(self);
}

void ignoreFileSizeLimitSignal() noexcept {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

WindowService &headlessService() noexcept;

WindowService &windowService() noexcept {
    return g_service.get(headlessService);
}

void setWindowService(WindowService *service) noexcept {
    g_service.set(service);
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
    if (g_signalFd.load() >= 0)
        return true;
    static const bool childrenRestored = pthread_atfork(nullptr, nullptr, onForkChild) == 0;
    if (!childrenRestored)
        return false; // the blocked signals would reach every program the loader starts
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
    g_signalFd.store(fd);
    if (!runloop::addSource(fd, onSignal, nullptr)) {
        close(fd);
        g_signalFd.store(-1);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return false;
    }
    return true;
}

bool terminationPending() noexcept {
    pollfd pending{g_signalFd.load(), POLLIN, 0};
    return pending.fd >= 0 && poll(&pending, 1, 0) == 1 && (pending.revents & POLLIN);
}

void usualSignals(posix_spawnattr_t *attributes, short *flags) noexcept {
    // Every signal but those the process was started ignoring, which stay ignored through the exec.
    sigset_t usual;
    sigfillset(&usual);
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&g_startIgnored, signal) == 1)
            sigdelset(&usual, signal);
    posix_spawnattr_setsigmask(attributes, &g_startMask);
    posix_spawnattr_setsigdefault(attributes, &usual);
    *flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
}

ForkedChildren::ForkedChildren() noexcept {
    if (g_signalFd.load() < 0 || t_forkReportFd >= 0)
        return;
    if (pipe2(reportFds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        reportFds_[0] = reportFds_[1] = -1;
        return;
    }
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watching_ = stopFd_ >= 0 && pthread_create(&thread_, nullptr, watch, this) == 0;
    if (watching_) {
        t_forkParent = getpid();
        t_forkReportFd = reportFds_[1];
    }
}

ForkedChildren::~ForkedChildren() {
    if (watching_) {
        t_forkReportFd = -1;
        const uint64_t one = 1;
        ssize_t written = write(stopFd_, &one, sizeof one);
        (void)written; // an eventfd takes it
        pthread_join(thread_, nullptr);
    }
    for (int fd : {reportFds_[0], reportFds_[1], stopFd_})
        if (fd >= 0)
            close(fd);
}

// The watch's own thread (termination signals stay blocked in it, as in every thread): notes the
// groups of the children as they say their pids and, once a termination signal waits, ends them,
// each one that comes later too.
void *ForkedChildren::watch(void *self) noexcept {
    auto &watch = *static_cast<ForkedChildren *>(self);
    pid_t groups[kMaxWatchedGroups];
    int count = 0;
    bool terminate = false;
    for (;;) {
        pollfd fds[] = {{watch.stopFd_, POLLIN, 0},
                        {watch.reportFds_[0], POLLIN, 0},
                        {g_signalFd.load(), POLLIN, 0}};
        // The signal stays pending until the run loop takes it: it is looked for once.
        if (poll(fds, terminate ? 2 : 3, -1) < 0)
            continue;
        if (fds[0].revents & POLLIN)
            break;
        for (pid_t pid; read(watch.reportFds_[0], &pid, sizeof pid) == sizeof pid;) {
            if (count == kMaxWatchedGroups)
                std::memmove(groups, groups + 1, sizeof groups - sizeof groups[0]);
            groups[count < kMaxWatchedGroups ? count++ : count - 1] = pid;
        }
        if (!terminate && (fds[2].revents & POLLIN)) {
            terminate = true;
            watch.terminated_.store(true);
        }
        // The whole group: what the tool started itself goes with it, and so does the output
        // pipe it holds, which the waiting call reads to its end.
        for (; terminate && count > 0; --count)
            kill(-groups[count - 1], SIGKILL);
    }
    return nullptr;
}

} // namespace tov::host::window
