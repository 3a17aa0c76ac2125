// The Test extension: pass-throughs to the runtime's own functions, the call-boundary check,
// run-on-UI-thread requests both ways, the lifecycle-notice check and screenshots of the views.
#include "testext/testext.h"

#include <atomic>

#include "callbacks/callbacks.h"
#include "config/config.h"
#include "debug/debug_module.h"
#include "device/device.h"
#include "device/device_tls.h"
#include "gl/gl.h"
#include "gl/gl_view.h"
#include "host/gl/gl_host.h"
#include "host/present/present.h"
#include "host/runloop/runloop.h"
#include "memory/memory.h"
#include "shell/shell.h"
#include "thread/run_on_os.h"
#include "timer/timer.h"
#include "tov/tov_device.h"
#include "tov/tov_edk.h"
#include "view/view.h"

namespace {

using tov::testext::kExtensionId;
using W = tovWord;

constexpr char kExtensionName[] = "tovTest";
constexpr uint32_t kLifecycleId = 200;
constexpr int32_t kNoticeId = TOV_LIFECYCLE_ORIENTATION_CHANGED;
// Passed as the user data at registration and as the event's system data; onNotice hands it back
// only on a thread without a loader record, so tovTestOSThreadCallback answers 1 only when the
// notice ran on such a thread.
constexpr uintptr_t kNoticeMarker = 0x01234567;
// The wait for the notice is polled in steps of kNoticeYieldMs, so it lasts at most about 1000 ms
// plus one step.
constexpr uint64_t kNoticeWaitMs = 1000;
constexpr int32_t kNoticeYieldMs = 10;

// The posted wait lambda takes no argument, so tovExtTestDoOSWait hands its semaphore and time to
// waitTestFunctor through these two values, stored before the post.
std::atomic<int32_t> g_waitSemaphore{0};
std::atomic<int32_t> g_waitMs{0};
// Cleared by tovTestOSThreadCallback before the run and set by onNotice; the waiting loop stops on
// it.
std::atomic<bool> g_noticeFired{false};

// Runs on the thread that raises the notice: answers its user data on a thread without a loader
// record (the UI thread), else 0.
int32_t onNotice(void *, void *userData) {
    // Set before the thread check, so the wait also ends when the notice runs on a loader thread
    // and answers 0.
    g_noticeFired.store(true);
    return tovDeviceGetTLSRecord() ? 0
                                   : static_cast<int32_t>(reinterpret_cast<uintptr_t>(userData));
}

// Runs on the OS thread through tovEdkThreadRunOnOS, which passes twelve words that go unused
// here. It registers onNotice and then raises the notice synchronously; a failure in either step
// answers -1.
W registerAndNotify(W, W, W, W, W, W, W, W, W, W, W, W) {
    if (tovEdkCallbacksRegisterInternal(kLifecycleId, TOV_LIFECYCLE_CALLBACK_COUNT, kNoticeId,
                                        reinterpret_cast<void *>(onNotice),
                                        reinterpret_cast<void *>(kNoticeMarker), 0))
        return static_cast<W>(-1);
    tovEvent event(kLifecycleId, kNoticeId);
    event.systemData = reinterpret_cast<void *>(kNoticeMarker);
    int32_t result = -1;
    if (tovCallbacksNotifyEvent(&event, &result) != TOV_RESULT_SUCCESS)
        return static_cast<W>(-1);
    // Goes through uint32_t so the 32-bit result is zero-extended; tovTestOSThreadCallback takes
    // the low 32 bits again before comparing with the marker.
    return static_cast<W>(static_cast<uint32_t>(result));
}

// Run after the wait on the same OS thread, so onNotice stays registered for the whole wait.
W unregisterNotice(W, W, W, W, W, W, W, W, W, W, W, W) {
    tovEdkCallbacksUnRegister(kLifecycleId, TOV_LIFECYCLE_CALLBACK_COUNT, kNoticeId,
                              reinterpret_cast<void *>(onNotice), nullptr);
    return 0;
}

// The screenshot functions in the shape tovEdkThreadRunOnOS calls; the screenshot pointer travels
// as a word.
W takeOnUi(W, W, W, W, W, W, W, W, W, W, W, W) {
    return reinterpret_cast<W>(tovExtTestTakeScreenShot());
}

W releaseOnUi(W shot, W, W, W, W, W, W, W, W, W, W, W) {
    tovExtTestReleaseScreenShot(reinterpret_cast<tovTestScreenShot *>(shot));
    return 0;
}

// The frame last shown in the window (or kept headless) by the view that is visible, as a
// source of blue, green, red at (x, y) from the top left.
struct Source {
    // True when the GL view's last presented frame is read; false when the presenter's shown frame
    // is read.
    bool gl;
    // A width or height of 0 means nothing was shown, and the screenshot stays black.
    int32_t width;
    int32_t height;
};

Source visibleSource() {
    Source source{};
    // GL is chosen only when its view exists, is not hidden and has presented at least one frame;
    // otherwise the surface layer's frame is used.
    if (tov::gl::viewExists() && !tov::gl::viewHidden() && tov::host::presentedFrames() > 0) {
        source.gl = true;
        tov::host::lastFrameSize(&source.width, &source.height);
        return source;
    }
    const tov::host::present::Presenter::Shown frame = tov::host::present::presenter().shownFrame();
    source.width = static_cast<int32_t>(frame.width);
    source.height = static_cast<int32_t>(frame.height);
    return source;
}

void sourcePixel(const Source &source, int32_t x, int32_t y, uint8_t *bgr) {
    if (source.gl) {
        uint8_t rgba[4] = {};
        // The GL frame is kept bottom row first.
        tov::host::lastFramePixel(x, source.height - 1 - y, rgba);
        // RGBA is reordered to blue, green, red.
        bgr[0] = rgba[2];
        bgr[1] = rgba[1];
        bgr[2] = rgba[0];
        return;
    }
    const uint32_t value = tov::host::present::presenter().shownPixel(static_cast<uint32_t>(x),
                                                                      static_cast<uint32_t>(y));
    // The low byte is blue, the next green, the next red; for example, 0x00112233 gives blue 0x33,
    // green 0x22 and red 0x11.
    bgr[0] = static_cast<uint8_t>(value);
    bgr[1] = static_cast<uint8_t>(value >> 8);
    bgr[2] = static_cast<uint8_t>(value >> 16);
}

// Saturating truncation of a size in points.
int32_t truncated(double value) {
    // Written as !(value > 0) so NaN as well as zero and negatives give 0.
    if (!(value > 0))
        return 0;
    // For example, 1024.7 gives 1024, and 70000.0 gives 65536.
    return value >= 65536.0 ? 65536 : static_cast<int32_t>(value);
}

// The Debug module's free has no result; the table's entry answers 1.
int32_t backtraceSymbolsFree(char **symbols) {
    tovDebugBacktraceSymbolsFree(symbols);
    return 1;
}

} // namespace

namespace tov::testext {

// Runs on the run-loop thread, posted by tovExtTestSimulateSuspendResume: a resign-active followed
// at once by a become-active.
void suspendResumeTestFunctor() noexcept {
    tov::shell::applicationWillResignActive();
    tov::shell::applicationDidBecomeActive();
}

void waitTestFunctor() noexcept {
    tovThreadRunOnOSWait_Test(g_waitSemaphore.load(), g_waitMs.load());
}

} // namespace tov::testext

extern "C" void tovTestRegisterExt() noexcept {
    // The order is the entry order callers index by; the flags below are set by index into it.
    const tovWord table[TOV_TEST_ENTRY_COUNT] = {
        reinterpret_cast<tovWord>(tovTestRegister),
        reinterpret_cast<tovWord>(tovTestUnRegister),
        reinterpret_cast<tovWord>(tovTestGetErrorString),
        reinterpret_cast<tovWord>(tovTestGetError),
        reinterpret_cast<tovWord>(tovConfigSetString),
        reinterpret_cast<tovWord>(tovCallbacksEnqueueEvent),
        reinterpret_cast<tovWord>(tovCallbacksNotifyEvent),
        reinterpret_cast<tovWord>(tovMemoryProtect),
        reinterpret_cast<tovWord>(tovConfigReadFile),
        reinterpret_cast<tovWord>(tovCallbacksDispatch),
        reinterpret_cast<tovWord>(tovCallbacksRegister),
        reinterpret_cast<tovWord>(tovCallbacksUnRegister),
        reinterpret_cast<tovWord>(tovCallbacksRegisterSpecific),
        reinterpret_cast<tovWord>(tovExtTestStackSwitch),
        reinterpret_cast<tovWord>(tovExtTestDoCallback),
        reinterpret_cast<tovWord>(tovExtTestSimulateSuspendResume),
        reinterpret_cast<tovWord>(tovExtTestSimulateMultipleSuspendResume),
        reinterpret_cast<tovWord>(tovExtTestQueryMultipleSuspendResumeFinished),
        reinterpret_cast<tovWord>(tovExtTestRunOnOSThread),
        reinterpret_cast<tovWord>(tovExtTestDoOSWait),
        reinterpret_cast<tovWord>(tovExtTestPostRotate),
        reinterpret_cast<tovWord>(tovTestOSThreadCallback),
        reinterpret_cast<tovWord>(tovExtTestTakeScreenShot_wrap),
        reinterpret_cast<tovWord>(tovExtTestReleaseScreenShot_wrap),
        reinterpret_cast<tovWord>(tovTestLock),
        reinterpret_cast<tovWord>(tovTestNoLock),
        reinterpret_cast<tovWord>(tovDebugBacktrace),
        reinterpret_cast<tovWord>(tovDebugBacktraceSymbols),
        reinterpret_cast<tovWord>(backtraceSymbolsFree),
        reinterpret_cast<tovWord>(tovDebugSignalAction),
        reinterpret_cast<tovWord>(tovDebugSignalStack),
        reinterpret_cast<tovWord>(tovExtTestSetBacktraceCallback),
    };
    // Zero flags keep the default for every entry but the two set below.
    uint32_t flags[TOV_TEST_ENTRY_COUNT] = {};
    flags[TOV_TEST_RUN_ON_OS_THREAD] = tov::testext::kNoLockFlag;
    flags[TOV_TEST_NO_LOCK] = tov::testext::kNoLockFlag;
    // The size is passed in bytes, not as the entry count.
    tovExtRegister(kExtensionName, table, static_cast<int32_t>(sizeof table), flags, tovTestInit,
                   tovTestTerminate, 0);
}

// Screenshots read the frames last shown: from the first lookup on, GL's frames in a window are
// read back as they are shown (headless ones always are; the software surface's are read from
// the window when asked).
extern "C" int32_t tovTestInit() noexcept {
    // Keeps frames readable for visibleSource and sourcePixel; tovTestTerminate turns this off.
    tov::host::keepPresentedFrames(true);
    return 0;
}

extern "C" void tovTestTerminate() noexcept {
    tov::host::keepPresentedFrames(false);
}

// The extension's callbacks live in kCallbackCount slots under kExtensionId.
extern "C" tovResult tovTestRegister(int32_t callbackId, void *function, void *userData) noexcept {
    return tovEdkCallbacksRegister(kExtensionId, tov::testext::kCallbackCount, callbackId, function,
                                   userData, 0);
}

extern "C" tovResult tovTestUnRegister(int32_t callbackId, void *function) noexcept {
    return tovEdkCallbacksUnRegister(kExtensionId, tov::testext::kCallbackCount, callbackId,
                                     function, nullptr);
}

extern "C" const char *tovTestGetErrorString() noexcept {
    return nullptr;
}

extern "C" int32_t tovTestGetError() noexcept {
    return tovEdkErrorGet(kExtensionId);
}

extern "C" int32_t tovExtTestStackSwitch(void *function, tovWord base, tovWord second,
                                         tovWord third, tovWord fourth, tovWord fifth,
                                         tovWord sixth, tovWord seventh) noexcept {
    // The words must run on from base by one each: with base 10, second to seventh must be 11 to
    // 16. Only base to fourth reach the callback, with 0 as the last argument.
    if (!function)
        return TOV_TEST_STACK_SWITCH_NO_FUNCTION;
    const tovWord rest[] = {second, third, fourth, fifth, sixth, seventh};
    for (tovWord i = 0; i < 6; ++i)
        if (rest[i] != base + i + 1)
            return TOV_TEST_STACK_SWITCH_MISMATCH;
    return static_cast<int32_t>(tovCallbacksInvoke(function, base, second, third, fourth, 0));
}

extern "C" tovResult tovExtTestDoCallback() noexcept {
    // Callback id 0 of the extension; the event is queued, not delivered here.
    tovEvent event(kExtensionId, 0);
    return tovCallbacksEnqueueEvent(&event);
}

extern "C" int32_t tovExtTestSimulateSuspendResume() noexcept {
    // Answers 1 at once, before the posted suspend and resume run.
    tov::host::runloop::post([](void *) { tov::testext::suspendResumeTestFunctor(); }, nullptr);
    return 1;
}

// Always 0.
extern "C" int32_t tovExtTestSimulateMultipleSuspendResume() noexcept {
    return 0;
}

extern "C" int32_t tovExtTestQueryMultipleSuspendResumeFinished() noexcept {
    return 0;
}

extern "C" tovWord tovExtTestRunOnOSThread(void *function, int32_t async, tovWord a,
                                           tovWord b) noexcept {
    // 2 is the count of arguments a and b; the synchronous call answers the function's result and
    // the asynchronous one answers 0.
    if (!async)
        return tovThreadRunOnOS(function, 2, a, b);
    tovThreadRunOnOSAsync(function, 2, a, b);
    return 0;
}

extern "C" int32_t tovExtTestDoOSWait(int32_t semaphore, int32_t ms) noexcept {
    g_waitSemaphore.store(semaphore);
    g_waitMs.store(ms);
    // Answers 1 at once; the wait happens later on the run-loop thread.
    tov::host::runloop::post([](void *) { tov::testext::waitTestFunctor(); }, nullptr);
    return 1;
}

extern "C" void tovExtTestPostRotate() noexcept {}

// The notice is registered and raised on the OS thread, then awaited until it fires, a quit is
// requested or more than kNoticeWaitMs pass. The callback is then removed even when the wait timed
// out.
extern "C" int32_t tovTestOSThreadCallback() noexcept {
    g_noticeFired.store(false);
    const auto result =
        static_cast<uint32_t>(tovEdkThreadRunOnOS(reinterpret_cast<void *>(&registerAndNotify), 0));
    const uint64_t since = tovTimerGetMs();
    while (!g_noticeFired.load() && !tovDeviceCheckQuitRequest() &&
           tovTimerGetMs() - since <= kNoticeWaitMs)
        tovDeviceYield(kNoticeYieldMs);
    tovEdkThreadRunOnOS(reinterpret_cast<void *>(&unregisterNotice), 0);
    return result == kNoticeMarker ? 1 : 0;
}

extern "C" tovTestScreenShot *tovExtTestTakeScreenShot_wrap() noexcept {
    return reinterpret_cast<tovTestScreenShot *>(
        tovEdkThreadRunOnOS(reinterpret_cast<void *>(&takeOnUi), 0));
}

extern "C" void tovExtTestReleaseScreenShot_wrap(tovTestScreenShot *shot) noexcept {
    // 1 is the count of arguments: the screenshot pointer.
    tovEdkThreadRunOnOS(reinterpret_cast<void *>(&releaseOnUi), 1, reinterpret_cast<W>(shot));
}

extern "C" tovTestScreenShot *tovExtTestTakeScreenShot() noexcept {
    // The size comes from the screen's bounds in points, not from the source frame's pixels.
    const tov::view::Bounds bounds = tov::view::screenBounds();
    const int32_t width = truncated(bounds.width);
    const int32_t height = truncated(bounds.height);
    auto *shot = static_cast<tovTestScreenShot *>(tovEdkMallocOS(sizeof(tovTestScreenShot), 0));
    if (!shot)
        return nullptr;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    shot->width = width;
    shot->height = height;
    // Zero area still asks for one byte, so a null here means only that the allocation failed.
    shot->pixels = static_cast<uint8_t *>(tovEdkMallocOS(bytes ? bytes : 1, 0));
    if (!shot->pixels) {
        // The struct is freed when its pixels can't be had, so a failure leaves nothing allocated.
        tovEdkFreeOS(shot);
        return nullptr;
    }
    // The visible view's frame drawn over the screen's bounds; black where nothing was shown.
    const Source source = visibleSource();
    uint8_t *out = shot->pixels;
    // Nearest-neighbour scaling in 64-bit arithmetic: with a screen width of 320 and a source
    // width of 640, x 10 reads source x 20.
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x, out += 3) {
            // Black first, so a pixel stays black when there is no source.
            out[0] = out[1] = out[2] = 0;
            if (source.width > 0 && source.height > 0)
                sourcePixel(
                    source, static_cast<int32_t>(static_cast<int64_t>(x) * source.width / width),
                    static_cast<int32_t>(static_cast<int64_t>(y) * source.height / height), out);
        }
    }
    return shot;
}

extern "C" void tovExtTestReleaseScreenShot(tovTestScreenShot *shot) noexcept {
    // A null shot is ignored; otherwise the pixels are freed before the struct that holds their
    // pointer.
    if (!shot)
        return;
    tovEdkFreeOS(shot->pixels);
    tovEdkFreeOS(shot);
}

// Both do nothing; their table entries differ only in the flags set at registration.
extern "C" void tovTestLock() noexcept {}
extern "C" void tovTestNoLock() noexcept {}
