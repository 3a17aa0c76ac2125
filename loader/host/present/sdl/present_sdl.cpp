// SDL presentation: the device surface is uploaded into a streaming texture of the window's
// renderer and drawn over the whole window; the launch image is a still texture drawn the same
// way until the first frame. SDL wants its renderer used on the main thread, which is the UI
// thread here. The renderer is a software one: it draws through the window's own framebuffer
// and leaves no GL of its own on the window, which EGL uses while GL runs.
//
// The window has one drawer at a time. This presenter draws in it until GL starts; GL then takes
// the window (sdlLetWindowGo: the renderer goes, so that EGL can have the window's surface) and
// gives it back when GL ends (sdlTakeWindowBack: a renderer is made again at the next drawing).
#include <SDL.h>

#include <new>

#include "host/present/present.h"

namespace tov::host::present {

namespace {

class SdlPresenter final : public Presenter {
  public:
    explicit SdlPresenter(SDL_Window *window) : window_(window) {}

    bool setupLayer(uint32_t, uint32_t) noexcept override {
        return letGo_ || renderer() != nullptr;
    }

    void display(const Frame &frame) noexcept override {
        framesShown_ = true;
        dropStill();
        SDL_Renderer *r = letGo_ ? nullptr : renderer();
        if (r && frame.pixels && frame.width && frame.height &&
            texture(frame.width, frame.height)) {
            // The bytes blue, green, red, unused are a little-endian 32-bit xRGB value.
            SDL_UpdateTexture(texture_, nullptr, frame.pixels, frame.pitch);
            draw(texture_);
        }
        reportDisplayed();
    }

    void releaseImage() noexcept override {
        if (texture_)
            SDL_DestroyTexture(texture_);
        texture_ = nullptr;
        width_ = height_ = 0;
    }

    void showStill(const Frame &frame) noexcept override {
        if (framesShown_ || letGo_)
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

    void repaint() noexcept override {
        if (!letGo_ && renderer_)
            draw(still_ ? still_ : texture_);
    }

    // Another window (or none): the renderer of the old one is let go.
    void attach(SDL_Window *window) {
        if (window == window_)
            return;
        dropRenderer();
        window_ = window;
    }

    void letGo() {
        dropRenderer();
        letGo_ = true;
        framesShown_ = true; // GL's frames replace the launch image for good
    }

    void takeBack() { letGo_ = false; }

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
    bool letGo_ = false;
    bool framesShown_ = false;
};

// One presenter for the process, attached to the window asked for last (UI thread only).
SdlPresenter *g_presenter = nullptr;

} // namespace

Presenter *sdlPresenter(void *sdlWindow) noexcept {
    auto *window = static_cast<SDL_Window *>(sdlWindow);
    if (!g_presenter) {
        if (!window)
            return nullptr;
        g_presenter = new (std::nothrow) SdlPresenter(window);
    } else {
        g_presenter->attach(window);
    }
    return g_presenter;
}

void sdlLetWindowGo() noexcept {
    if (g_presenter)
        g_presenter->letGo();
}

void sdlTakeWindowBack() noexcept {
    if (g_presenter)
        g_presenter->takeBack();
}

} // namespace tov::host::present
