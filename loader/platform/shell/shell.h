// The application shell: the process entry's work on the UI thread, the loader thread, and the
// application delegate that turns the platform's notices (active, background, termination, low
// memory, notifications, URLs, sensors) into the device module's handshakes and into lifecycle
// notices, and keeps what extensions read of the launch.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/window/window.h"

struct tovThreadSemaphore;

namespace tov::view {
class LaunchImageViewController;
class MainViewController;
class MainView;
class TopView;
} // namespace tov::view

// Shell globals (module globals slot 19). The terminating mark and the pending memory warning
// are the device module's (g_tovDeviceGlobals), whose tick reads them.
struct tovIPhoneGlobals {
    int32_t osVersionMajor;
    int32_t osVersionMinor;
    uint8_t proximityMonitoring;           // already enabled at launch
    uint8_t startedFromRemoteNotification; // launched by a remote notification
    uint8_t audioBackground;               // the manifest's background modes include "audio"
};

extern tovIPhoneGlobals g_tovIPhoneGlobals;

namespace tov::shell {

inline constexpr int32_t kGlobalsSlot = 19;
inline constexpr size_t kTokenSize = 72;
inline constexpr size_t kUrlSize = 1024;
inline constexpr int32_t kTerminateWaitMs = 2000;
inline constexpr int32_t kAllOrientations = 30;
// Surface event of a device-orientation change.
inline constexpr int32_t kSurfaceOrientationEvent = 2;

// A notification as the platform hands it over: a small reference-counted record of key and
// value texts. Made with one reference; the last release frees it.
struct Notification;
Notification *notificationCreate() noexcept;
// A new record with the same entries, or null when out of memory.
Notification *notificationCopy(const Notification *from) noexcept;
// Sets (or replaces) one entry; false when out of room or memory.
bool notificationSet(Notification *notification, const char *key, const char *value) noexcept;
// The value of key, or null.
const char *notificationGet(const Notification *notification, const char *key) noexcept;
void notificationRetain(Notification *notification) noexcept;
void notificationRelease(Notification *notification) noexcept;

// What the platform hands to the launch.
struct LaunchOptions {
    Notification *localNotification;  // or null
    Notification *remoteNotification; // or null
    const char *url;                  // or null
};

// The start of the process on the UI thread (the calling thread): the platform's version, the
// window, views and view controllers, the launch options, then the loader thread. The window's
// first device-orientation notice shows it. False when the loader thread can't be started.
bool launch(const LaunchOptions &options) noexcept;
// The process entry's work on the UI thread: the Debug module, launch, the run loop until the
// loader is done or the application terminates; the loader's result. A loader that has not
// ended by then is not waited for: the process ends at once with 1.
int32_t runProcess() noexcept;
// After the run loop has ended: joins a loader thread that has finished and hands back its
// result in *result; false when the loader is still running (it is then left alone).
bool finish(int32_t *result) noexcept;

// The loader thread's body (the loader's main sequence, which the process entry hands over, or a
// test's own; without one the loader thread ends at once with 1) and what ends the UI thread's
// loop once the loader is done or the application terminates (runloop::quit unless a test
// replaces it).
using LoaderBody = int32_t (*)();
void setLoaderBody(LoaderBody body) noexcept;
using EndRunLoop = void (*)();
void setEndRunLoop(EndRunLoop end) noexcept;
// True while the loader body runs.
bool loaderRunning() noexcept;

// Delegate methods: the platform calls them on the UI thread.
void applicationDidBecomeActive() noexcept;
void applicationWillResignActive() noexcept;
void applicationDidEnterBackground() noexcept;
void applicationWillEnterForeground() noexcept;
void applicationWillTerminate() noexcept;
void applicationDidReceiveMemoryWarning() noexcept;
void didReceiveLocalNotification(Notification *notification) noexcept;
void didReceiveRemoteNotification(Notification *userInfo) noexcept;
using CompletionHandler = void (*)(void *context);
void handleActionForLocalNotification(const char *identifier, Notification *notification,
                                      CompletionHandler completion, void *context) noexcept;
void handleActionForRemoteNotification(const char *identifier, Notification *userInfo,
                                       CompletionHandler completion, void *context) noexcept;
// The token's description text, "<...>" around it.
void didRegisterForRemoteNotificationsWithDeviceToken(const char *description) noexcept;
void didFailToRegisterForRemoteNotifications() noexcept;
bool openURL(const char *url) noexcept;
int32_t supportedInterfaceOrientationsForWindow() noexcept;
// Acceleration in g.
void accelerometerDidAccelerate(double x, double y, double z) noexcept;
void batteryStateChange(int32_t state) noexcept;
void deviceOrientationChanged(int32_t orientation) noexcept;
// Mail composer result: 0 cancelled, 1 saved, 2 sent, 3 failed.
void mailComposeFinished(int32_t result) noexcept;
// Mail status for the e-mail extension: 1 composer showing, 2 sent or saved, 3 cancelled or
// failed.
int32_t mailStatus() noexcept;
void setMailStatus(int32_t status) noexcept;

// The interface orientation's accelerometer rotation: 2 upside down → 2, 3 landscape right → 1,
// 4 landscape left → 3, else 0. Stored as the accelerometer rotation and returned.
int32_t applyAccelerometerOrientation(int32_t orientation) noexcept;
// The same for the main view controller's current interface orientation, also kept.
int32_t setAccelerometerToInterfaceOrientation() noexcept;
int32_t accelerometerRotation() noexcept;

// The first presented frame: the main view controller replaces the launch image. On the UI
// thread.
void doneWithTempLoadScreen() noexcept;
// The surface view has been laid out again; the GL view rebuilds its framebuffer at its next
// swap (and clears the mark).
bool takePendingResizeUpdate() noexcept;
void setPendingResizeUpdate() noexcept;
bool allSplashesShown() noexcept;
// The splash screens' listener: every splash screen has finished.
void onSplashFinished() noexcept;

// The delegate's objects, or null before launch. UI thread.
view::MainViewController *mainViewController() noexcept;
view::TopView *topView() noexcept;
view::MainView *surfaceView() noexcept;
view::LaunchImageViewController *launchImageViewController() noexcept;
// True from launch until the first presented frame.
bool launchImageShown() noexcept;
// The platform's major version, parsed at launch.
int32_t osVersionMajor() noexcept;

// What other modules provide to the shell; an empty entry does nothing. The touch hand-off
// (pointer*) is the Pointer module's; sound, surface, splash, keyboard, accelerometer and GL
// fill in theirs as they are built.
struct Hooks {
    void (*pauseSoundAndAudio)(int32_t);
    void (*resumeSoundAndAudio)(int32_t);
    void (*pointerSetReleasedAll)();
    // pressed: the tap count (0 released); touch: the platform's touch identity.
    void (*pointerSetTouchState)(uintptr_t touch, int32_t pressed, int32_t x, int32_t y);
    void (*pointerSetPos)(int32_t x, int32_t y, uintptr_t touch);
    void (*accelerometerSetValues)(int32_t x, int32_t y, int32_t z); // thousandths of g
    void (*accelerometerSetRotation)(int32_t rotation);
    void (*keyboardSetOrientation)(int32_t rotation);
    void (*keyboardRedisplay)();
    // Deferred change of the device surface's size in pixels.
    void (*surfaceSetSize)(int32_t unused, int32_t width, int32_t height, int32_t flags);
    void (*surfaceSetupLayer)();
    void (*surfaceReleaseLastImage)();
    bool (*glStarted)();
    void (*glEndReal)();
    void (*splashRedraw)();
    // Registration with the remote-notification service for the given types (7: badge, sound,
    // alert); its answer comes back through the device-token method.
    void (*registerForRemoteNotifications)(uint32_t types);
};
Hooks &hooks() noexcept;

// The state extensions and tests read.
const char *remoteNotificationToken() noexcept;
const char *initialOpenURL() noexcept;

// Back to the state before launch (tests).
void reset() noexcept;

} // namespace tov::shell

extern "C" {

// The platform half of every full yield: nothing to renew on this system.
void tovDeviceYield_platform(int32_t ms) noexcept;
// Runs the main view controller's change of the layer on the UI thread, or the launch-image
// replacement, and waits.
void tovDeviceSetupLayer() noexcept;
void tovDoneWithTempLoadScreen() noexcept;

// Launch state for extensions (any thread).
const char *tovEdkAppGetRemoteNotificationToken() noexcept;
int32_t tovEdkAppStartedWithNotification() noexcept;
void *tovEdkAppGetInitialRemoteNotification() noexcept;
void *tovEdkAppGetInitialLocalNotification() noexcept;
void tovEdkAppReleaseInitialRemoteNotification() noexcept;
void tovEdkAppReleaseInitialLocalNotification() noexcept;

} // extern "C"
