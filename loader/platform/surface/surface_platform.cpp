// Surface platform half: the device surface's pixels sized from the host's main screen, the
// surface layer, and the show: the UI thread displays the device surface while the loader thread
// waits a bounded time for the layer to have taken the frame before it copies the next one.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "device/device.h"
#include "host/present/present.h"
#include "host/screen/screen.h"
#include "pixel/pixel.h"
#include "surface/surface.h"
#include "thread/run_on_os.h"

// The shell's parts of the presentation, when the shell is in the program: the layer set-up on
// the UI thread (which runs setupLayer below) and the end of the launch image.
extern "C" void tovDeviceSetupLayer() noexcept __attribute__((weak));
extern "C" void tovDoneWithTempLoadScreen() noexcept __attribute__((weak));

namespace tov::surface {
namespace {

auto &g = g_tovSurfaceGlobals;

constexpr uint32_t kDeviceType = TOV_SURFACE_PIXEL_TYPE_RGB888_32;
constexpr uint32_t kDeviceBytes = 4;

// Guards the device surface's description and pixel block against the UI thread's display.
std::mutex g_frameMutex;

// Show handshake. Each frame handed to the UI thread has a ticket; the layer's report marks the
// ticket being displayed as done. Counting tickets keeps a report that comes before the wait,
// or a wake-up without one, from being taken for the wrong frame.
std::mutex g_showMutex;
std::condition_variable g_showCond;
uint64_t g_requested; // under g_showMutex
uint64_t g_displayed; // under g_showMutex
std::atomic<uint64_t> g_displaying{0};

void onDisplayed() {
    std::lock_guard<std::mutex> lock(g_showMutex);
    uint64_t ticket = g_displaying.load();
    if (ticket > g_displayed)
        g_displayed = ticket;
    g_showCond.notify_all();
}

// The device surface's size in pixels from the main screen: its bounds in points, times the
// display scale once the display is high-resolution.
bool screenSize(uint32_t &width, uint32_t &height) {
    const host::ScreenInfo screen = host::mainScreen();
    double scale =
        g_tovDeviceGlobals.highResolution.load() ? g_tovDeviceGlobals.displayScale.load() : 1.0;
    if (!(scale > 0.0))
        scale = 1.0;
    const double w = screen.widthPoints * scale;
    const double h = screen.heightPoints * scale;
    // A row's bytes must fit a pitch.
    if (!(w >= 1.0) || !(h >= 1.0) || w * kDeviceBytes > INT32_MAX || h > INT32_MAX)
        return false;
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    return true;
}

// The device surface takes the screen's size, with new pixels. The host's screen answers on any
// thread, so this runs on the loader thread without a trip to the UI thread.
int32_t startDevice() {
    uint32_t width = 0, height = 0;
    if (!screenSize(width, height))
        return 1;
    const int32_t pitch = static_cast<int32_t>(width * kDeviceBytes);
    const size_t bytes = static_cast<size_t>(height) * pitch;
    void *pixels = allocateBuffer(bytes);
    if (!pixels)
        return 1;
    std::lock_guard<std::mutex> lock(g_frameMutex);
    freeBuffer(g.device.pixels);
    g.device = tovSurfaceInfo{width, height, pitch, kDeviceType, pixels};
    g.deviceCapacity = bytes;
    return 0;
}

// UI thread: the layer shows the device surface as it is now.
tovWord displayReal(tovWord ticket) {
    std::lock_guard<std::mutex> lock(g_frameMutex);
    g_displaying.store(ticket);
    if (!g.device.pixels) {
        onDisplayed(); // nothing to show is shown at once
        return 0;
    }
    host::present::presenter().display(
        {g.device.pixels, g.device.width, g.device.height, g.device.pitch});
    return 0;
}

tovWord setupLayerReal(tovWord) {
    setupLayer();
    return 0;
}

tovWord runOnUi(tovWord (*function)(tovWord), tovWord argument, bool wait) {
    return tovThreadRunOnOSVA(reinterpret_cast<void *>(function), wait ? 0 : 1, 1, &argument);
}

bool suspendedOrTerminating() {
    return g_tovDeviceGlobals.state.load() == TOV_DEVICE_STATE_PAUSED ||
           g_tovDeviceGlobals.terminating.load() != 0;
}

} // namespace

void lockFrame() noexcept {
    g_frameMutex.lock();
}

void unlockFrame() noexcept {
    g_frameMutex.unlock();
}

bool reserveDevicePixels(size_t bytes) noexcept {
    if (g.device.pixels && bytes <= g.deviceCapacity)
        return true;
    void *pixels = allocateBuffer(bytes);
    if (!pixels)
        return false;
    std::lock_guard<std::mutex> lock(g_frameMutex);
    freeBuffer(g.device.pixels);
    g.device.pixels = pixels;
    g.deviceCapacity = bytes;
    return true;
}

void setupLayer() noexcept {
    uint32_t width, height;
    {
        std::lock_guard<std::mutex> lock(g_frameMutex);
        width = g.device.width;
        height = g.device.height;
    }
    host::present::presenter().setupLayer(width, height);
}

void releaseLastImage() noexcept {
    host::present::presenter().releaseImage();
}

} // namespace tov::surface

using namespace tov::surface;
using tov::surface::g;

extern "C" int32_t tovSurfaceInit_platform() noexcept {
    tov::host::present::setDisplayedListener(onDisplayed);
    return startDevice();
}

extern "C" void tovSurfaceTerminate_platform() noexcept {
    // A display still queued for the UI thread finds no pixels and shows nothing.
    tov::host::present::setDisplayedListener(nullptr);
    std::lock_guard<std::mutex> lock(g_frameMutex);
    freeBuffer(g.device.pixels);
    g.device.pixels = nullptr;
    g.deviceCapacity = 0;
}

extern "C" int32_t tovSurfaceReadConfig_platform() noexcept {
    if (g_tovDeviceGlobals.highResolution.load() && startDevice() == 0)
        tovSurfaceSetSize(1, 0, 0, 0);
    if (tovDeviceSetupLayer)
        tovDeviceSetupLayer();
    else
        runOnUi(setupLayerReal, 0, true);
    return 0;
}

extern "C" void tovSurfaceShow_platform() noexcept {
    if (auto hide = hooks().hideGLView)
        hide();
    if (suspendedOrTerminating())
        return;
    tovSurfaceCopyToNative(nullptr, 0, 0, 0, 0);

    uint64_t ticket;
    {
        std::lock_guard<std::mutex> lock(g_showMutex);
        ticket = ++g_requested;
    }
    runOnUi(displayReal, ticket, false);
    {
        // The layer has a bounded time to take the frame; a stalled display does not hold the
        // loader thread.
        std::unique_lock<std::mutex> lock(g_showMutex);
        g_showCond.wait_for(lock, std::chrono::milliseconds(kShowWaitMs),
                            [&] { return g_displayed >= ticket; });
    }
    if (!g.shownOnce) {
        g.shownOnce = 1;
        if (tovDoneWithTempLoadScreen)
            tovDoneWithTempLoadScreen();
    }
}
