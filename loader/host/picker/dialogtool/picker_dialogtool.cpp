// A desktop dialog tool's file chooser (zenity, else kdialog): run as a child process from an
// argument vector, its answer the path it prints and its exit status. Its output and its end are
// watched from the run loop, so the answer is taken when the tool exits, however long that is.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/dialogtool/dialog_tool.h"
#include "host/picker/chooser.h"
#include "host/picker/picker.h"
#include "host/runloop/runloop.h"

namespace tov::host {

namespace {

using dialogtool::Tool;

constexpr size_t kPathSize = dialogtool::kPathSize;
constexpr size_t kArgumentSize = 512;
constexpr int kMaxArguments = 12;
constexpr int kToolCancelled = 1; // both tools' exit status when the user cancels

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
    bool find(const char *searchPath) { return dialogtool::find(searchPath, &tool_); }

    bool sourceAvailable(PickerSource) noexcept override { return true; }
    uint32_t availableMediaTypes(PickerSource) noexcept override {
        return kPickerMediaImage | kPickerMediaMovie;
    }

    bool present(const PickerRequest &request, PickerDelegate *delegate) noexcept override {
        if (pid_ > 0 || !delegate || !request.mediaTypes)
            return false;
        Arguments arguments;
        if (!chooserArguments(tool_.tool, tool_.path, request.mediaTypes, &arguments) ||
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
        dialogtool::Child child;
        if (!dialogtool::spawn(argv, false, &child))
            return false;
        pid_ = child.pid;
        outputFd_ = child.output;
        exitFd_ = openPidFd(child.pid);
        output_.clear();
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
        if (outputFd_ < 0 || !dialogtool::readOutput(outputFd_, &output_, kPathSize + 1,
                                                     &outputTooLong_))
            return;
        runloop::removeSource(outputFd_);
        close(outputFd_);
        outputFd_ = -1;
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
        std::string &path = self.output_;
        path.erase(std::min(path.find('\n'), path.size()));
        if (code != 0 || self.outputTooLong_ || path[0] != '/') {
            std::fprintf(stderr, "picker: %s ended without a file (status %d)\n", self.tool_.path,
                         code);
            delegate->pickerFailed();
            return;
        }
        chooser::deliverFile(path.c_str(), self.mediaTypes_, delegate);
    }

    dialogtool::Found tool_ = {};
    // The running tool and what it has written.
    pid_t pid_ = -1;
    int outputFd_ = -1;
    int exitFd_ = -1;
    std::string output_;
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
