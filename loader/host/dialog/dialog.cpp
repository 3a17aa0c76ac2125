// Choice of the dialog service and of the host back end.
#include "host/dialog/dialog.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tov::host {

namespace {

std::atomic<DialogService *> g_service{nullptr};

bool sameWord(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
        if (x != *b)
            return false;
    }
    return *a == *b;
}

bool nonEmpty(const char *text) {
    return text && *text;
}

} // namespace

DialogService &dialogService() noexcept {
    DialogService *service = g_service.load(std::memory_order_acquire);
    return service ? *service : headlessDialogs();
}

void setDialogService(DialogService *service) noexcept {
    g_service.store(service, std::memory_order_release);
}

int32_t showMessageBox(const MessageBox &box) noexcept {
    return dialogService().showMessageBox(box);
}

BackEnd chooseDialogService(const char *forced) noexcept {
    if (const char *answer = std::getenv("TOV_DIALOG_ANSWER"); nonEmpty(answer))
        headless::setDefaultAnswer(static_cast<int32_t>(std::strtol(answer, nullptr, 10)));
    const char *word = nonEmpty(forced) ? forced : std::getenv("TOV_HOST_BACKEND");
    bool wantSdl;
    if (nonEmpty(word) && sameWord(word, "headless"))
        wantSdl = false;
    else if (nonEmpty(word) && sameWord(word, "sdl"))
        wantSdl = true;
    else
        wantSdl = nonEmpty(std::getenv("DISPLAY")) || nonEmpty(std::getenv("WAYLAND_DISPLAY"));
    DialogService *sdl = wantSdl ? sdlDialogs() : nullptr;
    setDialogService(sdl);
    return sdl ? BackEnd::Sdl : BackEnd::Headless;
}

} // namespace tov::host
