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

// The pump runs about every 8 ms. The battery is checked every 2000 ms, counted down in steps of 8
// ms.
constexpr uint32_t kPumpMs = 8;
constexpr uint32_t kBatteryPollMs = 2000;
// The mouse acts as one touch; fingers keep SDL's ids, moved away from it.
constexpr uintptr_t kMouseTouch = 1;
// Finger ids are shifted so that finger 0 becomes 0x100, apart from the mouse's id 1.
constexpr uintptr_t kFingerBase = 0x100;
// EGL's names of the window systems.
constexpr uint32_t kEglPlatformX11 = 0x31D5;
// nativeHandles puts one of these in eglPlatform, together with the matching display and window.
constexpr uint32_t kEglPlatformWayland = 0x31D8;

// Gives the value sent with Notice::Battery. No battery, an unknown state, or any other state all
// give 0.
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

// A hardware key as the Keyboard module's key code, or 0 for a key it does not know.
int32_t keyCode(SDL_Keycode key) {
    // Each range keeps SDL's order: '7' gives 13 + 7 = 20, 'c' gives 23 + 2 = 25, F3 gives 51,
    // keypad 4 gives 63. Keypad 0 comes after keypad 9 in SDL's order, so it is its own case at
    // 59, just below keypad 1's 60.
    if (key >= SDLK_0 && key <= SDLK_9)
        return 13 + static_cast<int32_t>(key - SDLK_0);
    if (key >= SDLK_a && key <= SDLK_z)
        return 23 + static_cast<int32_t>(key - SDLK_a);
    if (key >= SDLK_F1 && key <= SDLK_F10)
        return 49 + static_cast<int32_t>(key - SDLK_F1);
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9)
        return 60 + static_cast<int32_t>(key - SDLK_KP_1);
    switch (key) {
    case SDLK_ESCAPE:
        return 1;
    case SDLK_TAB:
        return 2;
    case SDLK_BACKSPACE:
        return 3;
    case SDLK_RETURN:
        return 4;
    case SDLK_LSHIFT:
        return 5;
    case SDLK_LCTRL:
        return 6;
    case SDLK_SPACE:
        return 8;
    case SDLK_LEFT:
        return 9;
    case SDLK_UP:
        return 10;
    case SDLK_RIGHT:
        return 11;
    case SDLK_DOWN:
        return 12;
    case SDLK_KP_0:
        return 59;
    case SDLK_KP_PLUS:
        return 69;
    case SDLK_KP_MINUS:
        return 70;
    case SDLK_KP_ENTER:
        return 71;
    case SDLK_HASH:
        return 76;
    case SDLK_ASTERISK:
        return 77;
    case SDLK_F11:
        return 97;
    case SDLK_F12:
        return 98;
    case SDLK_LALT:
        return 99;
    case SDLK_RCTRL:
        return 100;
    case SDLK_RALT:
        return 101;
    case SDLK_RSHIFT:
        return 102;
    case SDLK_BACKQUOTE:
        return 103;
    case SDLK_COMMA:
        return 104;
    case SDLK_PERIOD:
        return 105;
    case SDLK_SLASH:
        return 106;
    case SDLK_BACKSLASH:
        return 107;
    case SDLK_SEMICOLON:
        return 108;
    case SDLK_QUOTE:
        return 109;
    case SDLK_LEFTBRACKET:
        return 110;
    case SDLK_RIGHTBRACKET:
        return 111;
    case SDLK_EQUALS:
        return 112;
    case SDLK_MINUS:
        return 113;
    case SDLK_CAPSLOCK:
        return 114;
    case SDLK_KP_PERIOD:
        return 115;
    case SDLK_KP_DIVIDE:
        return 116;
    case SDLK_NUMLOCKCLEAR:
        return 117;
    case SDLK_INSERT:
        return 118;
    case SDLK_HOME:
        return 119;
    case SDLK_PAGEUP:
        return 120;
    case SDLK_PAGEDOWN:
        return 121;
    case SDLK_END:
        return 122;
    case SDLK_DELETE:
        return 123;
    case SDLK_PAUSE:
        return 124;
    case SDLK_AT:
        return 125;
    case SDLK_AC_BACK:
        return 126;
    case SDLK_MENU:
        return 127;
    case SDLK_PRINTSCREEN:
        return 131;
    case SDLK_SCROLLLOCK:
        return 132;
    case SDLK_LGUI:
        return 211;
    case SDLK_RGUI:
        return 212;
    default:
        return 0;
    }
}

// Keys whose characters arrive as text while text input is on.
bool typesText(SDL_Keycode key) {
    // SDL names printable keys by their ASCII character, so this span from ' ' to 'z' covers
    // digits, letters and punctuation; arrows and function keys fall outside it.
    return key >= SDLK_SPACE && key <= SDLK_z;
}

// Installed as the text-input switch, so startTextInput and stopTextInput turn SDL's text events
// on and off.
void switchTextInput(bool on) {
    if (on)
        SDL_StartTextInput();
    else
        SDL_StopTextInput();
}

// Runs on the UI thread, except the pixel size, which it keeps in atomics for other threads.
class SdlWindow final : public WindowService {
  public:
    bool open(Size size) noexcept override {
        // A second open changes nothing, not even the size, and still reports success.
        if (window_)
            return true;
        // Made hidden, using any title set before open; show makes it visible.
        window_ = SDL_CreateWindow(title_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   static_cast<int>(size.width), static_cast<int>(size.height),
                                   SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI);
        if (!window_)
            return false;
        size_ = size;
        notePixelSize();
        // Text input runs only while the soft keyboard is up.
        SDL_StopTextInput();
        // The switch is installed only while a window exists; close takes it away again.
        setTextInputSwitch(switchTextInput);
        // A baseline, so that a Battery notice goes out only when the state changes.
        lastBattery_ = batteryState();
        untilBatteryPoll_ = kBatteryPollMs;
        // The desktop has no orientation sensor: the device is held upright.
        runloop::post([](void *) { deliverNotice(Notice::DeviceOrientation, 1); }, nullptr);
        // Starts the pump chain, in which each pump schedules the next.
        runloop::postDelayed(kPumpMs, pump, this);
        NativeHandles handles = nativeHandles();
        // The handles go out last, once the window is fully set up.
        deliverOutput(&handles);
        return true;
    }
    void show() noexcept override {
        if (window_)
            SDL_ShowWindow(window_);
    }
    bool isVisible() const noexcept override {
        // Asks SDL directly, so it also follows hides and shows that SDL itself makes.
        return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN);
    }
    void resize(Size size) noexcept override {
        if (!window_)
            return;
        // SDL may answer with a size-change event, which then replaces this size with the one
        // actually given.
        size_ = size;
        SDL_SetWindowSize(window_, static_cast<int>(size.width), static_cast<int>(size.height));
        notePixelSize();
        deliverNotice(Notice::Resized, 0);
        deliverRepaint();
    }
    Size size() const noexcept override { return size_; }
    void setTitle(const char *title) noexcept override {
        // A title longer than 255 bytes is cut short. It is kept so that a title set before open
        // is used when the window is made.
        SDL_strlcpy(title_, title ? title : "", sizeof title_);
        if (window_)
            SDL_SetWindowTitle(window_, title_);
    }
    void close() noexcept override {
        if (!window_)
            return;
        deliverOutput(nullptr); // whoever draws into it lets it go first
        // From here on, starting or stopping text input no longer reaches SDL.
        setTextInputSwitch(nullptr);
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        // After close, pixelSize reads 0 by 0.
        pixelWidth_.store(0);
        pixelHeight_.store(0);
    }

    // When the window-system info cannot be read, only sdlWindow is set. Other window systems, or
    // drivers that were not compiled in, leave eglPlatform unset.
    NativeHandles nativeHandles() const noexcept override {
        NativeHandles handles{};
        if (!window_)
            return handles;
        handles.sdlWindow = window_;
        SDL_SysWMinfo info;
        // SDL_GetWindowWMInfo requires the caller's SDL version in the struct.
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window_, &info))
            return handles;
        switch (info.subsystem) {
#if defined(SDL_VIDEO_DRIVER_X11)
        case SDL_SYSWM_X11:
            handles.eglPlatform = kEglPlatformX11;
            handles.display = info.info.x11.display;
            // The X11 window is a number, so it travels in the pointer field.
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
        // On a high-DPI screen this is larger than the size in points: an 800 by 600 window at
        // scale 2 gives 1600 by 1200.
        SDL_GetWindowSizeInPixels(window_, &w, &h);
        pixelWidth_.store(w);
        pixelHeight_.store(h);
    }

    // Once window_ is null the pump does not schedule itself again, which is how close ends the
    // chain. It is checked after each event, because a listener may close the window while one is
    // handled.
    static void pump(void *context) {
        auto *self = static_cast<SdlWindow *>(context);
        if (!self->window_)
            return;
        SDL_Event event;
        while (self->window_ && SDL_PollEvent(&event))
            self->handle(event);
        if (!self->window_)
            return;
        // Starting from 2000, 249 pumps bring the count down to 8; the 250th pump then checks the
        // battery and starts over.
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

    // Turns one SDL event into notices, touches, text or keys, each delivered at once on this
    // thread.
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
                // A restore also follows un-maximising, so WillEnterForeground is sent only when
                // the window comes back from being minimised.
                if (minimised_)
                    deliverNotice(Notice::WillEnterForeground, 0);
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                // SDL gives this size in window coordinates, which are the points used here, not
                // pixels.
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
            // minimised_ is updated only after the switch, so the restore case above still saw the
            // value from before this event.
            if (event.window.event == SDL_WINDOWEVENT_MINIMIZED)
                minimised_ = true;
            else if (event.window.event == SDL_WINDOWEVENT_RESTORED)
                minimised_ = false;
            break;
        case SDL_MOUSEBUTTONDOWN:
            // Mouse events that SDL makes from touches carry SDL_TOUCH_MOUSEID and are skipped:
            // the finger events below already report them.
            if (event.button.which != SDL_TOUCH_MOUSEID && event.button.button == SDL_BUTTON_LEFT) {
                mouseDown_ = true;
                // SDL's click count serves as taps, so a double click begins with taps 2.
                touch(kMouseTouch, TouchPhase::Began, event.button.clicks, event.button.x,
                      event.button.y);
            }
            break;
        case SDL_MOUSEMOTION:
            if (event.motion.which != SDL_TOUCH_MOUSEID && mouseDown_)
                touch(kMouseTouch, TouchPhase::Moved, 0, event.motion.x, event.motion.y);
            break;
        case SDL_MOUSEBUTTONUP:
            // A release ends a touch only when this window saw the press, so no touch ends without
            // having begun.
            if (event.button.which != SDL_TOUCH_MOUSEID && event.button.button == SDL_BUTTON_LEFT &&
                mouseDown_) {
                mouseDown_ = false;
                touch(kMouseTouch, TouchPhase::Ended, event.button.clicks, event.button.x,
                      event.button.y);
            }
            break;
        case SDL_TEXTINPUT:
            // Text that arrives while text input is off is dropped.
            if (textInputActive())
                deliverText(event.text.text);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            key(event.key);
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            TouchPhase phase = event.type == SDL_FINGERDOWN ? TouchPhase::Began
                               : event.type == SDL_FINGERUP ? TouchPhase::Ended
                                                            : TouchPhase::Moved;
            // Finger positions come from 0 to 1 and are scaled by the size in points: x 0.5 in an
            // 800-wide window gives 400.
            touch(kFingerBase + static_cast<uintptr_t>(event.tfinger.fingerId), phase,
                  phase == TouchPhase::Began ? 1 : 0, event.tfinger.x * size_.width,
                  event.tfinger.y * size_.height);
            break;
        }
        default:
            break;
        }
    }

    // While text input is on, typing keys come as text and Backspace and Return as editing;
    // otherwise every known key is a key.
    static void key(const SDL_KeyboardEvent &event) {
        // Static: it reads only the process-wide text-input state, not the window.
        const bool pressed = event.type == SDL_KEYDOWN;
        const SDL_Keycode sym = event.keysym.sym;
        if (textInputActive()) {
            // Backspace and Return act only when pressed; their releases are swallowed.
            if (sym == SDLK_BACKSPACE) {
                if (pressed)
                    deliverDeleteBackward();
                return;
            }
            if (sym == SDLK_RETURN) {
                if (pressed)
                    deliverText("\n");
                return;
            }
            // Printable keys are skipped here, because their characters come as SDL_TEXTINPUT.
            if (typesText(sym))
                return;
        }
        // Held keys send one press. Repeats still reach the text branch above, so a held Backspace
        // keeps deleting.
        if (event.repeat)
            return;
        // A key that keyCode does not know (code 0) is not delivered.
        if (int32_t code = keyCode(sym))
            deliverKey(code, pressed);
    }

    SDL_Window *window_ = nullptr;
    char title_[256] = "";
    Size size_{0, 0};
    std::atomic<int32_t> pixelWidth_{0};
    std::atomic<int32_t> pixelHeight_{0};
    bool mouseDown_ = false;
    bool minimised_ = false;
    int32_t lastBattery_ = 0;
    // Milliseconds left until the next battery check.
    uint32_t untilBatteryPoll_ = 0;
};

} // namespace

// SDL's video is set up once. When that fails, every call returns null and the caller gets no
// window.
WindowService *sdlWindow() noexcept {
    static SdlWindow window;
    static bool started = false;
    static std::once_flag once;
    std::call_once(once, [] {
        // The window's framebuffer stays the window system's own: with an accelerated one, SDL
        // makes the window again as a GL window at the first drawing, and the window vanishes
        // and comes back, while EGL draws GL's frames on the window on its own.
        SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
        // The hint is set before video starts, so that it applies to every window made afterwards.
        started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    });
    return started ? &window : nullptr;
}

} // namespace tov::host::window
