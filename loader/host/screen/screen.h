// Screen information from the host: the main screen's scale, native scale, idiom and bounds.
// A back end provides it; the headless one answers a fixed phone-sized screen.
#pragma once

#include <cstdint>

namespace tov::host {

// The user-interface idiom of the device; None on a platform that has no idioms.
enum class Idiom : uint8_t { None, Phone, Pad };

struct ScreenInfo {
    double scale;        // pixels per point
    bool hasNativeScale; // the screen answers a native scale
    double nativeScale;  // meaningful only when hasNativeScale is set
    Idiom idiom;
    double widthPoints; // bounds of the main screen
    double heightPoints;
};

class ScreenProvider {
  public:
    virtual ScreenInfo mainScreen() const noexcept = 0;

  protected:
    ~ScreenProvider() = default;
};

// The provider in use: the headless one until another is installed.
const ScreenProvider &screenProvider() noexcept;
// Installs a provider (kept by pointer; it must outlive its use); null restores the headless
// one. Back ends and tests use it.
void setScreenProvider(const ScreenProvider *provider) noexcept;
const ScreenProvider &headlessScreen() noexcept;

inline ScreenInfo mainScreen() noexcept {
    return screenProvider().mainScreen();
}

} // namespace tov::host
