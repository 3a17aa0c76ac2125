// Choice of the screen-information provider.
#include "host/screen/screen.h"

#include <atomic>

namespace tov::host {

namespace {
std::atomic<const ScreenProvider *> g_provider{nullptr};
}

const ScreenProvider &screenProvider() noexcept {
    // Null until a provider is installed; the release/acquire pairing makes the installed
    // provider's state visible to readers on other threads.
    const ScreenProvider *provider = g_provider.load(std::memory_order_acquire);
    return provider ? *provider : headlessScreen();
}

void setScreenProvider(const ScreenProvider *provider) noexcept {
    g_provider.store(provider, std::memory_order_release);
}

} // namespace tov::host
