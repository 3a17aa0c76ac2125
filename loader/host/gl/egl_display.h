// The EGL half shared by the headless and the window back ends: display, configuration,
// contexts and the optional window surface.
#pragma once

#include <EGL/egl.h>
#include <pthread.h>

#include "host/gl/gl_host.h"

namespace tov::host {

class EglDisplay : public GLDisplay {
  public:
    // platform 0 with a null window: a display without any window (surfaceless).
    EglDisplay(EGLenum platform, void *nativeDisplay, void *nativeWindow) noexcept;
    ~EglDisplay();

    bool open() noexcept override;
    GLContext createContext(int32_t majorVersion) noexcept override;
    void destroyContext(GLContext context) noexcept override;
    bool makeCurrent(GLContext context) noexcept override;
    GLProc procAddress(const char *name) noexcept override;

  protected:
    EGLDisplay display() const noexcept { return display_; }
    EGLSurface surface() const noexcept { return surface_; }
    void *nativeWindow() const noexcept { return nativeWindow_; }

  private:
    bool openLocked() noexcept;

    EGLenum platform_;
    void *nativeDisplay_;
    void *nativeWindow_;
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    bool tried_ = false;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLConfig config_ = nullptr;
    EGLSurface surface_ = EGL_NO_SURFACE;
};

} // namespace tov::host
