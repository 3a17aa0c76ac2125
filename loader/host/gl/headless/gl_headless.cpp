// The headless GL display: EGL without a window; every presented frame is read back into
// memory, where tests look at it. Its drawable has the size a window's would have: the window's
// own (the headless window has the screen's size, as the device surface does).
#include <atomic>

#include "host/gl/egl_display.h"
#include "host/screen/screen.h"
#include "host/window/window.h"

namespace tov::host {

namespace {

// A size set by a test; 0: none, the window's.
std::atomic<int32_t> g_width{0};
std::atomic<int32_t> g_height{0};
std::atomic<int32_t> g_maxVersion{3};

class HeadlessGL final : public EglDisplay {
  public:
    HeadlessGL() noexcept : EglDisplay(0, EGL_DEFAULT_DISPLAY, nullptr, false, true) {}

    GLContext createContext(int32_t majorVersion) noexcept override {
        if (majorVersion > g_maxVersion.load())
            return nullptr;
        return EglDisplay::createContext(majorVersion);
    }

    void drawableSize(int32_t *width, int32_t *height) noexcept override {
        *width = g_width.load();
        *height = g_height.load();
        if (*width > 0 && *height > 0)
            return;
        window::windowService().pixelSize(width, height);
        if (*width > 0 && *height > 0)
            return;
        // No window has been opened: the screen it would have.
        const ScreenInfo screen = mainScreen();
        *width = static_cast<int32_t>(screen.widthPoints);
        *height = static_cast<int32_t>(screen.heightPoints);
    }
};

} // namespace

GLDisplay &headlessGL() noexcept {
    static HeadlessGL display;
    return display;
}

namespace headless_gl {

void forgetFrames() noexcept;

void setDrawableSize(int32_t width, int32_t height) noexcept {
    g_width.store(width);
    g_height.store(height);
}

void setMaxVersion(int32_t majorVersion) noexcept {
    g_maxVersion.store(majorVersion);
}

void reset() noexcept {
    forgetFrames();
    g_width.store(0);
    g_height.store(0);
    g_maxVersion.store(3);
}

} // namespace headless_gl

} // namespace tov::host
