// The application shell: launch on the UI thread, the loader thread, and the delegate that
// turns the platform's notices into the device module's handshakes and lifecycle notices.
#include "shell/shell.h"

#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "callbacks/callbacks.h"
#include "config/config.h"
#include "debug/debug_module.h"
#include "device/device.h"
#include "device/device_facts.h"
#include "device/device_properties.h"
#include "error/error.h"
#include "ext/ext_seam.h"
#include "extensions/notifications/notifications.h"
#include "host/environment/environment.h"
#include "host/runloop/runloop.h"
#include "host/screen/screen.h"
#include "host/sensors/sensors.h"
#include "memory/memory.h"
#include "qa/qa.h"
#include "surface/surface.h"
#include "thread/run_on_os.h"
#include "thread/thread.h"
#include "view/view.h"

tovIPhoneGlobals g_tovIPhoneGlobals;

namespace tov::shell {

namespace {

constexpr char kMainThreadLine[] = "%s: main thread\n";
constexpr char kDoneMainLine[] = "done main\n";
constexpr char kNotEndedLine[] =
    "the game did not end within %d ms of being asked to quit: the loader exits with 1\n";
constexpr char kAudioBackgroundMode[] = "audio";
constexpr char kManifestName[] = "Info.manifest";
constexpr char kCaptionKey[] = "SysAppCaption";
constexpr size_t kLoaderStackSize = 2 * 1024 * 1024;
constexpr uint32_t kAccelerometerIntervalMs = 50;

// ---- Launch state read by extensions.
std::mutex g_launchMutex; // the URL
char g_InitialOpenURL[kUrlSize];

// ---- The loader thread.
pthread_t g_LoaderThread;
bool g_loaderStarted;
std::atomic<uint8_t> g_loaderRunning{0};
tovThreadSemaphore *g_gameReturned;
std::atomic<LoaderBody> g_loaderBody{nullptr};
std::atomic<EndRunLoop> g_endRunLoop{nullptr};
std::atomic<int32_t> g_loaderResult{1};

// ---- Delegate state (UI thread, except the atomics).
std::atomic<int32_t> g_mailStatus{0};
std::atomic<int32_t> g_accelerometerRotation{0};
std::atomic<uint8_t> m_IsPendingResizeUpdate{0};
std::atomic<uint8_t> m_AllSplashsAreShown{0};
// The surface's parts are always there; the others are filled in by their modules' static
// installers, which may run before this file's dynamic initialisers: the table is constant
// initialised so that they never find it unset or see it overwritten.
constexpr Hooks defaultHooks() {
    Hooks hooks{};
    hooks.surfaceSetSize = tovSurfaceSetSize;
    hooks.surfaceSetupLayer = tov::surface::setupLayer;
    hooks.surfaceReleaseLastImage = tov::surface::releaseLastImage;
    return hooks;
}
constinit Hooks g_hooks = defaultHooks();

struct Delegate {
    host::window::WindowService *m_Window = nullptr;
    bool windowShown = false;
    view::LaunchImageViewController launchController;
    view::MainViewController m_MainViewController;
    view::TopView m_View;
    view::MainView m_SurfaceView;
    bool mainIsRoot = false; // the launch image has gone
    bool launched = false;
};
Delegate *g_delegate;

void endRunLoop() {
    EndRunLoop end = g_endRunLoop.load();
    if (end)
        end();
    else
        host::runloop::quit();
}

void *loader_thread_main(void *) {
    g_loaderRunning.store(1);
    LoaderBody body = g_loaderBody.load();
    g_loaderResult.store(body ? body() : 1);
    g_loaderRunning.store(0);
    tovThreadSemPost_platform(g_gameReturned);
    // The process ends through the UI thread's loop, never from under it.
    if (!g_tovDeviceGlobals.terminating.load())
        endRunLoop();
    return nullptr;
}

void notifyLifecycle(int32_t callbackId, void *data) {
    tovEvent event(TOV_DEVICE_ID_LIFECYCLE, callbackId);
    event.systemData = data;
    tovCallbacksNotifyEvent(&event, nullptr);
}

void copyText(char *out, size_t size, const char *text) {
    tov::qa::strlcpy(out, text ? text : "", size);
}

// ---- Window notices and touches.

void showWindowOnce() {
    Delegate &d = *g_delegate;
    if (d.windowShown)
        return;
    d.windowShown = true;
    d.m_Window->show();
    d.launchController.viewWillAppear();
    d.launchController.viewWillLayoutSubviews();
}

void layoutRoot() {
    Delegate &d = *g_delegate;
    if (d.mainIsRoot)
        d.m_SurfaceView.layoutSubviews();
    else if (d.windowShown)
        d.launchController.viewWillLayoutSubviews();
}

// The window takes the interface's orientation: width and height follow it.
void turnInterface(int32_t orientation) {
    view::ui().statusBarOrientation = orientation;
    view::Bounds bounds = view::screenBounds();
    g_delegate->m_Window->resize({bounds.width, bounds.height}); // lays the root out again
}

// What the platform does for a device orientation: the root controller turns to it when it
// supports it.
void autorotate(int32_t orientation) {
    Delegate &d = *g_delegate;
    if (orientation < view::kPortrait || orientation > view::kLandscapeLeft ||
        orientation == view::ui().statusBarOrientation)
        return;
    if (d.mainIsRoot) {
        if (!(d.m_MainViewController.supportedInterfaceOrientations() & view::maskOf(orientation)))
            return;
        int32_t from = view::ui().statusBarOrientation;
        d.m_MainViewController.willRotateToInterfaceOrientation(orientation);
        turnInterface(orientation);
        d.m_MainViewController.didRotateFromInterfaceOrientation(from);
    } else if (d.launchController.shouldAutorotate() &&
               (d.launchController.supportedInterfaceOrientations() & view::maskOf(orientation))) {
        turnInterface(orientation);
    }
}

class WindowListener final : public host::window::Listener {
  public:
    void onNotice(host::window::Notice notice, int32_t value) noexcept override {
        using host::window::Notice;
        switch (notice) {
        case Notice::WillResignActive:
            applicationWillResignActive();
            break;
        case Notice::DidBecomeActive:
            applicationDidBecomeActive();
            break;
        case Notice::DidEnterBackground:
            applicationDidEnterBackground();
            break;
        case Notice::WillEnterForeground:
            applicationWillEnterForeground();
            break;
        case Notice::WillTerminate:
            applicationWillTerminate();
            break;
        case Notice::LowMemory:
            applicationDidReceiveMemoryWarning();
            break;
        case Notice::DeviceOrientation:
            deviceOrientationChanged(value);
            break;
        case Notice::Battery:
            batteryStateChange(value);
            break;
        case Notice::Resized:
            // Lays the surface view out, which reaches into the surface and device modules.
            if (device::LifecycleHandler handler; handler && g_delegate)
                layoutRoot();
            break;
        }
    }
    void onTouch(const host::window::Touch &touch) noexcept override {
        // Touches reach the surface view once it is on screen; the top view swallows the rest,
        // and so does the end of the run (the pointer module may be stopping).
        device::LifecycleHandler handler;
        if (!handler || !g_delegate || !g_delegate->mainIsRoot)
            return;
        view::MainView &surface = g_delegate->m_SurfaceView;
        switch (touch.phase) {
        case host::window::TouchPhase::Began:
            surface.touchesBegan(touch.id, touch.tapCount, touch.x, touch.y);
            break;
        case host::window::TouchPhase::Moved:
            surface.touchesMoved(touch.id, touch.x, touch.y);
            break;
        case host::window::TouchPhase::Ended:
            surface.touchesEnded(touch.id, touch.x, touch.y);
            break;
        case host::window::TouchPhase::Cancelled:
            surface.touchesCancelled(touch.id, touch.x, touch.y);
            break;
        }
    }
};
WindowListener g_listener;

void presentForced(int32_t orientation) {
    if (g_delegate)
        turnInterface(orientation);
}

bool hasBackgroundAudio(const view::Manifest &manifest) {
    for (int32_t i = 0; i < manifest.backgroundModeCount; ++i)
        if (QaStrcmp(manifest.backgroundModes[i], kAudioBackgroundMode) == 0)
            return true;
    return false;
}

// The running program's file name, the window's title until the game's name is known; empty
// when it cannot be read.
void programName(char *out, size_t size) {
    char exe[PATH_MAX];
    if (!host::environment::executablePath(exe, sizeof exe))
        exe[0] = '\0';
    const char *slash = QaStrrchr(exe, '/');
    copyText(out, size, slash ? slash + 1 : exe);
}

// The manifest beside the loader, when there is one.
void readManifest() {
    view::Manifest manifest = view::defaultManifest();
    char path[PATH_MAX];
    if (view::fileBesideLoader(kManifestName, "", path, sizeof path))
        view::loadManifest(path, &manifest);
    view::setManifest(manifest);
}

tovWord doneWithTempLoadScreenReal(tovWord) {
    doneWithTempLoadScreen();
    return 0;
}

// The layer is set up once the configuration has been read: the window takes the game's name
// (a null caption keeps the title).
tovWord setupLayerReal(tovWord caption) {
    if (caption && g_delegate && g_delegate->m_Window)
        g_delegate->m_Window->setTitle(reinterpret_cast<const char *>(caption));
    if (auto setup = g_hooks.surfaceSetupLayer)
        setup();
    return 0;
}

} // namespace

// ---- Notifications.

struct Notification {
    static constexpr int32_t kMaxEntries = 16;
    std::atomic<int32_t> references;
    int32_t count;
    char *keys[kMaxEntries];
    char *values[kMaxEntries];
};

namespace {
char *duplicate(const char *text) {
    size_t length = QaStrlen(text);
    auto *copy = static_cast<char *>(tovMallocOS(length + 1, 0));
    if (copy)
        QaMemcpy(copy, text, length + 1);
    return copy;
}
} // namespace

Notification *notificationCreate() noexcept {
    auto *n = static_cast<Notification *>(tovMallocOS(sizeof(Notification), 0));
    if (!n)
        return nullptr;
    QaMemset(n, 0, sizeof *n);
    n->references.store(1);
    return n;
}

Notification *notificationCopy(const Notification *from) noexcept {
    Notification *n = notificationCreate();
    if (!n || !from)
        return n;
    for (int32_t i = 0; i < from->count; ++i) {
        if (!notificationSet(n, from->keys[i], from->values[i])) {
            notificationRelease(n);
            return nullptr;
        }
    }
    return n;
}

bool notificationSet(Notification *n, const char *key, const char *value) noexcept {
    if (!n || !key || !value)
        return false;
    char *copy = duplicate(value);
    if (!copy)
        return false;
    for (int32_t i = 0; i < n->count; ++i) {
        if (QaStrcmp(n->keys[i], key) == 0) {
            tovFreeOS(n->values[i]);
            n->values[i] = copy;
            return true;
        }
    }
    char *keyCopy = n->count < Notification::kMaxEntries ? duplicate(key) : nullptr;
    if (!keyCopy) {
        tovFreeOS(copy);
        return false;
    }
    n->keys[n->count] = keyCopy;
    n->values[n->count++] = copy;
    return true;
}

const char *notificationGet(const Notification *n, const char *key) noexcept {
    if (!n || !key)
        return nullptr;
    for (int32_t i = 0; i < n->count; ++i)
        if (QaStrcmp(n->keys[i], key) == 0)
            return n->values[i];
    return nullptr;
}

void notificationRetain(Notification *n) noexcept {
    if (n)
        n->references.fetch_add(1);
}

void notificationRelease(Notification *n) noexcept {
    if (!n || n->references.fetch_sub(1) != 1)
        return;
    for (int32_t i = 0; i < n->count; ++i) {
        tovFreeOS(n->keys[i]);
        tovFreeOS(n->values[i]);
    }
    tovFreeOS(n);
}

namespace {

namespace store = tov::notifications::app;
namespace centre = tov::host::notifications;

// The application keeps its notifications in one store, shared with the notifications
// extension: a notification the platform hands over is copied there, its entries becoming the
// user information's texts.
centre::Value userInfoOf(const Notification *n) {
    centre::Value info = centre::Value::makeDictionary();
    for (int32_t i = 0; n && i < n->count; ++i)
        info.set(n->keys[i], centre::Value::makeText(n->values[i]));
    return info;
}

centre::LocalNotification localOf(const Notification *n) {
    centre::LocalNotification local;
    local.userInfo = userInfoOf(n);
    return local;
}

} // namespace

// ---- Launch and the loader thread.

void setLoaderBody(LoaderBody body) noexcept {
    g_loaderBody.store(body);
}

void setEndRunLoop(EndRunLoop end) noexcept {
    g_endRunLoop.store(end);
}

bool loaderRunning() noexcept {
    return g_loaderRunning.load() != 0;
}

Hooks &hooks() noexcept {
    return g_hooks;
}

int32_t osVersionMajor() noexcept {
    return g_tovIPhoneGlobals.osVersionMajor;
}

view::MainViewController *mainViewController() noexcept {
    return g_delegate ? &g_delegate->m_MainViewController : nullptr;
}

view::TopView *topView() noexcept {
    return g_delegate ? &g_delegate->m_View : nullptr;
}

namespace {

// Extensions reach the shell's views through the extension interface's hooks, set before any
// thread runs.
[[maybe_unused]] const bool kExtHooksInstalled = [] {
    tov::ext::seam::Hooks &hooks = tov::ext::seam::hooks();
    hooks.mainViewController = [] { return static_cast<void *>(mainViewController()); };
    hooks.mainView = [] { return static_cast<void *>(topView()); };
    return true;
}();

} // namespace

view::MainView *surfaceView() noexcept {
    return g_delegate ? &g_delegate->m_SurfaceView : nullptr;
}

view::LaunchImageViewController *launchImageViewController() noexcept {
    return g_delegate ? &g_delegate->launchController : nullptr;
}

bool launchImageShown() noexcept {
    return g_delegate && !g_delegate->mainIsRoot;
}

bool launch(const LaunchOptions &options) noexcept {
    tovInitGlobals(kGlobalsSlot, &g_tovIPhoneGlobals, sizeof g_tovIPhoneGlobals);
    if (!g_delegate)
        g_delegate = new Delegate;
    Delegate &d = *g_delegate;
    const uint32_t version = device::deviceFacts().osVersion;
    g_tovIPhoneGlobals.osVersionMajor = static_cast<int32_t>(version >> 16);
    g_tovIPhoneGlobals.osVersionMinor = static_cast<int32_t>(version & 0xFFFF);
    if (!view::manifestChosen())
        readManifest();
    g_tovIPhoneGlobals.audioBackground = hasBackgroundAudio(view::manifest()) ? 1 : 0;
    host::sensors::startAccelerometer(kAccelerometerIntervalMs, accelerometerDidAccelerate);
    if (!g_gameReturned)
        g_gameReturned = tovThreadSemCreate_platform(0);
    if (!g_gameReturned)
        return false;
    tov::thread::semDrain(g_gameReturned); // a post of an earlier run is not this loader's end

    // The window with the launch image; it is shown at the first device-orientation notice.
    view::resetInterface();
    d.m_Window = &host::window::windowService();
    d.launchController = view::LaunchImageViewController();
    view::Bounds bounds = view::screenBounds();
    host::window::setListener(&g_listener);
    char title[256];
    programName(title, sizeof title);
    d.m_Window->setTitle(title);
    if (!d.m_Window->open({bounds.width, bounds.height})) {
        // A display without a window for us: go on without one.
        host::window::setWindowService(nullptr);
        d.m_Window = &host::window::windowService();
        d.m_Window->setTitle(title);
        if (!d.m_Window->open({bounds.width, bounds.height}))
            return false;
    }

    // The launch options, the views and the main view controller exist before the loader
    // thread starts, so the loader never sees them half made.
    {
        const centre::LocalNotification local = localOf(options.localNotification);
        const centre::Value remote = userInfoOf(options.remoteNotification);
        store::setLaunchNotifications(options.localNotification ? &local : nullptr,
                                      options.remoteNotification ? &remote : nullptr);
    }
    if (options.remoteNotification)
        g_tovIPhoneGlobals.startedFromRemoteNotification = 1;
    {
        std::lock_guard<std::mutex> lock(g_launchMutex);
        QaMemset(g_InitialOpenURL, 0, sizeof g_InitialOpenURL);
        if (options.url)
            copyText(g_InitialOpenURL, sizeof g_InitialOpenURL, options.url);
    }
    d.m_MainViewController = view::MainViewController();
    d.m_MainViewController.setPresent(presentForced);
    d.m_SurfaceView = view::MainView();
    d.mainIsRoot = false;
    d.windowShown = false;
    d.launched = true;

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    g_loaderRunning.store(1); // running from now on, so a terminate notice waits for it
    g_loaderStarted =
        pthread_attr_setstacksize(&attributes, kLoaderStackSize) == 0 &&
        pthread_create(&g_LoaderThread, &attributes, loader_thread_main, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    if (!g_loaderStarted)
        g_loaderRunning.store(0);
    return g_loaderStarted;
}

bool finish(int32_t *result) noexcept {
    if (g_loaderStarted) {
        if (g_loaderRunning.load())
            return false;
        pthread_join(g_LoaderThread, nullptr);
        g_loaderStarted = false;
    }
    *result = g_loaderResult.load();
    return true;
}

int32_t runProcess() noexcept {
    tovDebugOutputPrintf(kMainThreadLine, tovDeviceGetFullVersionString());
    // The Debug module runs from the start; the loader starts the rest.
    tovDeviceInit(TOV_MODULE_DEBUG);
    LaunchOptions options{};
    if (!launch(options))
        return 1;
    host::runloop::run();
    int32_t result = 1;
    if (!finish(&result)) {
        // The loader did not end within the termination's wait: it is not joined, and nothing
        // may run the process's destructors under it. Its temporary directory goes all the same.
        tovDebugOutputPrintf(kNotEndedLine, static_cast<int>(kTerminateWaitMs));
        device::removeTemporaryDirectory();
        std::fflush(nullptr);
        _exit(1);
    }
    if (g_delegate)
        g_delegate->m_Window->close();
    tovDebugOutputPrintf(kDoneMainLine);
    return result;
}

// ---- Lifecycle.

// The lifecycle handlers, as every notice of the UI thread that reaches into the modules, do
// nothing once the loader's teardown has begun, and teardown stops no module while one runs.

void applicationWillResignActive() noexcept {
    device::LifecycleHandler handler;
    if (!handler)
        return;
    tovDeviceSignalSuspend(1);
    if (auto pause = g_hooks.pauseSoundAndAudio)
        pause(0);
    if (auto release = g_hooks.pointerSetReleasedAll)
        release();
    notifyLifecycle(TOV_LIFECYCLE_WILL_RESIGN_ACTIVE, nullptr);
}

void applicationDidBecomeActive() noexcept {
    device::LifecycleHandler handler;
    if (!handler)
        return;
    if (auto resume = g_hooks.resumeSoundAndAudio)
        resume(0);
    tovDeviceSignalResume(1);
    notifyLifecycle(TOV_LIFECYCLE_BECAME_ACTIVE, nullptr);
}

void applicationDidEnterBackground() noexcept {
    if (device::LifecycleHandler handler; handler)
        notifyLifecycle(TOV_LIFECYCLE_ENTERED_BACKGROUND, nullptr);
}

void applicationWillEnterForeground() noexcept {
    if (device::LifecycleHandler handler; handler)
        notifyLifecycle(TOV_LIFECYCLE_WILL_ENTER_FOREGROUND, nullptr);
}

void applicationWillTerminate() noexcept {
    if (g_tovIPhoneGlobals.audioBackground) {
        g_tovIPhoneGlobals.audioBackground = 0;
        // Only the pause passes the gate: the wait below is for the loader's teardown itself.
        if (device::LifecycleHandler handler; handler)
            if (auto pause = g_hooks.pauseSoundAndAudio)
                pause(0);
    }
    g_tovDeviceGlobals.terminating.store(1);
    // The loader sees the mark at its next device tick and quits; meanwhile its requests to the
    // UI thread are served.
    if (g_loaderRunning.load() && g_gameReturned)
        tovThreadRunOnOSWait(g_gameReturned, kTerminateWaitMs);
    if (g_loaderStarted && !g_loaderRunning.load()) {
        pthread_join(g_LoaderThread, nullptr);
        g_loaderStarted = false;
    }
    if (auto release = g_hooks.surfaceReleaseLastImage)
        release();
    if (g_hooks.glStarted && g_hooks.glStarted())
        if (auto end = g_hooks.glEndReal)
            end();
    endRunLoop();
}

void applicationDidReceiveMemoryWarning() noexcept {
    device::LifecycleHandler handler;
    if (!handler)
        return;
    if (tovCallbacksIsRegistered(TOV_DEVICE_ID_DEVICE, TOV_DEVICE_EVENT_MEMORY_WARNING, nullptr,
                                 nullptr))
        tovCallbacksEnqueue(TOV_DEVICE_ID_DEVICE, TOV_DEVICE_EVENT_MEMORY_WARNING, nullptr, 0,
                            nullptr, 0, nullptr, nullptr);
    else
        g_tovDeviceGlobals.memoryWarning.store(1);
}

// ---- Notifications and URLs.

void didReceiveLocalNotification(Notification *notification) noexcept {
    if (notification)
        store::receiveLocal(localOf(notification));
}

void didReceiveRemoteNotification(Notification *userInfo) noexcept {
    if (userInfo)
        store::receiveRemote(userInfoOf(userInfo));
}

void handleActionForLocalNotification(const char *identifier, Notification *notification,
                                      CompletionHandler completion, void *context) noexcept {
    if (notification)
        store::handleLocalAction(identifier, localOf(notification));
    if (completion)
        completion(context);
}

void handleActionForRemoteNotification(const char *identifier, Notification *userInfo,
                                       CompletionHandler completion, void *context) noexcept {
    if (userInfo)
        store::handleRemoteAction(identifier, userInfoOf(userInfo));
    if (completion)
        completion(context);
}

void didRegisterForRemoteNotificationsWithDeviceToken(const char *description) noexcept {
    store::setDeviceToken(description);
}

void didFailToRegisterForRemoteNotifications() noexcept {}

bool openURL(const char *url) noexcept {
    // Once teardown has begun the URL is kept, as one that comes before the game listens.
    device::LifecycleHandler handler;
    if (handler && tovCallbacksIsRegistered(TOV_DEVICE_ID_LIFECYCLE, TOV_LIFECYCLE_URL_OPENED,
                                            nullptr, nullptr)) {
        notifyLifecycle(TOV_LIFECYCLE_URL_OPENED, const_cast<char *>(url));
    } else {
        std::lock_guard<std::mutex> lock(g_launchMutex);
        copyText(g_InitialOpenURL, sizeof g_InitialOpenURL, url);
    }
    return true;
}

int32_t supportedInterfaceOrientationsForWindow() noexcept {
    return kAllOrientations;
}

// ---- Devices.

void accelerometerDidAccelerate(double x, double y, double z) noexcept {
    device::LifecycleHandler handler;
    if (!handler)
        return;
    if (auto set = g_hooks.accelerometerSetValues)
        set(static_cast<int32_t>(x * 1000.0), static_cast<int32_t>(y * 1000.0),
            static_cast<int32_t>(z * 1000.0));
}

int32_t applyAccelerometerOrientation(int32_t orientation) noexcept {
    int32_t rotation = orientation == view::kPortraitUpsideDown ? 2
                       : orientation == view::kLandscapeRight   ? 1
                       : orientation == view::kLandscapeLeft    ? 3
                                                                : 0;
    g_accelerometerRotation.store(rotation);
    if (auto set = g_hooks.accelerometerSetRotation)
        set(rotation);
    return rotation;
}

int32_t setAccelerometerToInterfaceOrientation() noexcept {
    view::MainViewController *controller = mainViewController();
    return applyAccelerometerOrientation(controller ? controller->interfaceOrientation()
                                                    : view::ui().statusBarOrientation);
}

int32_t accelerometerRotation() noexcept {
    return g_accelerometerRotation.load();
}

void batteryStateChange(int32_t state) noexcept {
    if (state != 1 && state != 2)
        return; // unknown and full give no event
    int32_t charging = state == 2 ? 1 : 0;
    if (device::LifecycleHandler handler; handler)
        tovCallbacksEnqueue(TOV_DEVICE_ID_DEVICE, TOV_DEVICE_EVENT_BATTERY_STATE, &charging,
                            sizeof charging, nullptr, 0, nullptr, nullptr);
}

void deviceOrientationChanged(int32_t orientation) noexcept {
    view::ui().deviceOrientation = orientation;
    // The turn, too, lays the surface view out.
    device::LifecycleHandler handler;
    if (!handler)
        return;
    tovCallbacksEnqueue(TOV_DEVICE_ID_SURFACE, kSurfaceOrientationEvent, nullptr, 0, nullptr, 0,
                        nullptr, nullptr);
    if (!g_delegate || !g_delegate->launched)
        return;
    showWindowOnce();
    autorotate(orientation);
}

void mailComposeFinished(int32_t result) noexcept {
    g_mailStatus.store(result == 1 || result == 2 ? 2 : 3);
}

int32_t mailStatus() noexcept {
    return g_mailStatus.load();
}

void setMailStatus(int32_t status) noexcept {
    g_mailStatus.store(status);
}

// ---- Views.

void doneWithTempLoadScreen() noexcept {
    Delegate *d = g_delegate;
    if (!d || d->mainIsRoot)
        return;
    d->mainIsRoot = true;
    d->m_MainViewController.viewWillAppear();
    d->m_SurfaceView.layoutSubviews();
}

bool takePendingResizeUpdate() noexcept {
    return m_IsPendingResizeUpdate.exchange(0) != 0;
}

void setPendingResizeUpdate() noexcept {
    m_IsPendingResizeUpdate.store(1);
}

bool allSplashesShown() noexcept {
    return m_AllSplashsAreShown.load() != 0;
}

void onSplashFinished() noexcept {
    if (g_delegate)
        m_AllSplashsAreShown.store(1);
}

const char *remoteNotificationToken() noexcept {
    // The empty text until a token has arrived.
    const char *token = store::remoteNotificationToken();
    return token ? token : "";
}

const char *initialOpenURL() noexcept {
    return g_InitialOpenURL;
}

void reset() noexcept {
    host::window::setListener(nullptr);
    host::sensors::stopAccelerometer();
    if (g_delegate && g_delegate->m_Window)
        g_delegate->m_Window->close();
    delete g_delegate;
    g_delegate = nullptr;
    store::reset();
    {
        std::lock_guard<std::mutex> lock(g_launchMutex);
        QaMemset(g_InitialOpenURL, 0, sizeof g_InitialOpenURL);
    }
    tovFreeGlobals(kGlobalsSlot, &g_tovIPhoneGlobals, sizeof g_tovIPhoneGlobals);
    g_hooks = defaultHooks();
    g_loaderBody.store(nullptr);
    g_endRunLoop.store(nullptr);
    g_loaderResult.store(1);
    g_mailStatus.store(0);
    g_accelerometerRotation.store(0);
    m_IsPendingResizeUpdate.store(0);
    m_AllSplashsAreShown.store(0);
    g_tovDeviceGlobals.terminating.store(0);
    g_tovDeviceGlobals.memoryWarning.store(0);
    view::resetManifest();
    view::resetInterface();
}

} // namespace tov::shell

// ---- Entries of other modules.

extern "C" void tovDeviceYield_platform(int32_t) noexcept {}

extern "C" void tovDeviceSetupLayer() noexcept {
    // The game's name: SysAppCaption, read here on the loader thread (the UI thread reads no
    // configuration); the request waits, so the text outlives it.
    char caption[TOV_CONFIG_STRING_SIZE] = "";
    tovInternalCallBegin();
    const bool named =
        tovConfigGetStringTOV(tov::shell::kCaptionKey, caption) == TOV_RESULT_SUCCESS && caption[0];
    tovInternalCallEnd();
    const tovWord argument = named ? reinterpret_cast<tovWord>(caption) : 0;
    tovThreadRunOnOSVA(reinterpret_cast<void *>(tov::shell::setupLayerReal), 0, 1, &argument);
}

extern "C" void tovDoneWithTempLoadScreen() noexcept {
    const tovWord none = 0;
    tovThreadRunOnOSVA(reinterpret_cast<void *>(tov::shell::doneWithTempLoadScreenReal), 0, 1,
                       &none);
}

// The launch state lives in the application's one notification store: the initial remote
// notification is its user information (a host notifications Value), the initial local one a
// host LocalNotification.
extern "C" const char *tovEdkAppGetRemoteNotificationToken() noexcept {
    return tov::shell::remoteNotificationToken();
}

extern "C" int32_t tovEdkAppStartedWithNotification() noexcept {
    return tov::notifications::app::startedWithNotification();
}

extern "C" void *tovEdkAppGetInitialRemoteNotification() noexcept {
    return const_cast<tov::host::notifications::Value *>(
        tov::notifications::app::initialRemoteNotification());
}

extern "C" void *tovEdkAppGetInitialLocalNotification() noexcept {
    return const_cast<tov::host::notifications::LocalNotification *>(
        tov::notifications::app::initialLocalNotification());
}

extern "C" void tovEdkAppReleaseInitialRemoteNotification() noexcept {
    tov::notifications::app::releaseInitialRemoteNotification();
}

extern "C" void tovEdkAppReleaseInitialLocalNotification() noexcept {
    tov::notifications::app::releaseInitialLocalNotification();
}
