// SDL message boxes, for runs with a display. SDL wants them shown on the main thread, which is
// the UI thread here.
#include <SDL.h>

#include <mutex>

#include "host/dialog/dialog.h"
#include "host/environment/environment.h"
#include "host/window/window.h"

namespace tov::host {

namespace {

constexpr char kCannotShow[] =
    "no message box can be shown (SDL: %s): each dialog is written on standard error and "
    "answered with TOV_DIALOG_ANSWER or its first button";
constexpr char kNoButton[] =
    "a message box gave no button (the desktop's message-box tool ended without naming one, or "
    "the box was closed): such a dialog is written on standard error and answered with "
    "TOV_DIALOG_ANSWER or its first button";

class SdlDialogs final : public DialogService {
  public:
    int32_t showMessageBox(const MessageBox &box) noexcept override {
        // A run that a termination signal ends shows no more boxes: the signal waits for the
        // run loop, which this box would hold up.
        if (window::terminationPending())
            return -1;
        SDL_MessageBoxButtonData buttons[kMaxMessageBoxButtons];
        int32_t count =
            box.buttonCount < kMaxMessageBoxButtons ? box.buttonCount : kMaxMessageBoxButtons;
        for (int32_t i = 0; i < count; ++i) {
            buttons[i].flags = 0;
            if (i == 0)
                buttons[i].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
            buttons[i].buttonid = i;
            buttons[i].text = box.buttons[i] ? box.buttons[i] : "";
        }
        SDL_MessageBoxData data{};
        data.flags = SDL_MESSAGEBOX_ERROR;
        data.window = nullptr;
        data.title = box.title ? box.title : "";
        data.message = box.text ? box.text : "";
        data.numbuttons = count;
        data.buttons = buttons;
        int pressed = -1;
        int shown;
        bool ended;
        {
            // SDL waits for the tool it starts, while the run loop cannot serve a signal.
            window::ForkedChildren tools;
            shown = SDL_ShowMessageBox(&data, &pressed);
            ended = tools.endedByTermination();
        }
        if (shown == 0 && pressed >= 0 && pressed < count)
            return pressed;
        if (ended)
            return -1; // closed by the run's end: nothing more to say
        if (shown == 0) {
            // SDL takes a tool that ends without naming a button (it could not open the
            // display, printed nothing or something else, or ended with a status below 128) for
            // a box closed without one. Whoever waits for the box still gets its answer.
            std::call_once(saidNoButton_, [] { environment::say("%s", kNoButton); });
            return answerAsHeadless(box);
        }
        // SDL shows boxes through a tool of the desktop and, failing that, through X fonts that
        // a bare X server lacks.
        const char *reason = SDL_GetError();
        std::call_once(saidCannotShow_, [reason] { environment::say(kCannotShow, reason); });
        return answerAsHeadless(box);
    }

  private:
    // The answer the headless service gives, with its line on standard error.
    int32_t answerAsHeadless(const MessageBox &box) noexcept {
        std::call_once(answerRead_, [] { headless::readDefaultAnswer(); });
        return headlessDialogs().showMessageBox(box);
    }

    std::once_flag saidCannotShow_, saidNoButton_, answerRead_;
};

// SDL's video drivers that show nothing on a screen. SDL falls back to its offscreen driver when
// no window system answers, and starts without an error.
constexpr const char *kDriversWithoutWindows[] = {"offscreen", "dummy", "evdev"};

bool showsWindows(const char *driver) {
    for (const char *hidden : kDriversWithoutWindows)
        if (driver && SDL_strcasecmp(driver, hidden) == 0)
            return false;
    return driver != nullptr;
}

// The displays SDL was asked to open, as the environment names them, escaped as every notice is.
void describeDisplays(environment::OneLine &line) {
    const char *x11 = environment::value("DISPLAY");
    const char *wayland = environment::value("WAYLAND_DISPLAY");
    if (!x11 && !wayland) {
        line.add("a display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
        return;
    }
    if (x11) {
        line.add("DISPLAY=");
        line.addOneLine(x11);
    }
    if (wayland) {
        line.add(x11 ? " or WAYLAND_DISPLAY=" : "WAYLAND_DISPLAY=");
        line.addOneLine(wayland);
    }
}

// Starts SDL's video on a driver that shows windows; otherwise says in one line which display
// could not be used and why, and leaves the video stopped.
bool startVideo() {
    environment::OneLine line;
    line.add("no usable display (");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        line.add("SDL could not open ");
        describeDisplays(line);
        line.add(": ");
        line.addOneLine(SDL_GetError());
    } else {
        const char *driver = SDL_GetCurrentVideoDriver();
        if (showsWindows(driver))
            return true;
        const char *asked = environment::value("SDL_VIDEODRIVER");
        if (asked) {
            line.add("SDL_VIDEODRIVER=");
            line.addOneLine(asked);
            line.add(" gives SDL's ");
        } else {
            line.add("SDL could not open ");
            describeDisplays(line);
            line.add(" and fell back to its ");
        }
        line.addOneLine(driver ? driver : "none");
        line.add(" video driver, which shows no window");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    line.add("): running headless");
    environment::say(line);
    return false;
}

} // namespace

DialogService *sdlDialogs() noexcept {
    static SdlDialogs dialogs;
    static bool started = false;
    static std::once_flag once;
    std::call_once(once, [] { started = startVideo(); });
    return started ? &dialogs : nullptr;
}

} // namespace tov::host
