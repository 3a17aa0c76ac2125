// A desktop dialog tool's file chooser (zenity, else kdialog): run as a child process from an
// argument vector, its answer the path it prints and its exit status. Its output and its end are
// watched from the run loop, so the answer is taken when the tool exits, however long that is.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/dialogtool/dialog_tool.h"
#include "host/environment/environment.h"
#include "host/picker/chooser.h"
#include "host/picker/picker.h"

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

class DialogToolPicker final : public ImagePickerService {
  public:
    bool find(const char *searchPath) { return dialogtool::find(searchPath, &tool_); }

    bool sourceAvailable(PickerSource) noexcept override { return true; }
    uint32_t availableMediaTypes(PickerSource) noexcept override {
        return kPickerMediaImage | kPickerMediaMovie;
    }

    bool present(const PickerRequest &request, PickerDelegate *delegate) noexcept override {
        if (run_.running() || !delegate || !request.mediaTypes)
            return false;
        Arguments arguments;
        if (!chooserArguments(tool_.tool, tool_.path, request.mediaTypes, &arguments) ||
            !run_.start(arguments.vector, false, kPathSize + 1, exited, this))
            return false;
        delegate_ = delegate;
        mediaTypes_ = request.mediaTypes;
        return true;
    }

    // The tool and anything it started end at once; nothing it says afterwards is taken.
    void dismiss() noexcept override {
        run_.stop();
        delegate_ = nullptr;
    }

    static DialogToolPicker &instance() {
        static DialogToolPicker picker;
        return picker;
    }

  private:
    // The answer is the first line of what the tool printed, a path, when it ended well; an
    // answer that is not UTF-8 text (a NUL byte, a malformed sequence) is refused.
    static void exited(void *context, dialogtool::Exit &exit) {
        auto &self = *static_cast<DialogToolPicker *>(context);
        PickerDelegate *delegate = self.delegate_;
        self.delegate_ = nullptr;
        if (!delegate)
            return;
        if (exit.status == kToolCancelled) {
            delegate->pickerCancelled();
            return;
        }
        std::string &path = exit.output;
        path.erase(std::min(path.find('\n'), path.size()));
        if (exit.status != 0 || exit.tooLong || !exit.isText || path[0] != '/') {
            environment::say("picker: %s ended without a file (status %d)", self.tool_.path,
                             exit.status);
            delegate->pickerFailed();
            return;
        }
        chooser::deliverFile(path.c_str(), self.mediaTypes_, delegate);
    }

    dialogtool::Found tool_ = {};
    dialogtool::Run run_;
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
