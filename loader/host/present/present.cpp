// The presenter in use and the displayed notice shared by the back ends.
#include "host/present/present.h"

#include <atomic>

namespace tov::host::present {

namespace {

std::atomic<Presenter *> g_presenter{nullptr};
std::atomic<DisplayedListener> g_listener{nullptr};

} // namespace

Presenter &presenter() noexcept {
    Presenter *installed = g_presenter.load(std::memory_order_acquire);
    return installed ? *installed : headlessPresenter();
}

void setPresenter(Presenter *presenter) noexcept {
    g_presenter.store(presenter, std::memory_order_release);
}

void setDisplayedListener(DisplayedListener listener) noexcept {
    g_listener.store(listener, std::memory_order_release);
}

void reportDisplayed() noexcept {
    if (DisplayedListener listener = g_listener.load(std::memory_order_acquire))
        listener();
}

} // namespace tov::host::present
