// SDL presentation: the device surface is uploaded into a streaming texture of the window's
// renderer and drawn over the whole window. SDL wants its renderer used on the main thread,
// which is the UI thread here.
#include <SDL.h>

#include <new>

#include "host/present/present.h"

namespace tov::host::present {

namespace {

class SdlPresenter final : public Presenter {
  public:
    explicit SdlPresenter(SDL_Window *window) : window_(window) {}

    bool setupLayer(uint32_t, uint32_t) noexcept override { return renderer() != nullptr; }

    void display(const Frame &frame) noexcept override {
        SDL_Renderer *r = renderer();
        if (r && frame.pixels && frame.width && frame.height &&
            texture(frame.width, frame.height)) {
            // The bytes blue, green, red, unused are a little-endian 32-bit xRGB value.
            SDL_UpdateTexture(texture_, nullptr, frame.pixels, frame.pitch);
            SDL_RenderClear(r);
            SDL_RenderCopy(r, texture_, nullptr, nullptr);
            SDL_RenderPresent(r);
        }
        reportDisplayed();
    }

    void releaseImage() noexcept override {
        if (texture_)
            SDL_DestroyTexture(texture_);
        texture_ = nullptr;
        width_ = height_ = 0;
    }

    // Another window: the renderer of the old one is let go.
    void attach(SDL_Window *window) {
        if (window == window_)
            return;
        releaseImage();
        if (renderer_)
            SDL_DestroyRenderer(renderer_);
        renderer_ = nullptr;
        window_ = window;
    }

  private:
    SDL_Renderer *renderer() {
        if (!renderer_)
            renderer_ = SDL_CreateRenderer(window_, -1, 0);
        return renderer_;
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

    SDL_Window *window_;
    SDL_Renderer *renderer_ = nullptr;
    SDL_Texture *texture_ = nullptr;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};

} // namespace

Presenter *sdlPresenter(void *sdlWindow) noexcept {
    if (!sdlWindow)
        return nullptr;
    // One presenter for the process, attached to the window asked for last (UI thread only).
    static SdlPresenter *presenter = nullptr;
    auto *window = static_cast<SDL_Window *>(sdlWindow);
    if (!presenter)
        presenter = new (std::nothrow) SdlPresenter(window);
    else
        presenter->attach(window);
    return presenter;
}

} // namespace tov::host::present
