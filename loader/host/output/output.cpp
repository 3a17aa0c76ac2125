// The window's drawers. The window has one drawer at a time, which keeps each of them simple:
// the SDL presenter draws the launch image and the device surface until GL starts; GL's first
// context takes the window from it (the presenter lets its renderer go, EGL makes the window
// surface) and the end of GL's last context gives it back. A software frame shown while GL holds
// the window is reported displayed but not drawn, so that the game never waits for it.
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

// GL's first context (UI thread): the presenter lets the window go; the native window is read
// afterwards, as letting a renderer go may have changed it.
void *takeWindow() {
    present::sdlLetWindowGo();
    window::NativeHandles handles = window::windowService().nativeHandles();
    return handles.eglPlatform ? handles.window : nullptr;
}

void giveWindowBack() {
    present::sdlTakeWindowBack();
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
                            windowPixels,         takeWindow,       giveWindowBack};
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
