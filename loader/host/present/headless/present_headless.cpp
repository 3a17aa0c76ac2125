// Headless presentation: the last frame is copied into memory, where tests read it back; the
// layer reports each frame displayed at once unless told to stall.
#include <atomic>
#include <mutex>

#include "host/present/frame_copy.h"
#include "host/present/present.h"

namespace tov::host::present {

namespace {

// All state is guarded by mutex_ except reports_, which is atomic so setReportsDisplayed can flip
// it without the lock.
class HeadlessPresenter final : public Presenter {
  public:
    bool setupLayer(uint32_t width, uint32_t height) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only records the size; no buffer is made, so it never fails.
        layerReady_ = true;
        layerWidth_ = width;
        layerHeight_ = height;
        return true;
    }

    void display(const Frame &frame) noexcept override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            still_.clear(); // the first frame ends the still for good
            // Stays set until reset(); showStill checks it, so stills after any frame are ignored.
            framesShown_ = true;
            // A failed copy leaves frame_ empty, yet the frame still counts as displayed.
            frame_.take(frame);
            ++count_;
        }
        // Reported after the lock is released, so the listener runs without mutex_ held.
        if (reports_.load())
            reportDisplayed();
    }

    void releaseImage() noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the pixels go; count_ and the layer fields stay.
        frame_.clear();
    }

    void showStill(const Frame &frame) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (framesShown_)
            return;
        // Counted even when the copy fails, so the count reflects the calls accepted before the
        // first frame.
        ++stillCount_;
        still_.take(frame);
    }

    void repaint() noexcept override {}

    Shown shownFrame() noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The size is 0 x 0 when no frame was shown, after releaseImage, or after a failed copy.
        return {frame_.width(), frame_.height(), count_};
    }

    uint32_t shownPixel(uint32_t x, uint32_t y) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        return frame_.pixel(x, y);
    }

    headless::LastStill lastStill() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        return {still_.width(), still_.height(), stillCount_};
    }

    uint32_t stillPixel(uint32_t x, uint32_t y) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        return still_.pixel(x, y);
    }

    headless::LastFrame lastFrame() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        return {frame_.width(), frame_.height(), count_, layerReady_, layerWidth_, layerHeight_};
    }

    // Frees both buffers rather than only clearing them, and turns reporting back on.
    void reset() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        frame_.release();
        count_ = 0;
        layerReady_ = false;
        layerWidth_ = layerHeight_ = 0;
        still_.release();
        stillCount_ = 0;
        framesShown_ = false;
        reports_.store(true);
    }

    std::atomic<bool> reports_{true};

  private:
    std::mutex mutex_;
    FrameCopy frame_;
    uint64_t count_ = 0;
    bool layerReady_ = false;
    uint32_t layerWidth_ = 0;
    uint32_t layerHeight_ = 0;
    FrameCopy still_;
    uint64_t stillCount_ = 0;
    bool framesShown_ = false;
};

// The single instance behind headlessPresenter() and every headless:: function.
HeadlessPresenter g_headless;

} // namespace

Presenter &headlessPresenter() noexcept {
    return g_headless;
}

namespace headless {

void setReportsDisplayed(bool reports) noexcept {
    // display() loads the flag on each call, so a change applies from the next frame on.
    g_headless.reports_.store(reports);
}
LastFrame lastFrame() noexcept {
    return g_headless.lastFrame();
}
uint32_t lastFramePixel(uint32_t x, uint32_t y) noexcept {
    // Reads the same copy that shownPixel serves, under the presenter's lock.
    return g_headless.shownPixel(x, y);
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
