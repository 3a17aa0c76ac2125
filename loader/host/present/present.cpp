// The presenter in use and the displayed notice shared by the back ends.
#include "host/present/present.h"

#include <atomic>

#include "host/installed/installed.h"

namespace tov::host::present {

namespace {

Installed<Presenter> g_presenter;
std::atomic<DisplayedListener> g_listener{nullptr};

} // namespace

Presenter &presenter() noexcept {
    return g_presenter.get(headlessPresenter);
}

void setPresenter(Presenter *presenter) noexcept {
    g_presenter.set(presenter);
}

void setDisplayedListener(DisplayedListener listener) noexcept {
    g_listener.store(listener, std::memory_order_release);
}

void reportDisplayed() noexcept {
    if (DisplayedListener listener = g_listener.load(std::memory_order_acquire))
        listener();
}

} // namespace tov::host::present
