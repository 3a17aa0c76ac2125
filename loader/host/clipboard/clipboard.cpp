// Choice of the clipboard service.
#include "host/clipboard/clipboard.h"

#include <atomic>

namespace tov::host::clipboard {

Service &headlessService() noexcept;

namespace {
std::atomic<Service *> g_service{nullptr};
} // namespace

Service &service() noexcept {
    Service *installed = g_service.load(std::memory_order_acquire);
    return installed ? *installed : headlessService();
}

void setService(Service *service) noexcept {
    g_service.store(service, std::memory_order_release);
}

void choose(BackEnd backEnd) noexcept {
    setService(backEnd == BackEnd::Sdl ? sdlService() : nullptr);
}

} // namespace tov::host::clipboard
