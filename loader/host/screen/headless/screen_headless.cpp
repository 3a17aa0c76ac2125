// Headless screen: a fixed phone-sized screen, 375 x 667 points at two pixels per point.
#include "host/screen/screen.h"

namespace tov::host {

namespace {

class HeadlessScreen final : public ScreenProvider {
  public:
    ScreenInfo mainScreen() const noexcept override {
        return ScreenInfo{2.0, true, 2.0, Idiom::Phone, 375.0, 667.0};
    }
};

const HeadlessScreen g_headless;

} // namespace

const ScreenProvider &headlessScreen() noexcept {
    return g_headless;
}

} // namespace tov::host
