// The EGL half shared by the headless and the window back ends: display, configuration,
// contexts and the optional window surface.
#pragma once

#include <EGL/egl.h>
#include <pthread.h>

#include "host/gl/gl_host.h"

namespace tov::host {

class EglDisplay : public GLDisplay {
  public:
    // platform 0 with a null window: a display without any window (surfaceless). With
    // windowLater, the configuration suits a window surface made later (makeWindowSurface).
    EglDisplay(EGLenum platform, void *nativeDisplay, void *nativeWindow,
               bool windowLater = false) noexcept;
    ~EglDisplay();

    bool open() noexcept override;
    GLContext createContext(int32_t majorVersion) noexcept override;
    void destroyContext(GLContext context) noexcept override;
    bool makeCurrent(GLContext context) noexcept override;
    GLProc procAddress(const char *name) noexcept override;

  protected:
    EGLDisplay display() const noexcept { return display_; }
    EGLSurface surface() noexcept;
    // The window surface on a native window, or its end; contexts made current afterwards draw
    // on it. False when EGL can't use the window.
    bool makeWindowSurface(void *nativeWindow) noexcept;
    void destroyWindowSurface() noexcept;
    void *nativeWindow() const noexcept { return nativeWindow_; }

  private:
    bool openLocked() noexcept;

    EGLenum platform_;
    void *nativeDisplay_;
    void *nativeWindow_;
    bool windowLater_;
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    bool tried_ = false;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLConfig config_ = nullptr;
    EGLSurface surface_ = EGL_NO_SURFACE;
};

} // namespace tov::host
