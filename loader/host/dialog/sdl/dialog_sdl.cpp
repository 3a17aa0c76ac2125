// SDL message boxes, for runs with a display. SDL wants them shown on the main thread, which is
// the UI thread here.
#include <SDL.h>

#include <cstdio>
#include <mutex>

#include "host/dialog/dialog.h"

namespace tov::host {

namespace {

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
        if (SDL_ShowMessageBox(&data, &pressed) != 0)
            return -1;
        return pressed;
    }
};

} // namespace

DialogService *sdlDialogs() noexcept {
    static SdlDialogs dialogs;
    static bool started = false;
    static std::once_flag once;
    std::call_once(once, [] {
        started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        if (!started)
            std::fprintf(stderr, "no usable display (%s): running headless\n", SDL_GetError());
    });
    return started ? &dialogs : nullptr;
}

} // namespace tov::host
