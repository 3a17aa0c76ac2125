// The Device module: starts and stops every module by its start-mask bit, pumps each loader
// thread's frame (the yield: callbacks, timers, device housekeeping, sleep), and carries out the
// suspend, resume and quit handshakes between the UI thread and the loader thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "device/device_tls.h"
#include "thread/thread.h"
#include "tov/tov_device.h"

// Device states (device property 5).
enum : int32_t {
    TOV_DEVICE_STATE_PAUSED = 3,
    TOV_DEVICE_STATE_QUITTING = 4,
    TOV_DEVICE_STATE_RUNNING = 5,
};

// Module globals slot of the Device globals.
constexpr int32_t kDeviceGlobalsSlot = 4;

// Flags shared with the UI thread are atomics; the handshake semaphores carry the ordering.
struct tovDeviceGlobals {
    std::atomic<uint32_t> initialised; // bits of the running modules
    std::atomic<int32_t> state;
    std::atomic<uint8_t> quit;
    std::atomic<uint8_t> pauseRequest;
    std::atomic<uint8_t> gameRunning;
    std::atomic<uint8_t> suspendSignalled; // set by the UI thread's suspend request
    std::atomic<uint8_t> suspendRequested; // picked up by a yielding loader thread
    std::atomic<tovThreadSemaphore *> suspendedSemaphore;
    std::atomic<tovThreadSemaphore *> resumedSemaphore;
    std::atomic<int32_t> suspendedThreads;       // threads held in a suspending yield
    std::atomic<int32_t> threadsWaitingForEvent; // threads inside tovDeviceYieldUntilEvent
    std::atomic<uint64_t> lastYield;             // loader time of the last full yield
    std::atomic<uint64_t> lastTick;              // loader time of the last timer tick
    // Marks set by the shell (process entry).
    std::atomic<uint8_t> terminating;
    std::atomic<uint8_t> memoryWarning;
    // The quit-after deadline armed by the execute loop (kept for the Debug module).
    std::atomic<uint8_t> quitAfterArmed;
    std::atomic<uint64_t> quitAfterDeadline;
    // Kept here for other parts of the loader.
    uint8_t exitCode;
    uint8_t previousExitCode;
    uint8_t apiVersionMajor;
    uint8_t apiVersionMinor;
    int32_t architecture;
    uint8_t fpu;
    // -1: none, also while the Device module is not started.
    int32_t architectureOverride = -1;
    int32_t fpuOverride = -1;
    // Worked out by the configuration with the screen size; read by the views and the surface.
    std::atomic<double> displayScale;
    std::atomic<uint8_t> highResolution; // never cleared during a run
    int32_t softKey17;
    int32_t softKey18;
    int32_t osOrientation;
    char tempPath[256];
    std::atomic<uint8_t> networkMonitorRunning;
};

extern tovDeviceGlobals g_tovDeviceGlobals;

extern "C" {

tovResult tovDeviceInit(uint32_t mask) noexcept;
void tovDeviceTerminate(uint32_t mask) noexcept;
int32_t tovDeviceIsInitialised(uint32_t mask) noexcept;

// One slice of a yield: at most 5 ms, measured from since.
void tovDeviceYield_internal(int32_t ms, uint64_t since) noexcept;
void tovDeviceSleep(int32_t ms) noexcept;
void tovDeviceTick(uint64_t now) noexcept;
void tovDeviceNotifyEvent(_tovThread *thread) noexcept;
uint8_t tovDeviceAppIsRunning() noexcept;

// Handshakes. Signal* run on the UI thread and return 1 when they acted.
int32_t tovDeviceSignalSuspend(int32_t wait) noexcept;
int32_t tovDeviceSignalResume(int32_t wait) noexcept;
void tovDeviceSleepAndSuspend() noexcept;

void tovDeviceReadConfig() noexcept;

// Operating-system halves (nothing to do on this system).
int32_t tovDeviceInit_platform() noexcept;
void tovDeviceTerminate_platform() noexcept;
void tovDeviceEnterSuspend_platform() noexcept;
void tovDeviceLeaveSuspend_platform() noexcept;
void tovDeviceYield_platform(int32_t ms) noexcept;

} // extern "C"

namespace tov::device {

// Module table: each module's start and stop in the start order; a module without functions
// starts as a success.
struct ModuleEntry {
    uint32_t bit;
    const char *name; // the veto key is "Disable" + name
    int32_t (*init)();
    void (*terminate)();
};
// The modules the loader is made of, which the main sequence above them installs before main:
// the start table, how many of its first entries are core modules (a failure of one stops the
// start at once; the others simply stay stopped when they fail) and the stop order, in which
// TOV_MODULE_PLATFORM stands for the platform stop. Without a table no module starts.
struct ModuleTable {
    std::span<ModuleEntry> start;
    size_t coreModules;
    std::span<const uint32_t> stop;
};
void setModuleTable(const ModuleTable &table) noexcept;
// The entry of a module bit, or null; changeable (tests swap the functions).
ModuleEntry *findModule(uint32_t bit) noexcept;

// Other modules' parts in the yield and in the handshakes, each set by its module before main;
// an empty entry does nothing.
struct Hooks {
    void (*socketTick)();
    void (*videoTick)();
    void (*soundTick)(uint64_t now);
    void (*soundSuspend)();
    void (*audioSuspend)();
    void (*videoSuspend)();
    void (*soundResume)();
    void (*audioDoResume)();
    void (*videoDoResume)();
    void (*keyboardClear)(int32_t released);
    void (*surfaceInvalidate)();
    bool (*glSuspendWithApplication)();
    void (*networkMonitorStart)();
    void (*networkMonitorStop)();
    // The key an abstract game key is mapped to (the device properties' soft keys).
    int32_t (*keyboardGameKeyMapping)(int32_t key);
};
Hooks &hooks() noexcept;

// The File module's drives as the core uses them (the device settings place the drives, the
// extension interface hands out the temporary one, libraries are opened by their real name).
// The File module stands above the core and sets them before main; an empty entry does nothing
// and answers null or failure.
struct FileHooks {
    void (*setDrivePrefix)(const char *driveName, const char *directory);
    const char *(*drivePrefix)(int32_t slot);
    const char *(*driveName)(int32_t slot);
    // 1 when the name of an existing path was found and its letter case fixed in place.
    int32_t (*nameIgnoreCase)(char *nativePath);
    // 0 with the application's data directory in buffer.
    int32_t (*applicationDataLocation)(char *buffer, size_t size);
    void (*setApplicationName)(const char *name);
};
FileHooks &fileHooks() noexcept;

// The loader clock and the calling thread's timers.
struct TimerFunctions {
    uint64_t (*now)();
    void (*tick)(uint64_t now);
    int32_t (*timeToNextActivation)(uint64_t now);
    void (*startClock)();
};
TimerFunctions &timerFunctions() noexcept;
uint64_t loaderTime() noexcept;

// The wait of one yield slice on the thread's wake semaphore (tests replace it).
using SliceWait = tov::thread::WaitResult (*)(tovThreadSemaphore *wake, int32_t ms);
void setSliceWait(SliceWait wait) noexcept;
// The calling thread sleeps as in a slice of its yield: at most ms, until its wake semaphore is
// posted, without the global lock (taken again after) and counted as suspended meanwhile. For
// a wait that can't yield: a yield on a cancelled thread ends at once.
void sleepReleased(int32_t ms) noexcept;
// One look of a loader call that waits for the player (a message's answer, entered text): a
// yield of ms, or on a cancelled thread, whose yields end at once, a sleep of ms without the
// global lock, so that the wait neither spins nor keeps other threads from the lock.
void waitAWhile(int32_t ms) noexcept;

// Limits of the handshake waits.
struct Timeouts {
    int32_t suspendMs;       // the UI thread's wait for "suspended"
    int32_t resumeMs;        // the UI thread's wait for "resumed"
    int32_t suspendOthersMs; // the suspending thread's wait for the other threads
};
Timeouts &timeouts() noexcept;

// The UI thread's lifecycle handlers (the window losing or gaining focus, going to the
// background or coming back, a memory warning) and its other notices for the game (touches and
// keys, the window's size, battery, orientation and accelerometer, URLs and notifications, the
// audio session's, a soft keyboard's redisplay) reach into the device and thread modules and the
// modules these call. Each runs inside a LifecycleHandler: once the loader's teardown has begun,
// a handler does nothing; teardown ends the handshake wait of a handler inside and waits for it
// to leave before it stops any module (closeLifecycle). The first start opens the gate again.
bool lifecycleEnter() noexcept;
void lifecycleLeave() noexcept;
void closeLifecycle() noexcept;
bool lifecycleClosed() noexcept;
class LifecycleHandler {
  public:
    LifecycleHandler() noexcept : entered_(lifecycleEnter()) {}
    ~LifecycleHandler() {
        if (entered_)
            lifecycleLeave();
    }
    LifecycleHandler(const LifecycleHandler &) = delete;
    LifecycleHandler &operator=(const LifecycleHandler &) = delete;
    // False once teardown has begun: the handler must not go on.
    explicit operator bool() const noexcept { return entered_; }

  private:
    bool entered_;
};
// Called on the UI thread as it is about to wait in a handshake, the semaphore it waits on
// already looked up (tests set it, to have the game leave just then); null for none.
using HandshakeWaitHook = void (*)();
void setHandshakeWaitHook(HandshakeWaitHook hook) noexcept;

// Settings of the configuration store: found or not, and the integer.
using SettingReader = bool (*)(const char *group, const char *key, int32_t *value);
void setSettingReader(SettingReader reader) noexcept;
int32_t settingInt(const char *key, int32_t fallback) noexcept;
bool settingBool(const char *key, bool fallback) noexcept;

// Shows a debug error text.
using ErrorShow = void (*)(const char *text);
void setErrorShow(ErrorShow show) noexcept;
void showError(const char *text) noexcept;

// The execute loop marks the game as running while its entry runs.
void setGameRunning(bool running) noexcept;

// Drive locations computed by tovDeviceReadConfig; empty texts are not set.
struct DriveLocations {
    char tmp[256];     // root of "tmp://": a private directory of this user
    char cache[256];   // root of "cache://"
    bool ramUsesCache; // "ram://" has been pointed at the caches directory
};
const DriveLocations &driveLocations() noexcept;
// The name of the application's own directories under the user's data and cache homes.
void setApplicationName(const char *name) noexcept;
// Removes the private temporary directory this process made for "tmp://", with everything in it,
// and forgets it; a directory it did not make (the user's runtime directory) stays. Any thread:
// the loader's end, or the process's end when the loader could not finish.
void removeTemporaryDirectory() noexcept;

} // namespace tov::device
