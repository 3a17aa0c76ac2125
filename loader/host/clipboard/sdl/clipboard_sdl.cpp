// The window system's clipboard through SDL, for runs with a display.
#include <SDL.h>

#include <cstring>
#include <mutex>

#include "host/clipboard/clipboard.h"

namespace tov::host::clipboard {

namespace {

class Sdl final : public Service {
  public:
    void setText(const char *text) noexcept override { SDL_SetClipboardText(text ? text : ""); }
    bool getText(char *buffer, size_t size, size_t *length) noexcept override {
        // No text on the clipboard: false, with buffer and *length untouched.
        if (!SDL_HasClipboardText())
            return false;
        char *text = SDL_GetClipboardText();
        if (!text)
            return false;
        size_t full = std::strlen(text);
        if (buffer && size > 0) {
            size_t n = full < size - 1 ? full : size - 1;
            std::memcpy(buffer, text, n);
            buffer[n] = '\0';
        }
        // The string SDL handed over is freed only after its bytes have been copied.
        SDL_free(text);
        *length = full;
        return true;
    }
};

} // namespace

Service *sdlService() noexcept {
    static Sdl service;
    static bool started = false;
    static std::once_flag once;
    // SDL's video subsystem is started at most once, whatever thread asks first; a failed start is
    // remembered, so every later call answers null too.
    std::call_once(once, [] { started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0; });
    return started ? &service : nullptr;
}

} // namespace tov::host::clipboard
