// The service a facility uses: one installed by a back end or a test, else its headless one.
#pragma once

#include <atomic>

namespace tov::host {

template <typename T> class Installed {
  public:
    // The installed service, or fallback() when none is installed; fallback runs only then.
    template <typename F> T &get(F fallback) const noexcept {
        T *installed = installed_.load(std::memory_order_acquire);
        return installed ? *installed : fallback();
    }
    // nullptr goes back to the fallback.
    void set(T *service) noexcept { installed_.store(service, std::memory_order_release); }

  private:
    std::atomic<T *> installed_{nullptr};
};

} // namespace tov::host
