// Choice of the GL display.
#include "host/gl/gl_host.h"

#include <atomic>

namespace tov::host {

namespace {
// Null until a display is installed, and again after null is installed.
std::atomic<GLDisplay *> g_display{nullptr};
}

GLDisplay &glDisplay() noexcept {
    // Acquire pairs with the release store in setGLDisplay, so a display installed on another
    // thread is seen fully built.
    GLDisplay *display = g_display.load(std::memory_order_acquire);
    return display ? *display : headlessGL();
}

void setGLDisplay(GLDisplay *display) noexcept {
    g_display.store(display, std::memory_order_release);
}

bool openGLDisplay() noexcept {
    return glDisplay().open();
}

GLProc glProcAddress(const char *name) noexcept {
    return glDisplay().procAddress(name);
}

} // namespace tov::host
