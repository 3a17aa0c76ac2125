// OpenGL ES contexts and presentation from the host: one EGL display, contexts of a chosen
// major version, and a drawable that the GL view's frames are shown on. The headless back end
// renders on llvmpipe without any window and keeps the last presented frame for tests; the
// window back end draws to a native window handed over by the window layer.
//
// Every context has a presenting partner in its share group: frames are copied out of the
// game's renderbuffers by the partner, whose state the game never touches, so what the game
// leaves set (scissor, masks, bindings, pixel store) neither changes the frame shown nor is
// changed by showing it.
#pragma once

#include <cstdint>

namespace tov::host {

// A native context object: what the game sees as its EGL context.
using GLContext = void *;
using GLProc = void (*)();

// A frame to show: renderbuffers of the calling thread's current context.
struct FrameBuffers {
    uint32_t colour; // the frame's colour, width x height
    // 0: none. Otherwise the frame is drawn here: it is resolved into colour first, and its
    // contents and those of multisampleDepth are dropped afterwards.
    uint32_t multisampleColour;
    uint32_t multisampleDepth;
    int32_t width;
    int32_t height;
};

class GLDisplay {
  public:
    // Initialises the display on first use; false when EGL can't be used here.
    virtual bool open() noexcept = 0;
    // A new OpenGL ES context of the major version (1, 2 or 3), current nowhere; null when that
    // version can't be had.
    virtual GLContext createContext(int32_t majorVersion) noexcept = 0;
    // Destroys a context. One still current on another thread goes when that thread lets it go.
    virtual void destroyContext(GLContext context) noexcept = 0;
    // Makes context current on the calling thread; null lets the calling thread's context go.
    // A context is current on one thread at a time.
    virtual bool makeCurrent(GLContext context) noexcept = 0;
    // The drawable's size in pixels.
    virtual void drawableSize(int32_t *width, int32_t *height) noexcept = 0;
    // Shows the frame as the next one. Called with the context current; nothing of the
    // context's state changes.
    virtual bool present(const FrameBuffers &frame) noexcept = 0;
    // A function of the client API by name (null when unknown).
    virtual GLProc procAddress(const char *name) noexcept = 0;

  protected:
    ~GLDisplay() = default;
};

// The display in use: the headless one until another is installed.
GLDisplay &glDisplay() noexcept;
// Installs a display (kept by pointer; it must outlive its use); null restores the headless one.
void setGLDisplay(GLDisplay *display) noexcept;

// The display in use opened (false when EGL can't be used here), and a client API function of
// it by name.
bool openGLDisplay() noexcept;
GLProc glProcAddress(const char *name) noexcept;

// The headless display: EGL without a window on the software renderer.
GLDisplay &headlessGL() noexcept;

// Frames presented since the last reset, on any display. The last one is read back and kept
// (RGBA bytes, bottom row first) by the headless display always, by a window while keeping is
// on: the test extension's screenshots read it.
void keepPresentedFrames(bool keep) noexcept;
int32_t presentedFrames() noexcept;
// Copies the pixel at (x, y) of the last kept frame (y counted from the bottom); false when there
// is no frame or the point lies outside it.
bool lastFramePixel(int32_t x, int32_t y, uint8_t rgba[4]) noexcept;
void lastFrameSize(int32_t *width, int32_t *height) noexcept;

namespace headless_gl {

// Size of the pretend window; 0 x 0 (the default) takes the window's size in pixels, or with no
// window open the main screen's bounds in points.
void setDrawableSize(int32_t width, int32_t height) noexcept;
// Contexts above this major version are refused (default 3), as on a system that lacks them.
void setMaxVersion(int32_t majorVersion) noexcept;
// No frame kept or counted, keeping off, and the defaults above.
void reset() noexcept;

} // namespace headless_gl

// A display over a native window: platform is the EGL platform enum of the window system
// (X11, Wayland), nativeDisplay and nativeWindow the window system's handles, sizeOf its
// pixel size. Made by the window layer once its window exists.
//
// With take set, the window is shared with another drawer: GL holds a surface on it only while
// it has a context. The first context made calls take (on the thread making it), which hands
// over the native window as it is then (null: not to be had, and the context is refused); the
// window surface is made on it and goes with the last context. nativeWindow is then unused.
// shown, when set, is told after each frame reached the window (on the presenting thread).
struct NativeWindow {
    uint32_t platform;
    void *nativeDisplay;
    void *nativeWindow;
    void (*sizeOf)(void *nativeWindow, int32_t *width, int32_t *height);
    void *(*take)();
    void (*shown)();
};
// The display for window (kept by the caller; null when EGL can't use the window).
GLDisplay *createWindowGL(const NativeWindow &window) noexcept;
void destroyWindowGL(GLDisplay *display) noexcept;

} // namespace tov::host
