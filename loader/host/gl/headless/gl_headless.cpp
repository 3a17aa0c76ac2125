// The headless GL display: EGL without a window; a presented frame is read back into memory,
// where tests look at it.
#include <GLES2/gl2.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "host/gl/egl_display.h"

namespace tov::host {

namespace {

std::atomic<int32_t> g_width{320};
std::atomic<int32_t> g_height{480};
std::atomic<int32_t> g_maxVersion{3};
std::atomic<int32_t> g_presented{0};

// The last frame, guarded by its mutex.
pthread_mutex_t g_frameMutex = PTHREAD_MUTEX_INITIALIZER;
uint8_t *g_frame = nullptr;
int32_t g_frameWidth = 0;
int32_t g_frameHeight = 0;

class HeadlessGL final : public EglDisplay {
  public:
    HeadlessGL() noexcept : EglDisplay(0, EGL_DEFAULT_DISPLAY, nullptr) {}

    GLContext createContext(int32_t majorVersion) noexcept override {
        if (majorVersion > g_maxVersion.load())
            return nullptr;
        return EglDisplay::createContext(majorVersion);
    }

    void drawableSize(int32_t *width, int32_t *height) noexcept override {
        *width = g_width.load();
        *height = g_height.load();
    }

    bool present(uint32_t, int32_t width, int32_t height) noexcept override {
        if (width <= 0 || height <= 0)
            return false;
        size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
        auto *pixels = static_cast<uint8_t *>(std::malloc(size));
        if (!pixels)
            return false;
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        pthread_mutex_lock(&g_frameMutex);
        std::free(g_frame);
        g_frame = pixels;
        g_frameWidth = width;
        g_frameHeight = height;
        pthread_mutex_unlock(&g_frameMutex);
        g_presented.fetch_add(1);
        return true;
    }
};

} // namespace

GLDisplay &headlessGL() noexcept {
    static HeadlessGL display;
    return display;
}

namespace headless_gl {

void setDrawableSize(int32_t width, int32_t height) noexcept {
    g_width.store(width);
    g_height.store(height);
}

void setMaxVersion(int32_t majorVersion) noexcept {
    g_maxVersion.store(majorVersion);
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

void reset() noexcept {
    pthread_mutex_lock(&g_frameMutex);
    std::free(g_frame);
    g_frame = nullptr;
    g_frameWidth = g_frameHeight = 0;
    pthread_mutex_unlock(&g_frameMutex);
    g_presented.store(0);
    g_width.store(320);
    g_height.store(480);
    g_maxVersion.store(3);
}

} // namespace headless_gl

} // namespace tov::host
