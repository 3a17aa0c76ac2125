// The camera with frames arriving on a capture thread beside the game thread's starts, stops and
// frame callbacks, which read every pixel of the frame they are handed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "camera/camera.h"
#include "host/camera/camera.h"
#include "unit/platform/ext_runtime.h"

namespace {

namespace cam = tov::host::camera::headless_camera;

int32_t g_frames;
int32_t g_badFrames;

int32_t onFrame(void *systemData, void *) {
    const auto *frame = static_cast<const tovCameraFrameData *>(systemData);
    // Every row of a converted synthetic frame holds the same green in its first column
    // (G = y) and pixels of the known pattern elsewhere; the whole frame must be readable.
    const auto *bytes = static_cast<const uint8_t *>(frame->data);
    uint32_t sum = 0;
    for (size_t i = 0; i < static_cast<size_t>(frame->pitch) * frame->height; ++i)
        sum += bytes[i];
    if (frame->type != TOV_CAMERA_PIXEL_DEFAULT || frame->pitch != 2 * frame->width ||
        frame->width <= 0 || sum == 0)
        ++g_badFrames;
    ++g_frames;
    return 0;
}

class CameraThreads : public tovtest::ExtRuntime {
  protected:
    void SetUp() override {
        cam::reset();
        ExtRuntime::SetUp();
    }
    void TearDown() override {
        ExtRuntime::TearDown();
        cam::reset();
    }
};

TEST_F(CameraThreads, StartsAndStopsWhileTheCameraDelivers) {
    ASSERT_EQ(tovExtGet("tovCamera", nullptr, 0), TOV_RESULT_SUCCESS);
    ASSERT_EQ(
        tovCameraRegister(TOV_CAMERA_CALLBACK_FRAME, reinterpret_cast<void *>(onFrame), nullptr),
        TOV_RESULT_SUCCESS);
    g_frames = g_badFrames = 0;
    std::atomic<bool> done{false};
    std::atomic<int32_t> round{0};
    std::thread capture([&] {
        while (!done.load()) {
            // Sizes change from frame to frame, so that buffers are replaced while the game
            // may be reading.
            const int32_t side = 16 + 8 * (round.load() % 3);
            if (!cam::deliver(side, side / 2 + 1))
                std::this_thread::yield();
        }
    });
    for (int32_t r = 0; r < 20; ++r) {
        round.store(r);
        ASSERT_EQ(tovCameraStart(r % 3, TOV_CAMERA_PIXEL_DEFAULT, 1), TOV_RESULT_SUCCESS) << r;
        const int32_t before = g_frames;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (g_frames < before + 3 && std::chrono::steady_clock::now() < deadline)
            tovDeviceYield(1);
        ASSERT_GE(g_frames, before + 3) << r;
        EXPECT_EQ(tovCameraGetInt(TOV_CAMERA_PROP_STATUS), TOV_CAMERA_STATUS_RUNNING);
        ASSERT_EQ(tovCameraStop(), TOV_RESULT_SUCCESS);
        tovDeviceYield(0);
    }
    done.store(true);
    capture.join();
    EXPECT_EQ(g_badFrames, 0);
}

} // namespace
