// Choice of the camera service.
#include "host/camera/camera.h"

#include <atomic>

#include "host/camera/v4l2/video_device.h"

namespace tov::host::camera {
namespace {

std::atomic<CameraService *> g_service{nullptr};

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

} // namespace tov::host::camera
