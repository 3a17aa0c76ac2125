// The desktop's own entry dialog: zenity or kdialog, started with an argument vector (never
// through a shell, so that a prompt from the game is only ever shown). What it prints is read
// through the run loop; its exit, and its exit status, say whether the player answered.
#include <string>
#include <vector>

#include "host/dialogtool/dialog_tool.h"
#include "host/textentry/textentry.h"

namespace tov::host::textentry {

namespace {

// More than any answer is kept; the rest of a longer output is read and dropped.
constexpr size_t kMaxAnswerBytes = 4096;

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

class Desktop final : public Service {
  public:
    explicit Desktop(const Found &found) : found_(found) {}
    ~Desktop() override { dismiss(); }

    bool show(const Request &request, Answered answered, void *context) noexcept override {
        if (run_.running() || !answered)
            return false;
        const std::vector<std::string> args = arguments(found_, request);
        std::vector<char *> argv;
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        if (!run_.start(argv.data(), true, kMaxAnswerBytes, exited, this))
            return false;
        answered_ = answered;
        context_ = context;
        return true;
    }

    // The dialog and anything it started end at once; no answer is given.
    void dismiss() noexcept override {
        run_.stop();
        answered_ = nullptr;
    }

  private:
    // The player answered when the dialog ended well with text; anything else is a cancel, an
    // answer that is not UTF-8 text (a NUL byte, a malformed sequence) too.
    static void exited(void *context, dialogtool::Exit &exit) {
        auto &self = *static_cast<Desktop *>(context);
        const Answered answered = self.answered_;
        self.answered_ = nullptr;
        if (!answered)
            return;
        std::string &text = exit.output;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        answered(self.context_, exit.status == 0 && exit.isText ? text.c_str() : nullptr);
    }

    Found found_;
    dialogtool::Run run_;
    Answered answered_ = nullptr;
    void *context_ = nullptr;
};

} // namespace

std::unique_ptr<Service> newDesktopService(const char *searchPath) {
    Found found;
    if (!dialogtool::find(searchPath, &found))
        return nullptr;
    return std::make_unique<Desktop>(found);
}

} // namespace tov::host::textentry
