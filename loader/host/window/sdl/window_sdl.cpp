// SDL window, for runs with a display. SDL's events are read on the UI thread (the process main
// thread, as SDL wants) by a delayed call of the run loop that repeats while the window is open.
#include <SDL.h>
#include <SDL_syswm.h>

#include <atomic>
#include <mutex>

#include "host/runloop/runloop.h"
#include "host/window/window.h"

namespace tov::host::window {

namespace {

constexpr uint32_t kPumpMs = 8;
constexpr uint32_t kBatteryPollMs = 2000;
// The mouse acts as one touch; fingers keep SDL's ids, moved away from it.
constexpr uintptr_t kMouseTouch = 1;
constexpr uintptr_t kFingerBase = 0x100;
// EGL's names of the window systems.
constexpr uint32_t kEglPlatformX11 = 0x31D5;
constexpr uint32_t kEglPlatformWayland = 0x31D8;

int32_t batteryState() {
    switch (SDL_GetPowerInfo(nullptr, nullptr)) {
    case SDL_POWERSTATE_ON_BATTERY:
        return 1;
    case SDL_POWERSTATE_CHARGING:
        return 2;
    case SDL_POWERSTATE_CHARGED:
        return 3;
    default:
        return 0;
    }
}

class SdlWindow final : public WindowService {
  public:
    bool open(Size size) noexcept override {
        if (window_)
            return true;
        window_ = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   static_cast<int>(size.width), static_cast<int>(size.height),
                                   SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI);
        if (!window_)
            return false;
        size_ = size;
        notePixelSize();
        lastBattery_ = batteryState();
        untilBatteryPoll_ = kBatteryPollMs;
        // The desktop has no orientation sensor: the device is held upright.
        runloop::post([](void *) { deliverNotice(Notice::DeviceOrientation, 1); }, nullptr);
        runloop::postDelayed(kPumpMs, pump, this);
        NativeHandles handles = nativeHandles();
        deliverOutput(&handles);
        return true;
    }
    void show() noexcept override {
        if (window_)
            SDL_ShowWindow(window_);
    }
    bool isVisible() const noexcept override {
        return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN);
    }
    void resize(Size size) noexcept override {
        if (!window_)
            return;
        size_ = size;
        SDL_SetWindowSize(window_, static_cast<int>(size.width), static_cast<int>(size.height));
        notePixelSize();
        deliverNotice(Notice::Resized, 0);
        deliverRepaint();
    }
    Size size() const noexcept override { return size_; }
    void close() noexcept override {
        if (!window_)
            return;
        deliverOutput(nullptr); // whoever draws into it lets it go first
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        pixelWidth_.store(0);
        pixelHeight_.store(0);
    }

    NativeHandles nativeHandles() const noexcept override {
        NativeHandles handles{};
        if (!window_)
            return handles;
        handles.sdlWindow = window_;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window_, &info))
            return handles;
        switch (info.subsystem) {
#if defined(SDL_VIDEO_DRIVER_X11)
        case SDL_SYSWM_X11:
            handles.eglPlatform = kEglPlatformX11;
            handles.display = info.info.x11.display;
            handles.window = reinterpret_cast<void *>(static_cast<uintptr_t>(info.info.x11.window));
            break;
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
        case SDL_SYSWM_WAYLAND:
            // SDL makes the EGL window only for a window meant for GL; without one EGL can't
            // draw here.
            if (info.info.wl.egl_window) {
                handles.eglPlatform = kEglPlatformWayland;
                handles.display = info.info.wl.display;
                handles.window = info.info.wl.egl_window;
            }
            break;
#endif
        default:
            break;
        }
        return handles;
    }

    void pixelSize(int32_t *width, int32_t *height) const noexcept override {
        *width = pixelWidth_.load();
        *height = pixelHeight_.load();
    }

  private:
    // Kept for the GL host, which asks from the game's thread.
    void notePixelSize() {
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(window_, &w, &h);
        pixelWidth_.store(w);
        pixelHeight_.store(h);
    }

    static void pump(void *context) {
        auto *self = static_cast<SdlWindow *>(context);
        if (!self->window_)
            return;
        SDL_Event event;
        while (self->window_ && SDL_PollEvent(&event))
            self->handle(event);
        if (!self->window_)
            return;
        if (self->untilBatteryPoll_ <= kPumpMs) {
            self->untilBatteryPoll_ = kBatteryPollMs;
            int32_t state = batteryState();
            if (state != self->lastBattery_) {
                self->lastBattery_ = state;
                deliverNotice(Notice::Battery, state);
            }
        } else {
            self->untilBatteryPoll_ -= kPumpMs;
        }
        runloop::postDelayed(kPumpMs, pump, self);
    }

    void touch(uintptr_t id, TouchPhase phase, int32_t taps, double x, double y) {
        deliverTouch(Touch{id, phase, taps, x, y});
    }

    void handle(const SDL_Event &event) {
        switch (event.type) {
        case SDL_QUIT:
            deliverNotice(Notice::WillTerminate, 0);
            break;
        case SDL_APP_LOWMEMORY:
            deliverNotice(Notice::LowMemory, 0);
            break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
            case SDL_WINDOWEVENT_FOCUS_LOST:
                deliverNotice(Notice::WillResignActive, 0);
                break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                deliverNotice(Notice::DidBecomeActive, 0);
                break;
            case SDL_WINDOWEVENT_MINIMIZED:
                deliverNotice(Notice::DidEnterBackground, 0);
                break;
            case SDL_WINDOWEVENT_RESTORED:
                if (minimised_)
                    deliverNotice(Notice::WillEnterForeground, 0);
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                size_ = {static_cast<double>(event.window.data1),
                         static_cast<double>(event.window.data2)};
                notePixelSize();
                deliverNotice(Notice::Resized, 0);
                deliverRepaint();
                break;
            case SDL_WINDOWEVENT_EXPOSED:
                deliverRepaint();
                break;
            default:
                break;
            }
            if (event.window.event == SDL_WINDOWEVENT_MINIMIZED)
                minimised_ = true;
            else if (event.window.event == SDL_WINDOWEVENT_RESTORED)
                minimised_ = false;
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.which != SDL_TOUCH_MOUSEID && event.button.button == SDL_BUTTON_LEFT) {
                mouseDown_ = true;
                touch(kMouseTouch, TouchPhase::Began, event.button.clicks, event.button.x,
                      event.button.y);
            }
            break;
        case SDL_MOUSEMOTION:
            if (event.motion.which != SDL_TOUCH_MOUSEID && mouseDown_)
                touch(kMouseTouch, TouchPhase::Moved, 0, event.motion.x, event.motion.y);
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.which != SDL_TOUCH_MOUSEID && event.button.button == SDL_BUTTON_LEFT &&
                mouseDown_) {
                mouseDown_ = false;
                touch(kMouseTouch, TouchPhase::Ended, event.button.clicks, event.button.x,
                      event.button.y);
            }
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            TouchPhase phase = event.type == SDL_FINGERDOWN ? TouchPhase::Began
                               : event.type == SDL_FINGERUP ? TouchPhase::Ended
                                                            : TouchPhase::Moved;
            touch(kFingerBase + static_cast<uintptr_t>(event.tfinger.fingerId), phase,
                  phase == TouchPhase::Began ? 1 : 0, event.tfinger.x * size_.width,
                  event.tfinger.y * size_.height);
            break;
        }
        default:
            break;
        }
    }

    SDL_Window *window_ = nullptr;
    Size size_{0, 0};
    std::atomic<int32_t> pixelWidth_{0};
    std::atomic<int32_t> pixelHeight_{0};
    bool mouseDown_ = false;
    bool minimised_ = false;
    int32_t lastBattery_ = 0;
    uint32_t untilBatteryPoll_ = 0;
};

} // namespace

WindowService *sdlWindow() noexcept {
    static SdlWindow window;
    static bool started = false;
    static std::once_flag once;
    std::call_once(once, [] { started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0; });
    return started ? &window : nullptr;
}

} // namespace tov::host::window
