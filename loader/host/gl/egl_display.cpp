// EGL display, configuration, contexts and their presenting partners, the window surface, the
// presentation of frames and the window back end.
#include "host/gl/egl_display.h"

#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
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

// The partner copies with framebuffer blits: it needs OpenGL ES 3 whatever the game's version.
constexpr EGLint kPartnerVersion = 3;

// Presented frames: counted always, the last one kept while anyone reads it.
std::atomic<int32_t> g_presented{0};
std::atomic<bool> g_keep{false};
pthread_mutex_t g_frameMutex = PTHREAD_MUTEX_INITIALIZER;
uint8_t *g_frame = nullptr; // under g_frameMutex
int32_t g_frameWidth = 0;
int32_t g_frameHeight = 0;

// Reads the frame bound for reading into the kept frame; the partner's pixel store is the
// default one, never changed.
void keepFrame(int32_t width, int32_t height) {
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    auto *pixels = static_cast<uint8_t *>(std::malloc(size));
    if (!pixels)
        return;
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    pthread_mutex_lock(&g_frameMutex);
    std::free(g_frame);
    g_frame = pixels;
    g_frameWidth = width;
    g_frameHeight = height;
    pthread_mutex_unlock(&g_frameMutex);
}

} // namespace

// A game context's partner and the two framebuffers it reads and resolves through (made at its
// first frame, in the partner itself).
struct EglDisplay::Partner {
    EGLContext game;
    EGLContext context;
    GLuint read;
    GLuint resolved;
    Partner *next;
};

EglDisplay::EglDisplay(EGLenum platform, void *nativeDisplay, void *nativeWindow, bool windowLater,
                       bool keepsEveryFrame) noexcept
    : platform_(platform), nativeDisplay_(nativeDisplay), nativeWindow_(nativeWindow),
      windowLater_(windowLater), keepsEveryFrame_(keepsEveryFrame) {}

EglDisplay::~EglDisplay() {
    if (display_ == EGL_NO_DISPLAY)
        return;
    while (Partner *partner = partners_) {
        partners_ = partner->next;
        eglDestroyContext(display_, partner->context);
        delete partner;
    }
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

// A context without its partner could never show a frame: both are made, or neither.
GLContext EglDisplay::createContext(int32_t majorVersion) noexcept {
    if (!open())
        return nullptr;
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, majorVersion, EGL_NONE};
    EGLContext context = eglCreateContext(display_, config_, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT)
        return nullptr;
    const EGLint partnerAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, kPartnerVersion, EGL_NONE};
    EGLContext shown = eglCreateContext(display_, config_, context, partnerAttributes);
    auto *partner = shown == EGL_NO_CONTEXT ? nullptr
                                            : new (std::nothrow)
                                                  Partner{context, shown, 0, 0, nullptr};
    if (!partner) {
        if (shown != EGL_NO_CONTEXT)
            eglDestroyContext(display_, shown);
        eglDestroyContext(display_, context);
        return nullptr;
    }
    pthread_mutex_lock(&partnersMutex_);
    partner->next = partners_;
    partners_ = partner;
    pthread_mutex_unlock(&partnersMutex_);
    return context;
}

void EglDisplay::destroyContext(GLContext context) noexcept {
    if (!context || display_ == EGL_NO_DISPLAY)
        return;
    pthread_mutex_lock(&partnersMutex_);
    for (Partner **link = &partners_; *link; link = &(*link)->next) {
        if ((*link)->game != context)
            continue;
        Partner *partner = *link;
        *link = partner->next;
        // Its framebuffers go with it.
        eglDestroyContext(display_, partner->context);
        delete partner;
        break;
    }
    pthread_mutex_unlock(&partnersMutex_);
    eglDestroyContext(display_, context);
}

EglDisplay::Partner *EglDisplay::partnerOf(EGLContext game) noexcept {
    for (Partner *partner = partners_; partner; partner = partner->next)
        if (partner->game == game)
            return partner;
    return nullptr;
}

bool EglDisplay::present(const FrameBuffers &frame) noexcept {
    EGLContext game = eglGetCurrentContext();
    if (game == EGL_NO_CONTEXT || frame.width <= 0 || frame.height <= 0 || !frame.colour)
        return false;
    const EGLSurface gameDraw = eglGetCurrentSurface(EGL_DRAW);
    const EGLSurface gameRead = eglGetCurrentSurface(EGL_READ);
    const EGLSurface drawOn = surface();
    // The game's drawing is handed over before its partner reads the renderbuffers.
    glFlush();
    pthread_mutex_lock(&partnersMutex_);
    Partner *partner = partnerOf(game);
    bool shown = partner && eglMakeCurrent(display_, drawOn, drawOn, partner->context);
    if (shown) {
        if (!partner->read) {
            glGenFramebuffers(1, &partner->read);
            glGenFramebuffers(1, &partner->resolved);
        }
        // Attached afresh at every frame: the game may have given the renderbuffers new storage.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, partner->read);
        if (frame.multisampleColour) {
            glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                      frame.multisampleColour);
            glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                      frame.multisampleDepth);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, partner->resolved);
            glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                      frame.colour);
            glBlitFramebuffer(0, 0, frame.width, frame.height, 0, 0, frame.width, frame.height,
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
            const GLenum dropped[] = {GL_COLOR_ATTACHMENT0, GL_DEPTH_ATTACHMENT};
            glInvalidateFramebuffer(GL_READ_FRAMEBUFFER, 2, dropped);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, partner->resolved);
        } else {
            glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                      frame.colour);
            glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
        }
        if (keepsEveryFrame_ || g_keep.load())
            keepFrame(frame.width, frame.height);
        shown = showFrame(drawOn, frame.width, frame.height);
        g_presented.fetch_add(1);
        eglMakeCurrent(display_, gameDraw, gameRead, game);
    }
    pthread_mutex_unlock(&partnersMutex_);
    return shown;
}

bool EglDisplay::showFrame(EGLSurface, int32_t, int32_t) noexcept {
    return true;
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

// Frames go to the window: the partner copies the frame to the window's own framebuffer and
// shows it. Shared with another drawer (take set), the window surface lives from the first
// context to the end of the last one.
class WindowGL final : public EglDisplay {
  public:
    explicit WindowGL(const NativeWindow &window) noexcept
        : EglDisplay(window.platform, window.nativeDisplay,
                     window.take ? nullptr : window.nativeWindow, window.take != nullptr),
          sizeOf_(window.sizeOf), take_(window.take), shown_(window.shown),
          window_(window.take ? nullptr : window.nativeWindow) {}

    GLContext createContext(int32_t majorVersion) noexcept override {
        if (!take_)
            return EglDisplay::createContext(majorVersion);
        if (contexts_ == 0) {
            window_ = take_();
            if (!makeWindowSurface(window_.load())) {
                window_ = nullptr;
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

  protected:
    // The frame fills the window, whatever size each has.
    bool showFrame(EGLSurface drawOn, int32_t width, int32_t height) noexcept override {
        int32_t windowWidth, windowHeight;
        drawableSize(&windowWidth, &windowHeight);
        if (drawOn == EGL_NO_SURFACE || windowWidth <= 0 || windowHeight <= 0)
            return false;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBlitFramebuffer(0, 0, width, height, 0, 0, windowWidth, windowHeight, GL_COLOR_BUFFER_BIT,
                          GL_LINEAR);
        if (!eglSwapBuffers(display(), drawOn))
            return false;
        if (shown_)
            shown_();
        return true;
    }

  private:
    void letWindowGo() {
        destroyWindowSurface();
        window_ = nullptr;
    }

    void (*sizeOf_)(void *, int32_t *, int32_t *);
    void *(*take_)();
    void (*shown_)();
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

void keepPresentedFrames(bool keep) noexcept {
    g_keep.store(keep);
}

int32_t presentedFrames() noexcept {
    return g_presented.load();
}

bool lastFramePixel(int32_t x, int32_t y, uint8_t rgba[4]) noexcept {
    pthread_mutex_lock(&g_frameMutex);
    bool inside = g_frame && x >= 0 && y >= 0 && x < g_frameWidth && y < g_frameHeight;
    if (inside)
        std::memcpy(rgba, g_frame + (static_cast<size_t>(y) * g_frameWidth + x) * 4, 4);
    pthread_mutex_unlock(&g_frameMutex);
    return inside;
}

void lastFrameSize(int32_t *width, int32_t *height) noexcept {
    pthread_mutex_lock(&g_frameMutex);
    *width = g_frame ? g_frameWidth : 0;
    *height = g_frame ? g_frameHeight : 0;
    pthread_mutex_unlock(&g_frameMutex);
}

namespace headless_gl {

void forgetFrames() noexcept {
    pthread_mutex_lock(&g_frameMutex);
    std::free(g_frame);
    g_frame = nullptr;
    g_frameWidth = g_frameHeight = 0;
    pthread_mutex_unlock(&g_frameMutex);
    g_presented.store(0);
    g_keep.store(false);
}

} // namespace headless_gl

} // namespace tov::host
