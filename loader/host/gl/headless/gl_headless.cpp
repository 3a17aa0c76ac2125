// The headless GL display: EGL without a window; every presented frame is read back into
// memory, where tests look at it.
#include <atomic>

#include "host/gl/egl_display.h"

namespace tov::host {

namespace {

std::atomic<int32_t> g_width{320};
std::atomic<int32_t> g_height{480};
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
    g_width.store(320);
    g_height.store(480);
    g_maxVersion.store(3);
}

} // namespace headless_gl

} // namespace tov::host
