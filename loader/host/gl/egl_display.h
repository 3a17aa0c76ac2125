// The EGL half shared by the headless and the window back ends: display, configuration,
// contexts with their presenting partners, the optional window surface and the presentation.
#pragma once

#include <EGL/egl.h>
#include <pthread.h>

#include "host/gl/gl_host.h"

namespace tov::host {

class EglDisplay : public GLDisplay {
  public:
    // platform 0 with a null window: a display without any window (surfaceless). With
    // windowLater, the configuration suits a window surface made later (makeWindowSurface).
    // keepsEveryFrame: every presented frame is read back (a display that shows it nowhere).
    EglDisplay(EGLenum platform, void *nativeDisplay, void *nativeWindow, bool windowLater = false,
               bool keepsEveryFrame = false) noexcept;
    ~EglDisplay();

    bool open() noexcept override;
    GLContext createContext(int32_t majorVersion) noexcept override;
    void destroyContext(GLContext context) noexcept override;
    bool makeCurrent(GLContext context) noexcept override;
    GLProc procAddress(const char *name) noexcept override;
    // Switches to the current context's partner, which resolves and reads the frame and has
    // showFrame show it, then back to the game's context as it was.
    bool present(const FrameBuffers &frame) noexcept override;

  protected:
    EGLDisplay display() const noexcept { return display_; }
    EGLSurface surface() noexcept;
    // The window surface on a native window, or its end; contexts made current afterwards draw
    // on it. False when EGL can't use the window.
    bool makeWindowSurface(void *nativeWindow) noexcept;
    void destroyWindowSurface() noexcept;
    void *nativeWindow() const noexcept { return nativeWindow_; }
    // With the partner current on drawOn and the frame bound for reading: shows it. Nothing to do
    // for a display without a window.
    virtual bool showFrame(EGLSurface drawOn, int32_t width, int32_t height) noexcept;

  private:
    struct Partner;
    bool openLocked() noexcept;
    Partner *partnerOf(EGLContext game) noexcept; // under partnersMutex_

    EGLenum platform_;
    void *nativeDisplay_;
    void *nativeWindow_;
    bool windowLater_;
    bool keepsEveryFrame_;
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    bool tried_ = false;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLConfig config_ = nullptr;
    EGLSurface surface_ = EGL_NO_SURFACE;
    // The partners, held while a frame is presented so that none goes under it.
    pthread_mutex_t partnersMutex_ = PTHREAD_MUTEX_INITIALIZER;
    Partner *partners_ = nullptr;
};

} // namespace tov::host
