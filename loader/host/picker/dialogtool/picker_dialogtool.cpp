// A desktop dialog tool's file chooser (zenity, else kdialog): run as a child process from an
// argument vector, its answer the path it prints and its exit status. Its output and its end are
// watched from the run loop, so the answer is taken when the tool exits, however long that is.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/picker/chooser.h"
#include "host/picker/picker.h"
#include "host/runloop/runloop.h"

extern char **environ;

namespace tov::host {

namespace {

enum class Tool : uint8_t { Zenity, Kdialog };

constexpr size_t kPathSize = 4096;
constexpr size_t kArgumentSize = 512;
constexpr int kMaxArguments = 12;
constexpr int kToolCancelled = 1; // both tools' exit status when the user cancels

// An executable named name in one of the directories of searchPath, into out. Only absolute
// directories count: never one relative to where the loader runs.
bool findTool(const char *searchPath, const char *name, char *out, size_t size) {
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

// The argument vector of a chooser: texts kept in one block of the caller's.
struct Arguments {
    char text[kMaxArguments][kArgumentSize];
    char *vector[kMaxArguments + 1] = {};
    int count = 0;

    bool add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        if (count == kMaxArguments)
            return false;
        va_list values;
        va_start(values, format);
        int n = std::vsnprintf(text[count], kArgumentSize, format, values);
        va_end(values);
        if (n < 0 || static_cast<size_t>(n) >= kArgumentSize)
            return false;
        vector[count] = text[count];
        vector[++count] = nullptr;
        return true;
    }
};

// Space-separated entries of a null-ended list.
void joinList(const char *const *list, char *out, size_t size) {
    size_t n = 0;
    out[0] = '\0';
    for (; *list; ++list) {
        int written = std::snprintf(out + n, size - n, "%s%s", n ? " " : "", *list);
        if (written < 0 || static_cast<size_t>(written) >= size - n)
            return;
        n += static_cast<size_t>(written);
    }
}

bool chooserArguments(Tool tool, const char *toolPath, uint32_t mediaTypes, Arguments *a) {
    const chooser::Filter *filters = chooser::filtersFor(mediaTypes);
    const char *title = chooser::titleFor(mediaTypes);
    char list[kArgumentSize - 64];
    if (!a->add("%s", toolPath))
        return false;
    if (tool == Tool::Zenity) {
        if (!a->add("--file-selection") || !a->add("--title=%s", title))
            return false;
        for (const chooser::Filter *f = filters; f->name; ++f) {
            joinList(f->patterns, list, sizeof list);
            if (!a->add("--file-filter=%s | %s", f->name, list))
                return false;
        }
        return true;
    }
    const char *home = std::getenv("HOME");
    joinList(filters[0].mimeTypes, list, sizeof list);
    return a->add("--title") && a->add("%s", title) && a->add("--getopenfilename") &&
           a->add("%s", home && *home == '/' ? home : "/") && a->add("%s", list);
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

class DialogToolPicker final : public ImagePickerService {
  public:
    bool find(const char *searchPath) {
        if (findTool(searchPath, "zenity", toolPath_, sizeof toolPath_))
            tool_ = Tool::Zenity;
        else if (findTool(searchPath, "kdialog", toolPath_, sizeof toolPath_))
            tool_ = Tool::Kdialog;
        else
            return false;
        return true;
    }

    bool sourceAvailable(PickerSource) noexcept override { return true; }
    uint32_t availableMediaTypes(PickerSource) noexcept override {
        return kPickerMediaImage | kPickerMediaMovie;
    }

    bool present(const PickerRequest &request, PickerDelegate *delegate) noexcept override {
        if (pid_ > 0 || !delegate || !request.mediaTypes)
            return false;
        Arguments arguments;
        if (!chooserArguments(tool_, toolPath_, request.mediaTypes, &arguments) ||
            !start(arguments.vector))
            return false;
        delegate_ = delegate;
        mediaTypes_ = request.mediaTypes;
        return true;
    }

    // The tool is ended at once; nothing it says afterwards is taken.
    void dismiss() noexcept override {
        if (pid_ <= 0)
            return;
        delegate_ = nullptr;
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        closeChannels();
    }

    static DialogToolPicker &instance() {
        static DialogToolPicker picker;
        return picker;
    }

  private:
    bool start(char *const *argv) {
        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawnattr_init(&attributes);
        // The loader keeps its termination signals blocked; the tool gets the usual ones.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(output[1]);
        if (spawned != 0) {
            close(output[0]);
            return false;
        }
        pid_ = pid;
        outputFd_ = output[0];
        exitFd_ = openPidFd(pid);
        fcntl(outputFd_, F_SETFL, O_NONBLOCK);
        outputLength_ = 0;
        outputTooLong_ = false;
        if (exitFd_ < 0 || !runloop::addSource(outputFd_, onOutput, this) ||
            !runloop::addSource(exitFd_, onExit, this)) {
            dismiss();
            return false;
        }
        return true;
    }

    void closeChannels() {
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
    }

    // Takes what the tool has written so far; at its end, stops watching.
    void readOutput() {
        while (outputFd_ >= 0) {
            char chunk[1024];
            ssize_t n = read(outputFd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return; // nothing more for now
            if (n == 0) {
                runloop::removeSource(outputFd_);
                close(outputFd_);
                outputFd_ = -1;
                return;
            }
            const size_t room = sizeof output_ - 1 - outputLength_;
            if (static_cast<size_t>(n) > room)
                outputTooLong_ = true;
            const size_t kept = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
            std::memcpy(output_ + outputLength_, chunk, kept);
            outputLength_ += kept;
        }
    }

    // Sources removed in the same turn of the loop may still be called once: both check.
    static void onOutput(void *data) {
        auto &self = *static_cast<DialogToolPicker *>(data);
        if (self.pid_ > 0)
            self.readOutput();
    }

    static void onExit(void *data) {
        auto &self = *static_cast<DialogToolPicker *>(data);
        if (self.pid_ <= 0)
            return;
        int status = 0;
        const pid_t ended = waitpid(self.pid_, &status, WNOHANG);
        if (ended == 0 || (ended < 0 && errno == EINTR))
            return;
        // Reaped by someone else (ECHILD): its status is unknown.
        const int code = ended == self.pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        self.pid_ = -1;
        self.readOutput();
        self.closeChannels();
        PickerDelegate *delegate = self.delegate_;
        self.delegate_ = nullptr;
        if (!delegate)
            return;
        if (code == kToolCancelled) {
            delegate->pickerCancelled();
            return;
        }
        self.output_[self.outputLength_] = '\0';
        if (char *newline = std::strchr(self.output_, '\n'))
            *newline = '\0';
        if (code != 0 || self.outputTooLong_ || self.output_[0] != '/') {
            std::fprintf(stderr, "picker: %s ended without a file (status %d)\n", self.toolPath_,
                         code);
            delegate->pickerFailed();
            return;
        }
        chooser::deliverFile(self.output_, self.mediaTypes_, delegate);
    }

    Tool tool_ = Tool::Zenity;
    char toolPath_[kPathSize] = {};
    // The running tool and what it has written.
    pid_t pid_ = -1;
    int outputFd_ = -1;
    int exitFd_ = -1;
    char output_[kPathSize + 2] = {};
    size_t outputLength_ = 0;
    bool outputTooLong_ = false;
    PickerDelegate *delegate_ = nullptr;
    uint32_t mediaTypes_ = 0;
};

} // namespace

ImagePickerService *dialogToolPicker(const char *searchPath) noexcept {
    DialogToolPicker &picker = DialogToolPicker::instance();
    picker.dismiss();
    return picker.find(searchPath) ? &picker : nullptr;
}

} // namespace tov::host
