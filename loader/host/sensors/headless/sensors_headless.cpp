// The headless sensors: readings come from tests through the run loop, vibrations are counted.
#include <atomic>
#include <new>

#include "host/runloop/runloop.h"
#include "host/sensors/sensors.h"

namespace tov::host::sensors {

namespace {

struct Reading {
    double x, y, z;
};

// Every field is atomic, so tests and the loop thread use it without a lock.
class Headless final : public SensorService {
  public:
    void startAccelerometer(uint32_t intervalMs, AccelerationReceiver receiver) noexcept override {
        receiver_.store(receiver, std::memory_order_release);
        // The interval reads 0 whenever no receiver is set.
        intervalMs_.store(receiver ? intervalMs : 0, std::memory_order_relaxed);
    }
    void stopAccelerometer() noexcept override {
        receiver_.store(nullptr, std::memory_order_release);
        intervalMs_.store(0, std::memory_order_relaxed);
    }
    // Only counts the calls; tests read the count through vibrations().
    void vibrate() noexcept override { vibrations_.fetch_add(1, std::memory_order_relaxed); }

    void deliver(const Reading &reading) {
        // The receiver is read at delivery, so a reading queued before stopAccelerometer is
        // dropped.
        if (AccelerationReceiver receiver = receiver_.load(std::memory_order_acquire))
            receiver(reading.x, reading.y, reading.z);
    }
    uint32_t intervalMs() const { return intervalMs_.load(std::memory_order_relaxed); }
    int32_t vibrations() const { return vibrations_.load(std::memory_order_relaxed); }
    void reset() {
        // Clears the receiver and interval, then zeroes the vibration count.
        stopAccelerometer();
        vibrations_.store(0, std::memory_order_relaxed);
    }

  private:
    std::atomic<AccelerationReceiver> receiver_{nullptr};
    std::atomic<uint32_t> intervalMs_{0};
    std::atomic<int32_t> vibrations_{0};
};

// Single instance behind headlessService() and the headless:: functions.
Headless g_headless;

} // namespace

SensorService &headlessService() noexcept {
    return g_headless;
}

namespace headless {

void postReading(double x, double y, double z) noexcept {
    // A heap copy whose ownership passes to the posted task, which delivers it on the loop thread
    // and deletes it; if posting fails it is deleted here instead.
    auto *reading = new (std::nothrow) Reading{x, y, z};
    // Out of memory: the reading is dropped without notice.
    if (!reading)
        return;
    if (!runloop::post(
            [](void *context) {
                auto *posted = static_cast<Reading *>(context);
                g_headless.deliver(*posted);
                delete posted;
            },
            reading))
        delete reading;
}

uint32_t accelerometerIntervalMs() noexcept {
    return g_headless.intervalMs();
}

int32_t vibrations() noexcept {
    return g_headless.vibrations();
}

void reset() noexcept {
    g_headless.reset();
}

} // namespace headless

} // namespace tov::host::sensors
