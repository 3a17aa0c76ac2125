// Choice of the text-entry service.
#include "host/textentry/textentry.h"

#include <cstdio>
#include <cstdlib>

#include "host/installed/installed.h"

namespace tov::host::textentry {

namespace {
Installed<Service> g_service;
} // namespace

Service &headlessService() noexcept;

Service &service() noexcept {
    return g_service.get(headlessService);
}

void setService(Service *service) noexcept {
    g_service.set(service);
}

void choose(BackEnd backEnd) noexcept {
    if (const char *answer = std::getenv("TOV_TEXT_ENTRY_ANSWER"))
        headless::setDefaultAnswer(answer);
    static std::unique_ptr<Service> desktop;
    if (backEnd == BackEnd::Sdl && !desktop)
        desktop = newDesktopService(std::getenv("PATH"));
    if (backEnd == BackEnd::Sdl && !desktop)
        std::fprintf(stderr, "text entry: no entry dialog of the desktop (zenity, kdialog) "
                             "found; the configured answer is given\n");
    setService(backEnd == BackEnd::Sdl ? desktop.get() : nullptr);
}

} // namespace tov::host::textentry
