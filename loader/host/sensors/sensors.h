// The device's motion sensor and vibrator: accelerometer readings handed to one receiver on the
// UI thread at the interval asked for, and the system vibration. The interactive back end reads
// an SDL accelerometer when the machine has one and rumbles the first haptic device it finds;
// the headless one delivers the readings tests post and counts the vibrations.
#pragma once

#include <cstdint>

#include "host/dialog/dialog.h"

namespace tov::host::sensors {

// Acceleration in g along the device's axes: x to the right and y up the screen held in
// portrait, z out of the screen. Gravity is included: a device lying face up reads (0, 0, -1).
using AccelerationReceiver = void (*)(double x, double y, double z);

class SensorService {
  public:
    // Readings go to receiver on the UI thread, at most one per intervalMs, until
    // stopAccelerometer. A second start replaces the interval and the receiver. UI thread.
    virtual void startAccelerometer(uint32_t intervalMs,
                                    AccelerationReceiver receiver) noexcept = 0;
    virtual void stopAccelerometer() noexcept = 0;
    // One system vibration of the device's own length. Any thread; it never waits for it.
    virtual void vibrate() noexcept = 0;

  protected:
    ~SensorService() = default;
};

// The service in use: the headless one until another is installed.
SensorService &service() noexcept;
// Installs a service (kept by pointer); null restores the headless one.
void setService(SensorService *service) noexcept;
// Installs the service that matches the host back end chosen at start.
void choose(BackEnd backEnd) noexcept;
// The service in use, for callers outside the host layer.
void startAccelerometer(uint32_t intervalMs, AccelerationReceiver receiver) noexcept;
void stopAccelerometer() noexcept;
void vibrate() noexcept;
// The SDL service. Without an accelerometer it delivers no readings, without a haptic device it
// plays no vibration.
SensorService *sdlService() noexcept;

namespace headless {

// As the device would: the reading reaches the receiver on the UI thread (posted to the run
// loop) while the accelerometer runs, and is dropped otherwise. Safe from any thread.
void postReading(double x, double y, double z) noexcept;
// The interval of the running accelerometer in milliseconds, 0 while it is stopped.
uint32_t accelerometerIntervalMs() noexcept;
// Vibrations played since the last reset.
int32_t vibrations() noexcept;
// Back to a stopped accelerometer and no vibrations.
void reset() noexcept;

} // namespace headless

} // namespace tov::host::sensors
