// Choice of the sensor service.
#include "host/sensors/sensors.h"

#include <atomic>

namespace tov::host::sensors {

SensorService &headlessService() noexcept;

namespace {
// Null means no service is installed. The release store in setService pairs with the acquire load
// in service(), so a reader sees the installed service fully built.
std::atomic<SensorService *> g_service{nullptr};
} // namespace

// Nothing is cached: each call loads the pointer again, so a service installed or cleared by
// setService takes effect at the next call.
SensorService &service() noexcept {
    SensorService *installed = g_service.load(std::memory_order_acquire);
    return installed ? *installed : headlessService();
}

void setService(SensorService *service) noexcept {
    g_service.store(service, std::memory_order_release);
}

// Any back end other than Sdl installs null, which leaves service() on the headless one.
void choose(BackEnd backEnd) noexcept {
    setService(backEnd == BackEnd::Sdl ? sdlService() : nullptr);
}

void startAccelerometer(uint32_t intervalMs, AccelerationReceiver receiver) noexcept {
    service().startAccelerometer(intervalMs, receiver);
}

void stopAccelerometer() noexcept {
    service().stopAccelerometer();
}

void vibrate() noexcept {
    service().vibrate();
}

} // namespace tov::host::sensors
