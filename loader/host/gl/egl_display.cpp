// EGL display, configuration, contexts and window surface, and the window back end.
#include "host/gl/egl_display.h"

#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <atomic>
#include <new>

namespace tov::host {

namespace {

// One configuration for every context: 8-bit colour, renderable by OpenGL ES 1 and 2, with
// the window or pbuffer surfaces the display uses.
bool chooseConfig(EGLDisplay display, bool window, EGLConfig *config) {
    const EGLint attributes[] = {EGL_RED_SIZE,
                                 8,
                                 EGL_GREEN_SIZE,
                                 8,
                                 EGL_BLUE_SIZE,
                                 8,
                                 EGL_RENDERABLE_TYPE,
                                 EGL_OPENGL_ES_BIT | EGL_OPENGL_ES2_BIT,
                                 EGL_SURFACE_TYPE,
                                 window ? EGL_WINDOW_BIT : EGL_PBUFFER_BIT,
                                 EGL_NONE};
    constexpr EGLint kMaxConfigs = 64;
    EGLConfig configs[kMaxConfigs];
    EGLint count = 0;
    if (!eglChooseConfig(display, attributes, configs, kMaxConfigs, &count) || count < 1)
        return false;
    *config = configs[0];
    // A window is drawn opaque: the first configuration without alpha matches an ordinary
    // window's visual, where one with alpha may not.
    for (EGLint i = 0; window && i < count; ++i) {
        EGLint alpha = -1;
        if (eglGetConfigAttrib(display, configs[i], EGL_ALPHA_SIZE, &alpha) && alpha == 0) {
            *config = configs[i];
            break;
        }
    }
    return true;
}

} // namespace

EglDisplay::EglDisplay(EGLenum platform, void *nativeDisplay, void *nativeWindow,
                       bool windowLater) noexcept
    : platform_(platform), nativeDisplay_(nativeDisplay), nativeWindow_(nativeWindow),
      windowLater_(windowLater) {}

EglDisplay::~EglDisplay() {
    if (display_ == EGL_NO_DISPLAY)
        return;
    if (surface_ != EGL_NO_SURFACE)
        eglDestroySurface(display_, surface_);
    // The display is shared by everything of this process that uses EGL: it stays initialised.
}

bool EglDisplay::open() noexcept {
    pthread_mutex_lock(&mutex_);
    bool ok = openLocked();
    pthread_mutex_unlock(&mutex_);
    return ok;
}

bool EglDisplay::openLocked() noexcept {
    if (tried_)
        return display_ != EGL_NO_DISPLAY;
    tried_ = true;
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay)
        return false;
    EGLenum platform = platform_ ? platform_ : EGL_PLATFORM_SURFACELESS_MESA;
    EGLDisplay display = getPlatformDisplay(platform, nativeDisplay_, nullptr);
    if (display == EGL_NO_DISPLAY)
        return false;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor))
        return false;
    EGLConfig config = nullptr;
    if (!chooseConfig(display, nativeWindow_ != nullptr || windowLater_, &config))
        return false;
    EGLSurface surface = EGL_NO_SURFACE;
    if (nativeWindow_) {
        surface = eglCreateWindowSurface(
            display, config, reinterpret_cast<EGLNativeWindowType>(nativeWindow_), nullptr);
        if (surface == EGL_NO_SURFACE)
            return false;
    }
    display_ = display;
    config_ = config;
    surface_ = surface;
    return true;
}

GLContext EglDisplay::createContext(int32_t majorVersion) noexcept {
    if (!open())
        return nullptr;
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, majorVersion, EGL_NONE};
    EGLContext context = eglCreateContext(display_, config_, EGL_NO_CONTEXT, attributes);
    return context == EGL_NO_CONTEXT ? nullptr : context;
}

void EglDisplay::destroyContext(GLContext context) noexcept {
    if (context && display_ != EGL_NO_DISPLAY)
        eglDestroyContext(display_, context);
}

bool EglDisplay::makeCurrent(GLContext context) noexcept {
    if (display_ == EGL_NO_DISPLAY)
        return context == nullptr;
    eglBindAPI(EGL_OPENGL_ES_API);
    if (!context)
        return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    EGLSurface drawOn = surface();
    return eglMakeCurrent(display_, drawOn, drawOn, context);
}

EGLSurface EglDisplay::surface() noexcept {
    pthread_mutex_lock(&mutex_);
    EGLSurface current = surface_;
    pthread_mutex_unlock(&mutex_);
    return current;
}

bool EglDisplay::makeWindowSurface(void *nativeWindow) noexcept {
    if (!open() || !nativeWindow)
        return false;
    pthread_mutex_lock(&mutex_);
    if (surface_ == EGL_NO_SURFACE)
        surface_ = eglCreateWindowSurface(
            display_, config_, reinterpret_cast<EGLNativeWindowType>(nativeWindow), nullptr);
    bool made = surface_ != EGL_NO_SURFACE;
    pthread_mutex_unlock(&mutex_);
    return made;
}

void EglDisplay::destroyWindowSurface() noexcept {
    pthread_mutex_lock(&mutex_);
    // A surface still current on another thread goes when that thread lets it go.
    if (surface_ != EGL_NO_SURFACE)
        eglDestroySurface(display_, surface_);
    surface_ = EGL_NO_SURFACE;
    pthread_mutex_unlock(&mutex_);
}

GLProc EglDisplay::procAddress(const char *name) noexcept {
    return name ? eglGetProcAddress(name) : nullptr;
}

namespace {

// Frames go to the window: the view's framebuffer is copied to the window's own and shown.
// Shared with another drawer (take set), the window surface lives from the first context to
// the end of the last one: GL holds the window only while it runs.
class WindowGL final : public EglDisplay {
  public:
    explicit WindowGL(const NativeWindow &window) noexcept
        : EglDisplay(window.platform, window.nativeDisplay,
                     window.take ? nullptr : window.nativeWindow, window.take != nullptr),
          sizeOf_(window.sizeOf), take_(window.take), giveBack_(window.giveBack),
          window_(window.take ? nullptr : window.nativeWindow) {}

    GLContext createContext(int32_t majorVersion) noexcept override {
        if (!take_)
            return EglDisplay::createContext(majorVersion);
        if (contexts_ == 0) {
            window_ = take_();
            if (!makeWindowSurface(window_.load())) {
                window_ = nullptr;
                if (giveBack_)
                    giveBack_();
                return nullptr;
            }
        }
        GLContext context = EglDisplay::createContext(majorVersion);
        if (context)
            ++contexts_;
        else if (contexts_ == 0)
            letWindowGo();
        return context;
    }

    void destroyContext(GLContext context) noexcept override {
        EglDisplay::destroyContext(context);
        if (take_ && context && contexts_ > 0 && --contexts_ == 0)
            letWindowGo();
    }

    void drawableSize(int32_t *width, int32_t *height) noexcept override {
        *width = 0;
        *height = 0;
        if (sizeOf_)
            sizeOf_(window_.load(), width, height);
    }

    bool present(uint32_t framebuffer, int32_t width, int32_t height) noexcept override {
        auto blit = reinterpret_cast<PFNGLBLITFRAMEBUFFERPROC>(procAddress("glBlitFramebuffer"));
        EGLSurface drawOn = surface();
        if (!blit || drawOn == EGL_NO_SURFACE)
            return false;
        int32_t windowWidth, windowHeight;
        drawableSize(&windowWidth, &windowHeight);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        blit(0, 0, width, height, 0, 0, windowWidth, windowHeight, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        bool shown = eglSwapBuffers(display(), drawOn);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        return shown;
    }

  private:
    void letWindowGo() {
        destroyWindowSurface();
        window_ = nullptr;
        if (giveBack_)
            giveBack_();
    }

    void (*sizeOf_)(void *, int32_t *, int32_t *);
    void *(*take_)();
    void (*giveBack_)();
    // The game's thread reads the window for its size; contexts are counted on the one thread
    // that makes and destroys them.
    std::atomic<void *> window_;
    int32_t contexts_ = 0;
};

} // namespace

GLDisplay *createWindowGL(const NativeWindow &window) noexcept {
    if (!window.nativeWindow && !window.take)
        return nullptr;
    auto *display = new (std::nothrow) WindowGL(window);
    if (display && !display->open()) {
        delete display;
        return nullptr;
    }
    return display;
}

void destroyWindowGL(GLDisplay *display) noexcept {
    delete static_cast<WindowGL *>(display);
}

} // namespace tov::host
