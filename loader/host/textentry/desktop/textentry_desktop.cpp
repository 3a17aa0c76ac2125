// The desktop's own entry dialog: zenity or kdialog, started with an argument vector (never
// through a shell, so that a prompt from the game is only ever shown). What it prints is read
// through the run loop; its exit status says whether the player answered.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/dialogtool/dialog_tool.h"
#include "host/runloop/runloop.h"
#include "host/textentry/textentry.h"

namespace tov::host::textentry {

namespace {

// More than any answer is kept; the rest of a longer output is read and dropped.
constexpr size_t kMaxAnswerBytes = 4096;
// How long a closed dialog has to end before it is killed.
constexpr uint32_t kKillAfterMs = 2000;
constexpr uint32_t kFirstReapMs = 5;
constexpr uint32_t kLongestReapMs = 200;

using dialogtool::Found;
using dialogtool::Tool;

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
    bool tooLong = false; // the rest of a longer output is dropped
    if (!dialogtool::readOutput(run->fd, &run->output, kMaxAnswerBytes, &tooLong))
        return;
    stopReading(run);
    startReaping(run);
}

class Desktop final : public Service {
  public:
    explicit Desktop(const Found &found) : found_(found) {}
    ~Desktop() override { dismiss(); }

    bool show(const Request &request, Answered answered, void *context) noexcept override {
        if (open_ || !answered)
            return false;
        const std::vector<std::string> args = arguments(found_, request);
        std::vector<char *> argv;
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        dialogtool::Child child;
        if (!dialogtool::spawn(argv.data(), true, &child))
            return false;
        auto *run = new Run;
        run->pid = child.pid;
        run->fd = child.output;
        run->answered = answered;
        run->context = context;
        run->open = &open_;
        if (!runloop::addSource(run->fd, onReadable, run)) {
            run->answered = nullptr;
            stopReading(run);
            kill(child.pid, SIGKILL);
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
    if (!dialogtool::find(searchPath, &found))
        return nullptr;
    return std::make_unique<Desktop>(found);
}

} // namespace tov::host::textentry
