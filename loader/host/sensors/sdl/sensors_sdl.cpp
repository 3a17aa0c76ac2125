// SDL sensors, for runs with a display: the first accelerometer SDL finds, read by a delayed
// call of the run loop that repeats while readings are wanted, and a rumble of the first haptic
// device. Every SDL call is made on the UI thread.
#include <SDL.h>

#include <new>

#include "host/runloop/runloop.h"
#include "host/sensors/sensors.h"

namespace tov::host::sensors {

namespace {

// The system vibration lasts this long, whatever the game asks for.
constexpr uint32_t kVibrationMs = 400;
constexpr float kVibrationStrength = 0.75f;

class Sdl final : public SensorService {
  public:
    void startAccelerometer(uint32_t intervalMs, AccelerationReceiver receiver) noexcept override {
        stopAccelerometer();
        if (!receiver || !openSensor())
            return;
        receiver_ = receiver;
        intervalMs_ = intervalMs ? intervalMs : 1;
        scheduleRead();
    }
    void stopAccelerometer() noexcept override {
        receiver_ = nullptr;
        ++generation_; // a read already scheduled finds itself stale
    }
    void vibrate() noexcept override {
        runloop::post([](void *self) { static_cast<Sdl *>(self)->rumble(); }, this);
    }

  private:
    struct Read {
        Sdl *self;
        uint64_t generation;
    };

    bool openSensor() {
        if (sensor_)
            return true;
        if (!sensorTried_) {
            sensorTried_ = true;
            sensorStarted_ = SDL_InitSubSystem(SDL_INIT_SENSOR) == 0;
        }
        if (!sensorStarted_)
            return false;
        for (int i = 0, count = SDL_NumSensors(); i < count && !sensor_; ++i)
            if (SDL_SensorGetDeviceType(i) == SDL_SENSOR_ACCEL)
                sensor_ = SDL_SensorOpen(i);
        return sensor_ != nullptr;
    }

    void scheduleRead() {
        // The run loop owns the small record until the call runs.
        auto *read = new (std::nothrow) Read{this, generation_};
        if (read && !runloop::postDelayed(intervalMs_, readOnce, read))
            delete read;
    }

    static void readOnce(void *context) {
        Read *read = static_cast<Read *>(context);
        Sdl *self = read->self;
        const bool current = read->generation == self->generation_;
        delete read;
        if (!current || !self->receiver_)
            return;
        SDL_SensorUpdate();
        float data[3];
        if (SDL_SensorGetData(self->sensor_, data, 3) == 0) {
            // SDL reports the force that holds the device up, in metres per second squared;
            // readings here are the acceleration in g, gravity pointing down.
            const double g = SDL_STANDARD_GRAVITY;
            self->receiver_(-data[0] / g, -data[1] / g, -data[2] / g);
        }
        if (self->receiver_)
            self->scheduleRead();
    }

    void rumble() {
        if (!hapticTried_) {
            hapticTried_ = true;
            if (SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0 && SDL_NumHaptics() > 0) {
                haptic_ = SDL_HapticOpen(0);
                if (haptic_ && SDL_HapticRumbleInit(haptic_) != 0) {
                    SDL_HapticClose(haptic_);
                    haptic_ = nullptr;
                }
            }
        }
        if (haptic_)
            SDL_HapticRumblePlay(haptic_, kVibrationStrength, kVibrationMs);
    }

    // UI thread only.
    AccelerationReceiver receiver_ = nullptr;
    uint32_t intervalMs_ = 0;
    uint64_t generation_ = 0;
    bool sensorTried_ = false;
    bool sensorStarted_ = false;
    SDL_Sensor *sensor_ = nullptr;
    bool hapticTried_ = false;
    SDL_Haptic *haptic_ = nullptr;
};

} // namespace

SensorService *sdlService() noexcept {
    static Sdl service;
    return &service;
}

} // namespace tov::host::sensors
