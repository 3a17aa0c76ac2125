// The application window from the host: one window of the main screen's size, the platform's
// lifecycle notices (active, background, termination, low memory, device orientation, battery)
// and touches, all delivered to one listener on the UI thread. The interactive back end is an
// SDL window; the headless one has no display and takes its notices and touches from tests.
#pragma once

#include <pthread.h>
#include <spawn.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tov::host::window {

enum class Notice : uint8_t {
    WillResignActive,
    DidBecomeActive,
    DidEnterBackground,
    WillEnterForeground,
    WillTerminate,
    LowMemory,
    DeviceOrientation, // value: 1 portrait, 2 upside down, 3 landscape right, 4 landscape left
    Battery,           // value: 0 unknown, 1 unplugged, 2 charging, 3 full
    Resized,           // the window's size changed (size() has the new one)
};

enum class TouchPhase : uint8_t { Began, Moved, Ended, Cancelled };

struct Touch {
    uintptr_t id; // stays the same from Began to Ended or Cancelled; never 0
    TouchPhase phase;
    int32_t tapCount;
    double x, y; // points, from the window's top left
};

struct Size {
    double width, height; // points
};

// What draws into the window needs: the SDL window and the window system's own handles for EGL.
struct NativeHandles {
    void *sdlWindow;      // the SDL_Window, or null for a window without one
    uint32_t eglPlatform; // EGL platform of the window system (X11, Wayland); 0: none usable
    void *display;        // the X11 Display or the wl_display
    void *window;         // the X11 Window id, or the wl_egl_window
};

// Receives everything the window reports, on the UI thread.
class Listener {
  public:
    virtual void onNotice(Notice notice, int32_t value) noexcept = 0;
    virtual void onTouch(const Touch &touch) noexcept = 0;

  protected:
    ~Listener() = default;
};

class WindowService {
  public:
    // Creates the window, hidden, of the given size in points; false when it can't be made.
    // The first device-orientation notice follows once the run loop runs.
    virtual bool open(Size size) noexcept = 0;
    virtual void show() noexcept = 0;
    virtual bool isVisible() const noexcept = 0;
    // A new size in points (an interface rotation swaps width and height).
    virtual void resize(Size size) noexcept = 0;
    // The window's title (UTF-8); kept for a window opened later. Null is the empty title.
    virtual void setTitle(const char *title) noexcept = 0;
    virtual Size size() const noexcept = 0;
    virtual void close() noexcept = 0;
    // The window's handles as they are now (all null without a window). UI thread.
    virtual NativeHandles nativeHandles() const noexcept = 0;
    // The drawable's size in pixels; safe from any thread.
    virtual void pixelSize(int32_t *width, int32_t *height) const noexcept = 0;

  protected:
    ~WindowService() = default;
};

// The service in use: the headless one until another is installed. All calls on the UI thread.
WindowService &windowService() noexcept;
// Installs a service (kept by pointer); null restores the headless one.
void setWindowService(WindowService *service) noexcept;
// The SDL window, or null when SDL's video can't start.
WindowService *sdlWindow() noexcept;

// Told on the UI thread when a window that can be drawn into has opened (its handles) and when
// it is about to close (null), so that the presenter and GL can attach to it and let it go.
// The headless window has nothing to draw into and tells nobody.
using OutputListener = void (*)(const NativeHandles *handles);
void setOutputListener(OutputListener listener) noexcept;
void deliverOutput(const NativeHandles *handles) noexcept;
// The window asks to be drawn again (uncovered, resized). UI thread.
using RepaintListener = void (*)();
void setRepaintListener(RepaintListener listener) noexcept;
void deliverRepaint() noexcept;

// Where notices and touches go (kept by pointer); null drops them.
void setListener(Listener *listener) noexcept;
// Back ends report through these, on the UI thread.
void deliverNotice(Notice notice, int32_t value) noexcept;
void deliverTouch(const Touch &touch) noexcept;

// Text input and keys, delivered on the UI thread to one sink: the soft keyboard's text (UTF-8)
// and deletions while text input is on, and keys of a hardware keyboard as the Keyboard
// module's key codes.
class TextSink {
  public:
    virtual void onText(const char *utf8) noexcept = 0;
    virtual void onDeleteBackward() noexcept = 0;
    virtual void onKey(int32_t key, bool pressed) noexcept = 0;

  protected:
    ~TextSink() = default;
};
void setTextSink(TextSink *sink) noexcept; // kept by pointer; null drops
void deliverText(const char *utf8) noexcept;
void deliverDeleteBackward() noexcept;
void deliverKey(int32_t key, bool pressed) noexcept;

// The soft keyboard: text input on or off. UI thread.
void startTextInput() noexcept;
void stopTextInput() noexcept;
bool textInputActive() noexcept;
// How a back end switches its text input (the SDL window installs its own); null: none.
using TextInputSwitch = void (*)(bool on);
void setTextInputSwitch(TextInputSwitch change) noexcept;

// Termination signals (SIGTERM, SIGINT, SIGHUP) become WillTerminate notices on the run loop
// instead of ending the process. Call on the main thread before any other thread starts, so
// that every thread inherits the blocked signals. False when they can't be watched. Programs the
// loader starts do not keep them blocked: every child forked in this process, by a library too,
// starts with the signals as restoreStartSignals leaves them (spawns set theirs themselves, see
// usualSignals).
bool watchTerminationSignals() noexcept;
// A termination signal has come that the run loop has not taken yet (the UI thread is busy).
// Any thread.
bool terminationPending() noexcept;
// A write past the file size limit fails as on a full disk (EFBIG) instead of ending the process.
// Call at the start, on the main thread.
void ignoreFileSizeLimitSignal() noexcept;

// The one rule for the signals of a program the loader starts: the signal mask the process was
// started with, and ignored just the signals the process was started ignoring (under nohup,
// SIGHUP; never SIGPIPE or SIGXFSZ, which the loader ignores for itself). For a child this
// process has just forked, before it runs another program (only calls that are safe after a
// fork).
void restoreStartSignals() noexcept;
// Sets attributes (and adds to *flags, for posix_spawnattr_setflags) so that a spawned program
// starts with its signals by the same rule.
void usualSignals(posix_spawnattr_t *attributes, short *flags) noexcept;

// For a child this process has just forked, whose parent (the process) is parent, before it runs
// another program (only calls that are safe after a fork): the child leads a process group of its
// own, which no signal to the loader's group reaches, and ends with the process however that
// ends, SIGKILL included; a keeper in its group, a child of its own, ends the whole group once
// the child has ended, so that nothing the child started outlives it. Of what the process has
// open, the program it runs keeps only what the child puts in the places of standard input,
// output and error: every other descriptor closes at the exec. Every program the loader starts
// and waits for (the dialog tools, the programs a library forks for a message box) is guarded so.
void guardChild(pid_t parent) noexcept;

// For a call that waits for a program a library forks on the calling thread (SDL's message-box
// tool) while the watch lives: each such child goes into a process group of its own, and a
// termination signal that comes meanwhile ends those groups, so that the call returns and the
// run loop serves the signal as it would otherwise. Each such child is guarded as guardChild
// says. Does nothing while termination signals are not watched.
class ForkedChildren {
  public:
    ForkedChildren() noexcept;
    ~ForkedChildren();
    ForkedChildren(const ForkedChildren &) = delete;
    ForkedChildren &operator=(const ForkedChildren &) = delete;
    // A termination signal came while the watch lived.
    bool endedByTermination() const noexcept { return terminated_.load(); }

  private:
    static void *watch(void *self) noexcept;

    int reportFds_[2] = {-1, -1}; // the children's pids, from the child's side of each fork
    int stopFd_ = -1;
    pthread_t thread_{};
    bool watching_ = false;
    std::atomic<bool> terminated_{false};
};

class HeadlessWindow;
HeadlessWindow &headlessWindow() noexcept;

namespace headless {

// As the platform would: the notice or touch reaches the listener on the UI thread (posted to
// the run loop). Safe from any thread.
void postNotice(Notice notice, int32_t value = 0) noexcept;
void postTouch(const Touch &touch) noexcept;
// The device orientation the window reports first when it opens (1 unless changed).
void setInitialOrientation(int32_t orientation) noexcept;
// The headless window's state, for tests.
bool isVisible() noexcept;
Size size() noexcept;
// Its title (empty until one is set); copied into out, cut to size.
void title(char *out, size_t size) noexcept;
// As a user typing: text, a deletion or a key reaches the text sink on the UI thread.
void postText(const char *utf8) noexcept;
void postDeleteBackward() noexcept;
void postKey(int32_t key, bool pressed) noexcept;
// Text typed each time text input starts (null or empty: none).
void setScriptedText(const char *utf8) noexcept;
// How many times text input has started since the last reset.
int32_t textInputStarts() noexcept;
// Back to a closed window and the defaults.
void reset() noexcept;

} // namespace headless

} // namespace tov::host::window
