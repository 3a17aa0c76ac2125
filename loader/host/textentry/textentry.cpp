// Choice of the text-entry service.
#include "host/textentry/textentry.h"

#include <atomic>

namespace tov::host::textentry {

Service &headlessService() noexcept;

namespace {
std::atomic<Service *> g_service{nullptr};
}

Service &service() noexcept {
    Service *s = g_service.load(std::memory_order_acquire);
    return s ? *s : headlessService();
}

void setService(Service *s) noexcept {
    g_service.store(s, std::memory_order_release);
}

} // namespace tov::host::textentry
