// Choice of the camera service, and the session notices its back ends post.
#include "host/camera/camera.h"

#include <atomic>
#include <new>

#include "host/camera/v4l2/video_device.h"
#include "host/runloop/runloop.h"

namespace tov::host::camera {
namespace {

std::atomic<CameraService *> g_service{nullptr};

struct PostedNotice {
    uint64_t serial;
    Notice notice;
    DelegateOf delegateOf;
};

void tellDelegate(void *context) {
    auto *posted = static_cast<PostedNotice *>(context);
    // Sessions are closed on the UI thread only, and this runs there: the delegate stays.
    if (SessionDelegate *delegate = posted->delegateOf(posted->serial))
        delegate->sessionNotice(posted->notice);
    delete posted;
}

} // namespace

CameraService &cameraService() noexcept {
    CameraService *service = g_service.load(std::memory_order_acquire);
    return service ? *service : headless_camera::service();
}

void setCameraService(CameraService *service) noexcept {
    g_service.store(service, std::memory_order_release);
}

void chooseCameraService() noexcept {
    setCameraService(&video_device::service());
}

void postNotice(uint64_t serial, Notice notice, DelegateOf delegateOf) noexcept {
    auto *posted = new (std::nothrow) PostedNotice{serial, notice, delegateOf};
    if (posted && !runloop::post(tellDelegate, posted))
        delete posted;
}

} // namespace tov::host::camera
