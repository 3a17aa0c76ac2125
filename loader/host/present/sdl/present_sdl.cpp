// SDL presentation: the device surface is uploaded into a streaming texture of the window's
// renderer and drawn over the whole window; the launch image is a still texture drawn the same
// way until the first frame. SDL wants its renderer used on the main thread, which is the UI
// thread here. The renderer is a software one drawing through the window system's own
// framebuffer of the window (the window keeps no GL of SDL's), so GL's frames, drawn on the
// same window through EGL, and the surface's frames simply take turns: whichever was drawn last
// is on show.
#include <SDL.h>

#include <atomic>
#include <new>

#include "host/present/frame_copy.h"
#include "host/present/present.h"

namespace tov::host::present {

namespace {

class SdlPresenter final : public Presenter {
  public:
    explicit SdlPresenter(SDL_Window *window) : window_(window) {}

    bool setupLayer(uint32_t, uint32_t) noexcept override { return renderer() != nullptr; }

    void display(const Frame &frame) noexcept override {
        framesShown_ = true;
        coveredByGL_.store(false);
        dropStill();
        SDL_Renderer *r = renderer();
        if (r && frame.pixels && frame.width && frame.height &&
            texture(frame.width, frame.height)) {
            // The bytes blue, green, red, unused are a little-endian 32-bit xRGB value.
            SDL_UpdateTexture(texture_, nullptr, frame.pixels, frame.pitch);
            draw(texture_);
        }
        ++shownCount_;
        reportDisplayed();
    }

    void releaseImage() noexcept override {
        if (texture_)
            SDL_DestroyTexture(texture_);
        texture_ = nullptr;
        width_ = height_ = 0;
    }

    void showStill(const Frame &frame) noexcept override {
        if (framesShown_ || coveredByGL_.load())
            return;
        SDL_Renderer *r = renderer();
        if (!r)
            return;
        dropStill();
        if (frame.pixels && frame.width && frame.height) {
            still_ =
                SDL_CreateTexture(r, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STATIC,
                                  static_cast<int>(frame.width), static_cast<int>(frame.height));
            if (still_ && SDL_UpdateTexture(still_, nullptr, frame.pixels, frame.pitch) != 0)
                dropStill();
        }
        draw(still_);
    }

    // While GL's frame is on show, GL draws again at its next frame.
    void repaint() noexcept override {
        if (renderer_ && !coveredByGL_.load())
            draw(still_ ? still_ : texture_);
    }

    // The window's pixels as the renderer last presented them.
    Shown shownFrame() noexcept override {
        kept_.release();
        int width = 0, height = 0;
        if (shownCount_ && renderer_ &&
            SDL_GetRendererOutputSize(renderer_, &width, &height) == 0 && width > 0 && height > 0) {
            const size_t pitch = static_cast<size_t>(width) * 4;
            if (void *pixels = SDL_malloc(pitch * static_cast<size_t>(height))) {
                if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB888, pixels,
                                         static_cast<int>(pitch)) == 0)
                    kept_.take({pixels, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                static_cast<int32_t>(pitch)});
                SDL_free(pixels);
            }
        }
        return {kept_.width(), kept_.height(), shownCount_};
    }

    uint32_t shownPixel(uint32_t x, uint32_t y) noexcept override { return kept_.pixel(x, y); }

    // Another window (or none): the renderer of the old one is let go.
    void attach(SDL_Window *window) {
        if (window == window_)
            return;
        dropRenderer();
        window_ = window;
    }

    void coveredByGL() { coveredByGL_.store(true); }

  private:
    SDL_Renderer *renderer() {
        if (!renderer_ && window_)
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        return renderer_;
    }

    // The whole window shows the texture, or black without one.
    void draw(SDL_Texture *texture) {
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        if (texture)
            SDL_RenderCopy(renderer_, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
    }

    bool texture(uint32_t width, uint32_t height) {
        if (texture_ && width == width_ && height == height_)
            return true;
        releaseImage();
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                     static_cast<int>(width), static_cast<int>(height));
        if (!texture_)
            return false;
        // Nearest-neighbour scaling, as the layer's filters.
        SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
        width_ = width;
        height_ = height;
        return true;
    }

    void dropStill() {
        if (still_)
            SDL_DestroyTexture(still_);
        still_ = nullptr;
    }

    void dropRenderer() {
        releaseImage();
        dropStill();
        if (renderer_)
            SDL_DestroyRenderer(renderer_);
        renderer_ = nullptr;
    }

    SDL_Window *window_;
    SDL_Renderer *renderer_ = nullptr;
    SDL_Texture *texture_ = nullptr;
    SDL_Texture *still_ = nullptr;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool framesShown_ = false;
    // GL's frame was drawn after the last of ours; set on the presenting thread.
    std::atomic<bool> coveredByGL_{false};
    uint64_t shownCount_ = 0;
    FrameCopy kept_;
};

// One presenter for the process, attached to the window asked for last (UI thread only, but
// the GL notice, which may come from any thread).
std::atomic<SdlPresenter *> g_presenter{nullptr};

} // namespace

Presenter *sdlPresenter(void *sdlWindow) noexcept {
    auto *window = static_cast<SDL_Window *>(sdlWindow);
    SdlPresenter *presenter = g_presenter.load();
    if (!presenter) {
        if (!window)
            return nullptr;
        presenter = new (std::nothrow) SdlPresenter(window);
        g_presenter.store(presenter);
    } else {
        presenter->attach(window);
    }
    return presenter;
}

void sdlCoveredByGL() noexcept {
    if (SdlPresenter *presenter = g_presenter.load())
        presenter->coveredByGL();
}

} // namespace tov::host::present
