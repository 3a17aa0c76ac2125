// SDL message boxes, for runs with a display. SDL wants them shown on the main thread, which is
// the UI thread here.
#include <SDL.h>

#include <cstdio>
#include <mutex>

#include "host/dialog/dialog.h"
#include "host/environment/environment.h"

namespace tov::host {

namespace {

constexpr char kCannotShow[] =
    "no message box can be shown (SDL: %s): each dialog is written on standard error and "
    "answered with TOV_DIALOG_ANSWER or its first button\n";
constexpr char kNoButton[] =
    "a message box gave no button (the desktop's message-box tool ended without naming one, or "
    "the box was closed): such a dialog is written on standard error and answered with "
    "TOV_DIALOG_ANSWER or its first button\n";

class SdlDialogs final : public DialogService {
  public:
    int32_t showMessageBox(const MessageBox &box) noexcept override {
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
        if (SDL_ShowMessageBox(&data, &pressed) == 0) {
            if (pressed >= 0 && pressed < count)
                return pressed;
            // SDL takes a tool that ends without naming a button (it could not open the
            // display, printed nothing or something else, or ended with a status below 128) for
            // a box closed without one. Whoever waits for the box still gets its answer.
            std::call_once(saidNoButton_, [] { std::fputs(kNoButton, stderr); });
            return answerAsHeadless(box);
        }
        // SDL shows boxes through a tool of the desktop and, failing that, through X fonts that
        // a bare X server lacks.
        const char *reason = SDL_GetError();
        std::call_once(saidCannotShow_, [reason] { std::fprintf(stderr, kCannotShow, reason); });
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

// The displays SDL was asked to open, as the environment names them.
void describeDisplays(char *out, size_t size) {
    const char *x11 = environment::value("DISPLAY");
    const char *wayland = environment::value("WAYLAND_DISPLAY");
    if (x11 && wayland)
        std::snprintf(out, size, "DISPLAY=%s or WAYLAND_DISPLAY=%s", x11, wayland);
    else if (x11 || wayland)
        std::snprintf(out, size, "%s=%s", x11 ? "DISPLAY" : "WAYLAND_DISPLAY", x11 ? x11 : wayland);
    else
        std::snprintf(out, size, "a display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
}

// Starts SDL's video on a driver that shows windows; otherwise says in one line which display
// could not be used and why, and leaves the video stopped.
bool startVideo() {
    char displays[512];
    describeDisplays(displays, sizeof displays);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "no usable display (SDL could not open %s: %s): running headless\n",
                     displays, SDL_GetError());
        return false;
    }
    const char *driver = SDL_GetCurrentVideoDriver();
    if (showsWindows(driver))
        return true;
    char chosen[64];
    std::snprintf(chosen, sizeof chosen, "%s", driver ? driver : "none");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (const char *asked = environment::value("SDL_VIDEODRIVER"))
        std::fprintf(stderr,
                     "no usable display (SDL_VIDEODRIVER=%s gives SDL's %s video driver, which "
                     "shows no window): running headless\n",
                     asked, chosen);
    else
        std::fprintf(stderr,
                     "no usable display (SDL could not open %s and fell back to its %s video "
                     "driver, which shows no window): running headless\n",
                     displays, chosen);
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
