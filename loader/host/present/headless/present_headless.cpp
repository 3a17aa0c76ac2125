// Headless presentation: the last frame is copied into memory, where tests read it back; the
// layer reports each frame displayed at once unless told to stall.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/present/present.h"

namespace tov::host::present {

namespace {

class HeadlessPresenter final : public Presenter {
  public:
    bool setupLayer(uint32_t width, uint32_t height) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        layerReady_ = true;
        layerWidth_ = width;
        layerHeight_ = height;
        return true;
    }

    void display(const Frame &frame) noexcept override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const size_t row = static_cast<size_t>(frame.width) * 4;
            const size_t size = row * frame.height;
            if (frame.pixels && frame.pitch >= 0 && static_cast<size_t>(frame.pitch) >= row &&
                reserve(size)) {
                auto *out = static_cast<uint8_t *>(pixels_);
                const auto *in = static_cast<const uint8_t *>(frame.pixels);
                for (uint32_t y = 0; y < frame.height; ++y)
                    std::memcpy(out + y * row, in + static_cast<size_t>(y) * frame.pitch, row);
                width_ = frame.width;
                height_ = frame.height;
            } else {
                width_ = height_ = 0;
            }
            ++count_;
        }
        if (reports_.load())
            reportDisplayed();
    }

    void releaseImage() noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        width_ = height_ = 0;
    }

    headless::LastFrame lastFrame() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        return {width_, height_, count_, layerReady_, layerWidth_, layerHeight_};
    }

    uint32_t pixel(uint32_t x, uint32_t y) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        if (x >= width_ || y >= height_)
            return 0;
        uint32_t value;
        std::memcpy(&value,
                    static_cast<uint8_t *>(pixels_) + (static_cast<size_t>(y) * width_ + x) * 4, 4);
        return value;
    }

    void reset() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        std::free(pixels_);
        pixels_ = nullptr;
        capacity_ = 0;
        width_ = height_ = 0;
        count_ = 0;
        layerReady_ = false;
        layerWidth_ = layerHeight_ = 0;
        reports_.store(true);
    }

    std::atomic<bool> reports_{true};

  private:
    bool reserve(size_t size) {
        if (size <= capacity_)
            return true;
        void *grown = std::realloc(pixels_, size);
        if (!grown)
            return false;
        pixels_ = grown;
        capacity_ = size;
        return true;
    }

    std::mutex mutex_;
    void *pixels_ = nullptr;
    size_t capacity_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint64_t count_ = 0;
    bool layerReady_ = false;
    uint32_t layerWidth_ = 0;
    uint32_t layerHeight_ = 0;
};

HeadlessPresenter g_headless;

} // namespace

Presenter &headlessPresenter() noexcept {
    return g_headless;
}

namespace headless {

void setReportsDisplayed(bool reports) noexcept {
    g_headless.reports_.store(reports);
}
LastFrame lastFrame() noexcept {
    return g_headless.lastFrame();
}
uint32_t lastFramePixel(uint32_t x, uint32_t y) noexcept {
    return g_headless.pixel(x, y);
}
void reset() noexcept {
    g_headless.reset();
}

} // namespace headless

} // namespace tov::host::present
