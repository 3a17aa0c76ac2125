// Finding, starting and watching the desktop's dialog tools.
#include "host/dialogtool/dialog_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "host/runloop/runloop.h"
#include "host/window/window.h"
#include "qa/qa.h"

extern char **environ;

namespace tov::host::dialogtool {

namespace {

// Where the system gives no process descriptors, the tool's end is looked for this often.
constexpr uint32_t kFirstPollMs = 5;
constexpr uint32_t kLongestPollMs = 200;
// Output read in one go: a tool that writes without end does not hold the UI thread. It is
// also one pipe's worth, all that a tool can have left unread when it ends.
constexpr size_t kReadBudget = 64 * 1024;

bool findIn(const char *searchPath, const char *name, char *out, size_t size) {
    for (const char *p = searchPath; p && *p;) {
        const char *end = std::strchr(p, ':');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        struct stat info {};
        if (length > 0 && *p == '/' &&
            std::snprintf(out, size, "%.*s/%s", static_cast<int>(length), p, name) <
                static_cast<int>(size) &&
            stat(out, &info) == 0 && S_ISREG(info.st_mode) && access(out, X_OK) == 0)
            return true;
        p = end ? end + 1 : nullptr;
    }
    return false;
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Puts fd in target's place, open across the exec (fd itself when it is target).
void moveTo(int fd, int target) {
    if (fd == target)
        fcntl(fd, F_SETFD, 0);
    else
        dup2(fd, target);
}

// The child's side (only calls that are safe after a fork): guarded, its input from nothing,
// its output into the pipe, its errors the loader's or nowhere; then the program. Why it could
// not be started (errno) goes to failed.
[[noreturn]] void runInChild(char *const *argv, int output, bool discardErrors, int failed,
                             pid_t parent) {
    window::restoreStartSignals();
    window::guardChild(parent);
    moveTo(output, STDOUT_FILENO);
    const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing >= 0) {
        moveTo(nothing, STDIN_FILENO);
        if (discardErrors)
            moveTo(nothing, STDERR_FILENO);
        execve(argv[0], argv, environ);
    }
    const int error = errno;
    ssize_t written = write(failed, &error, sizeof error);
    (void)written;                // unsaid, it reads as a program that ended at once
    syscall(SYS_exit_group, 127); // nothing of the process's own runs on the way out
    __builtin_unreachable();
}

// Starts argv[0] as a guarded child (window::guardChild), its output into a pipe whose read end
// (non-blocking, closed on exec) is output.
bool spawn(char *const *argv, bool discardErrors, pid_t *pid, int *output) {
    int pipeFds[2], failed[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    if (pipe2(failed, O_CLOEXEC) != 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0)
        runInChild(argv, pipeFds[1], discardErrors, failed[1], parent);
    close(pipeFds[1]);
    close(failed[1]);
    // Nothing comes once the program runs: the pipe closes at its exec.
    bool started = child > 0;
    if (started) {
        int error;
        ssize_t said;
        do
            said = read(failed[0], &error, sizeof error);
        while (said < 0 && errno == EINTR);
        started = said != static_cast<ssize_t>(sizeof error);
        while (!started && waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close(failed[0]);
    if (!started) {
        close(pipeFds[0]);
        return false;
    }
    fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
    *pid = child;
    *output = pipeFds[0];
    return true;
}

// Takes what can be read now from output (at most kReadBudget bytes), keeping at most max bytes
// in text; tooLong is set when more came. True once the output has ended or cannot be read.
bool drain(int output, std::string *text, size_t max, bool *tooLong) {
    char chunk[4096];
    for (size_t taken = 0; taken < kReadBudget;) {
        const ssize_t n = read(output, chunk, sizeof chunk);
        if (n > 0) {
            const size_t room = max > text->size() ? max - text->size() : 0;
            const auto got = static_cast<size_t>(n);
            if (got > room)
                *tooLong = true;
            text->append(chunk, got < room ? got : room);
            taken += got;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return !(n < 0 && errno == EAGAIN); // the end, or it cannot be read
    }
    return false;
}

} // namespace

bool find(const char *searchPath, Found *found) noexcept {
    if (findIn(searchPath, "zenity", found->path, sizeof found->path))
        found->tool = Tool::Zenity;
    else if (findIn(searchPath, "kdialog", found->path, sizeof found->path))
        found->tool = Tool::Kdialog;
    else
        return false;
    return true;
}

// A pending look for the tool's end; its run is null once the run no longer waits for it.
struct Run::Poll {
    Run *run;
    uint32_t delayMs;
};

bool Run::start(char *const *argv, bool discardErrors, size_t keep, Exited exited,
                void *context) noexcept {
    if (pid_ > 0 || !exited || !spawn(argv, discardErrors, &pid_, &outputFd_))
        return false;
    output_.clear();
    tooLong_ = false;
    keep_ = keep;
    exited_ = exited;
    context_ = context;
    if (!runloop::addSource(outputFd_, onOutput, this) || !watchExit()) {
        stop();
        return false;
    }
    return true;
}

// The tool's end is heard from its process descriptor, else looked for a little later each time.
bool Run::watchExit() {
    exitFd_ = openPidFd(pid_);
    if (exitFd_ >= 0)
        return runloop::addSource(exitFd_, onExit, this);
    poll_ = new (std::nothrow) Poll{this, kFirstPollMs};
    if (poll_ && runloop::postDelayed(poll_->delayMs, onPoll, poll_))
        return true;
    delete poll_;
    poll_ = nullptr;
    return false;
}

void Run::stop() noexcept {
    if (pid_ <= 0)
        return;
    // The whole group: helpers the tool started go with it.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    exited_ = nullptr;
    closeChannels();
}

void Run::closeChannels() {
    if (outputFd_ >= 0) {
        runloop::removeSource(outputFd_);
        close(outputFd_);
        outputFd_ = -1;
    }
    if (exitFd_ >= 0) {
        runloop::removeSource(exitFd_);
        close(exitFd_);
        exitFd_ = -1;
    }
    if (poll_) {
        poll_->run = nullptr;
        poll_ = nullptr;
    }
}

void Run::readOutput() {
    if (outputFd_ < 0 || !drain(outputFd_, &output_, keep_, &tooLong_))
        return;
    runloop::removeSource(outputFd_);
    close(outputFd_);
    outputFd_ = -1;
}

// Collects the tool once it has ended and reports it with what it printed before; false while
// it runs. A child it left holding its output is not waited for.
bool Run::finishIfEnded() {
    int raw = 0;
    pid_t got;
    do {
        got = waitpid(pid_, &raw, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0)
        return false;
    // Reaped by someone else (ECHILD): its status is unknown.
    Exit exit{got == pid_ && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}, false, false};
    pid_ = -1;
    readOutput();
    closeChannels();
    exit.output.swap(output_);
    exit.tooLong = tooLong_;
    if (exit.tooLong)
        exit.output.resize(qa::utf8Prefix(exit.output.data(), exit.output.size()));
    exit.isText = exit.output.find('\0') == std::string::npos &&
                  qa::isUtf8(exit.output.data(), exit.output.size());
    const Exited exited = exited_;
    exited_ = nullptr;
    exited(context_, exit);
    return true;
}

// Sources removed in the same turn of the loop may still be called once: both check.
void Run::onOutput(void *data) {
    auto &run = *static_cast<Run *>(data);
    if (run.pid_ > 0)
        run.readOutput();
}

void Run::onExit(void *data) {
    auto &run = *static_cast<Run *>(data);
    if (run.pid_ > 0)
        run.finishIfEnded();
}

void Run::onPoll(void *data) {
    auto *poll = static_cast<Poll *>(data);
    if (poll->run && !poll->run->finishIfEnded()) {
        poll->delayMs = poll->delayMs * 2 < kLongestPollMs ? poll->delayMs * 2 : kLongestPollMs;
        if (runloop::postDelayed(poll->delayMs, onPoll, poll))
            return;
        poll->run->poll_ = nullptr; // out of memory: its end is no longer looked for
    }
    delete poll;
}

} // namespace tov::host::dialogtool
