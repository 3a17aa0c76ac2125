// The window's drawers. The SDL presenter draws the launch image and the device surface through
// the window system's framebuffer of the window; GL draws its frames through an EGL surface on
// the same window, made with GL's first context and ended with its last. Neither disturbs the
// other: what was drawn last is on show, as the software surface hides the GL view until its
// next frame. The window stays the same from the launch image to the end.
#include "host/output/output.h"

#include <atomic>

#include "host/gl/gl_host.h"
#include "host/present/present.h"

namespace tov::host::output {

namespace {

std::atomic<GLDisplay *> g_windowGL{nullptr};

void windowPixels(void *, int32_t *width, int32_t *height) {
    window::windowService().pixelSize(width, height);
}

// GL's first context (UI thread): the window as it is now.
void *takeWindow() {
    window::NativeHandles handles = window::windowService().nativeHandles();
    return handles.eglPlatform ? handles.window : nullptr;
}

void repaint() {
    present::presenter().repaint();
}

void detach() {
    window::setRepaintListener(nullptr);
    if (GLDisplay *display = g_windowGL.exchange(nullptr)) {
        setGLDisplay(nullptr);
        destroyWindowGL(display);
    }
    present::setPresenter(nullptr);
    present::sdlPresenter(nullptr);
}

} // namespace

void attachToWindows() noexcept {
    window::setOutputListener(onWindowOutput);
}

void onWindowOutput(const window::NativeHandles *handles) noexcept {
    detach();
    if (!handles || !handles->sdlWindow)
        return;
    if (present::Presenter *sdl = present::sdlPresenter(handles->sdlWindow)) {
        present::setPresenter(sdl);
        window::setRepaintListener(repaint);
    }
    // Without a window system EGL knows (an offscreen or framebuffer driver), GL stays on its
    // windowless display: the game runs, its frames are not seen.
    if (handles->eglPlatform && handles->display) {
        NativeWindow native{handles->eglPlatform, handles->display, nullptr,
                            windowPixels,         takeWindow,       present::sdlCoveredByGL};
        if (GLDisplay *display = createWindowGL(native)) {
            g_windowGL.store(display);
            setGLDisplay(display);
        }
    }
}

bool windowGL() noexcept {
    return g_windowGL.load() != nullptr;
}

bool showLaunchImage(const char *path) noexcept {
    Picture picture;
    bool read = readPng(path, &picture);
    const int32_t pitch = static_cast<int32_t>(picture.width * 4);
    present::presenter().showStill({picture.pixels, picture.width, picture.height, pitch});
    freePicture(&picture);
    return read;
}

} // namespace tov::host::output
