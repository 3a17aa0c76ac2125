// The desktop's own entry dialog: zenity or kdialog, started with an argument vector (never
// through a shell, so that a prompt from the game is only ever shown). What it prints is read
// through the run loop; its exit status says whether the player answered.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/runloop/runloop.h"
#include "host/textentry/textentry.h"

extern char **environ;

namespace tov::host::textentry {

namespace {

// More than any answer is kept; the rest of a longer output is read and dropped.
constexpr size_t kMaxAnswerBytes = 4096;
// How long a closed dialog has to end before it is killed.
constexpr uint32_t kKillAfterMs = 2000;
constexpr uint32_t kFirstReapMs = 5;
constexpr uint32_t kLongestReapMs = 200;

enum class Tool { Zenity, Kdialog };

struct Found {
    Tool tool;
    std::string path;
};

// The first of the tools in the first directory of searchPath that has it.
bool findTool(const char *searchPath, Found *found) {
    const std::pair<Tool, const char *> tools[] = {{Tool::Zenity, "zenity"},
                                                   {Tool::Kdialog, "kdialog"}};
    for (const auto &[tool, name] : tools) {
        std::string path = searchPath ? searchPath : "";
        size_t start = 0;
        while (start <= path.size()) {
            size_t colon = path.find(':', start);
            std::string directory =
                path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            start = colon == std::string::npos ? path.size() + 1 : colon + 1;
            if (directory.empty() || directory[0] != '/')
                continue; // only absolute directories: never one relative to where we run
            std::string candidate = directory + "/" + name;
            struct stat info;
            if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                access(candidate.c_str(), X_OK) == 0) {
                *found = {tool, candidate};
                return true;
            }
        }
    }
    return false;
}

// zenity reads its label's text with backslash escapes and an underscore as a mnemonic.
std::string literalLabel(const char *text) {
    std::string out;
    for (const char *p = text; *p; ++p) {
        if (*p == '\\' || *p == '_')
            out += *p;
        out += *p;
    }
    return out;
}

std::vector<std::string> arguments(const Found &found, const Request &request) {
    const char *prompt = request.prompt ? request.prompt : "";
    const char *defaultText = request.defaultText ? request.defaultText : "";
    const bool secure = (request.flags & kSecure) != 0;
    if (found.tool == Tool::Zenity) {
        // Every value is joined to its option, so that none is taken for an option itself.
        std::vector<std::string> args = {found.path, "--entry", std::string("--title=") + prompt,
                                         "--text=" + literalLabel(prompt),
                                         std::string("--entry-text=") + defaultText};
        if (secure)
            args.emplace_back("--hide-text");
        return args;
    }
    // Each option takes the argument after it as its value, whatever it starts with.
    std::vector<std::string> args = {found.path, "--title", prompt,
                                     secure ? "--password" : "--inputbox", prompt};
    if (!secure) {
        if (defaultText[0] == '-')
            args.emplace_back("--"); // the default text is not an option
        args.emplace_back(defaultText);
    }
    return args;
}

// One dialog, from its start until its process has been collected. A dialog closed without an
// answer goes on by itself until then.
struct Run {
    pid_t pid = -1;
    int fd = -1;
    std::string output;
    Answered answered = nullptr; // null once closed without an answer
    void *context = nullptr;
    Run **open = nullptr; // the service's open dialog, cleared when this one ends
    bool reaping = false;
    uint32_t reapMs = kFirstReapMs;
    uint32_t waitedMs = 0;
};

void stopReading(Run *run) {
    if (run->fd < 0)
        return;
    runloop::removeSource(run->fd);
    close(run->fd);
    run->fd = -1;
}

void finish(Run *run, bool exitedWell) {
    if (run->open && *run->open == run)
        *run->open = nullptr;
    if (run->answered) {
        std::string &text = run->output;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        run->answered(run->context, exitedWell ? text.c_str() : nullptr);
    }
    delete run;
}

// Collects the process once it has ended, looking again a little later each time; a dialog
// closed without an answer that does not end is killed.
void reap(void *context) {
    auto *run = static_cast<Run *>(context);
    int status = 0;
    pid_t got = waitpid(run->pid, &status, WNOHANG);
    if (got == run->pid || (got < 0 && errno != EINTR)) {
        finish(run, got == run->pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return;
    }
    if (!run->answered && run->waitedMs >= kKillAfterMs)
        kill(run->pid, SIGKILL);
    run->waitedMs += run->reapMs;
    runloop::postDelayed(run->reapMs, reap, run);
    if (run->reapMs < kLongestReapMs)
        run->reapMs *= 2;
}

void startReaping(Run *run) {
    if (run->reaping)
        return;
    run->reaping = true;
    reap(run);
}

void onReadable(void *context) {
    auto *run = static_cast<Run *>(context);
    char buffer[1024];
    for (;;) {
        ssize_t n = read(run->fd, buffer, sizeof buffer);
        if (n > 0) {
            size_t room = kMaxAnswerBytes - run->output.size();
            run->output.append(buffer, static_cast<size_t>(n) < room ? n : room);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        break; // the end of the output, or it cannot be read
    }
    stopReading(run);
    startReaping(run);
}

class Desktop final : public Service {
  public:
    explicit Desktop(Found found) : found_(std::move(found)) {}
    ~Desktop() override { dismiss(); }

    bool show(const Request &request, Answered answered, void *context) noexcept override {
        if (open_ || !answered)
            return false;
        const std::vector<std::string> args = arguments(found_, request);
        std::vector<char *> argv;
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // The loader's threads keep termination signals blocked for its run loop; the dialog
        // gets the ordinary ones.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid;
        const int spawned =
            posix_spawn(&pid, found_.path.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(pipeFds[1]);
        if (spawned != 0) {
            close(pipeFds[0]);
            return false;
        }
        auto *run = new Run;
        run->pid = pid;
        run->fd = pipeFds[0];
        run->answered = answered;
        run->context = context;
        run->open = &open_;
        fcntl(run->fd, F_SETFL, fcntl(run->fd, F_GETFL) | O_NONBLOCK);
        if (!runloop::addSource(run->fd, onReadable, run)) {
            run->answered = nullptr;
            stopReading(run);
            kill(pid, SIGKILL);
            startReaping(run);
            return false;
        }
        open_ = run;
        return true;
    }

    void dismiss() noexcept override {
        Run *run = open_;
        if (!run)
            return;
        open_ = nullptr;
        run->open = nullptr;
        run->answered = nullptr;
        stopReading(run);
        kill(run->pid, SIGTERM);
        startReaping(run);
    }

  private:
    Found found_;
    Run *open_ = nullptr;
};

} // namespace

std::unique_ptr<Service> newDesktopService(const char *searchPath) {
    Found found;
    if (!findTool(searchPath, &found))
        return nullptr;
    return std::make_unique<Desktop>(std::move(found));
}

} // namespace tov::host::textentry
