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
            stillWidth_ = stillHeight_ = 0; // the first frame ends the still for good
            framesShown_ = true;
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

    void showStill(const Frame &frame) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (framesShown_)
            return;
        ++stillCount_;
        stillWidth_ = stillHeight_ = 0;
        if (copy(frame, &still_, &stillCapacity_)) {
            stillWidth_ = frame.width;
            stillHeight_ = frame.height;
        }
    }

    void repaint() noexcept override {}

    headless::LastStill lastStill() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        return {stillWidth_, stillHeight_, stillCount_};
    }

    uint32_t stillPixel(uint32_t x, uint32_t y) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        return pixelOf(still_, stillWidth_, stillHeight_, x, y);
    }

    headless::LastFrame lastFrame() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        return {width_, height_, count_, layerReady_, layerWidth_, layerHeight_};
    }

    uint32_t pixel(uint32_t x, uint32_t y) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        return pixelOf(pixels_, width_, height_, x, y);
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
        std::free(still_);
        still_ = nullptr;
        stillCapacity_ = 0;
        stillWidth_ = stillHeight_ = 0;
        stillCount_ = 0;
        framesShown_ = false;
        reports_.store(true);
    }

    std::atomic<bool> reports_{true};

  private:
    static uint32_t pixelOf(const void *pixels, uint32_t width, uint32_t height, uint32_t x,
                            uint32_t y) {
        if (!pixels || x >= width || y >= height)
            return 0;
        uint32_t value;
        std::memcpy(&value,
                    static_cast<const uint8_t *>(pixels) + (static_cast<size_t>(y) * width + x) * 4,
                    4);
        return value;
    }

    // The frame's rows packed into *buffer (grown as needed); false without pixels or room.
    static bool copy(const Frame &frame, void **buffer, size_t *capacity) {
        const size_t row = static_cast<size_t>(frame.width) * 4;
        const size_t size = row * frame.height;
        if (!frame.pixels || !size || frame.pitch < 0 || static_cast<size_t>(frame.pitch) < row)
            return false;
        if (size > *capacity) {
            void *grown = std::realloc(*buffer, size);
            if (!grown)
                return false;
            *buffer = grown;
            *capacity = size;
        }
        auto *out = static_cast<uint8_t *>(*buffer);
        const auto *in = static_cast<const uint8_t *>(frame.pixels);
        for (uint32_t y = 0; y < frame.height; ++y)
            std::memcpy(out + y * row, in + static_cast<size_t>(y) * frame.pitch, row);
        return true;
    }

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
    void *still_ = nullptr;
    size_t stillCapacity_ = 0;
    uint32_t stillWidth_ = 0;
    uint32_t stillHeight_ = 0;
    uint64_t stillCount_ = 0;
    bool framesShown_ = false;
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
LastStill lastStill() noexcept {
    return g_headless.lastStill();
}
uint32_t lastStillPixel(uint32_t x, uint32_t y) noexcept {
    return g_headless.stillPixel(x, y);
}
void reset() noexcept {
    g_headless.reset();
}

} // namespace headless

} // namespace tov::host::present
