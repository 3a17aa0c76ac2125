// Choice of the clipboard service.
#include "host/clipboard/clipboard.h"

#include "host/installed/installed.h"

namespace tov::host::clipboard {

// Defined by the headless back end; it is the book-style fallback handed to g_service whenever no
// service is installed.
Service &headlessService() noexcept;

namespace {
Installed<Service> g_service;
} // namespace

Service &service() noexcept {
    return g_service.get(headlessService);
}

void setService(Service *service) noexcept {
    g_service.set(service);
}

void choose(BackEnd backEnd) noexcept {
    // When SDL's video cannot start, sdlService answers null and this installs the headless
    // service instead.
    setService(backEnd == BackEnd::Sdl ? sdlService() : nullptr);
}

} // namespace tov::host::clipboard
