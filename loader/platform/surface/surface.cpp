// Surface module: chooses the game surface (the device surface itself, the double buffer, a
// buffer of its own or the game's pixels), keeps the dirty rectangle, applies device size
// changes and copies the game surface into the device surface for the platform part to show.
//
// Everything here runs on the loader thread under the global lock, except tovSurfaceSetSize with
// immediate = 0, which the views call on the UI thread: it only fills the pending size.
#include "surface/surface.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "callbacks/callbacks.h"
#include "config/config.h"
#include "debug/debug_module.h"
#include "device/device.h"
#include "error/error.h"
#include "gl/gl.h"
#include "memory/memory.h"
#include "pixel/pixel.h"
#include "qa/qa.h"

tovSurfaceGlobals g_tovSurfaceGlobals;

namespace tov::surface {
namespace {

auto &g = g_tovSurfaceGlobals;

constexpr uint32_t kModuleId = TOV_DEVICE_ID_SURFACE;
constexpr uint32_t kDefaultType = TOV_SURFACE_PIXEL_TYPE_RGB565;
constexpr int32_t kDebugTextWidth = 320; // game surface pixels per step of the debug text scale

const char kKeyOrientationLock[] = "DispFixRot";
const char kKeyDoubleBuffer[] = "DoubleBuffer";
// DispFixRot names, in the order of their values.
const char *const kOrientationLockNames[] = {"Free", "Portrait", "Landscape", "FixedPortrait",
                                             "FixedLandscape"};

constexpr int32_t kQuantiseSteps[] = {128,  176,  208,  220,  240,  288,  320,  352, 416,
                                      480,  512,  540,  600,  640,  768,  800,  960, 1024,
                                      1152, 1280, 1366, 1440, 1600, 1920, 2048, 4096};

// A device size change from the views, applied by the loader thread at its next show or swap.
struct Pending {
    bool change;
    int32_t width;
    int32_t height;
    int32_t pitch;
};
std::mutex g_pendingMutex;
Pending g_pending;

std::atomic<AllocationGate> g_gate{nullptr};
// Showing the software surface hides the GL view until its next frame.
void hideGLView() {
    tov::gl::setViewHidden(true);
}
Hooks g_hooks{hideGLView};

void setError(int32_t code, int32_t priority) {
    tovErrorSet_internal(static_cast<int32_t>(kModuleId), code, priority);
}

void emptyDirty() {
    g.dirtyX0 = g.dirtyY0 = g.dirtyX1 = g.dirtyY1 = -1;
}

int32_t clampTo(int64_t value, int64_t limit) {
    return static_cast<int32_t>(value < 0 ? 0 : value > limit ? limit : value);
}

// The dirty rectangle cut to the game surface and put in order.
void orderDirty() {
    g.dirtyX0 = clampTo(g.dirtyX0, g.game.width);
    g.dirtyX1 = clampTo(g.dirtyX1, g.game.width);
    g.dirtyY0 = clampTo(g.dirtyY0, g.game.height);
    g.dirtyY1 = clampTo(g.dirtyY1, g.game.height);
    if (g.dirtyX0 > g.dirtyX1) {
        int32_t t = g.dirtyX0;
        g.dirtyX0 = g.dirtyX1;
        g.dirtyX1 = t;
    }
    if (g.dirtyY0 > g.dirtyY1) {
        int32_t t = g.dirtyY0;
        g.dirtyY0 = g.dirtyY1;
        g.dirtyY1 = t;
    }
}

// The debug text draws into the game surface, at a scale that follows its width.
void publishGameSurface() {
    uint32_t bytes = pixel::bytesPerPixel(g.game.pixelType);
    if (g.game.pixels && (bytes == 2 || bytes == 4)) {
        debug::SurfaceTarget target{g.game.pixels, g.game.width, g.game.height, g.game.pitch,
                                    g.game.pixelType};
        debug::setSurface(&target);
    } else {
        debug::setSurface(nullptr);
    }
}

void setDebugScale() {
    int32_t scale = static_cast<int32_t>(g.game.width / kDebugTextWidth);
    tovInternalCallBegin();
    tovDebugSetInt(TOV_DEBUG_FONT_SCALE, scale < 1 ? 1 : scale);
    tovInternalCallEnd();
}

bool ownsSeparateBuffer() {
    return g.separate && g.currentOwned;
}

// A module-owned separate game surface is set aside for reuse (replacing one set aside before).
void saveOwnedSurface() {
    if (!ownsSeparateBuffer())
        return;
    if (g.savedValid && g.saved.pixels != g.game.pixels)
        freeBuffer(g.saved.pixels);
    g.saved = g.game;
    g.savedValid = 1;
    g.currentOwned = 0;
}

bool sameLayout(const tovSurfaceInfo &s, uint32_t type, int32_t pitch, uint32_t height) {
    return s.pixels && s.pixelType == type && s.pitch == pitch && s.height == height;
}

tovSurfaceInfo deviceLayout(uint32_t type, int32_t pitch) {
    tovSurfaceInfo info = g.device;
    info.pixelType = type;
    info.pitch = pitch;
    info.pixels = nullptr;
    return info;
}

// The request matches the device surface: the device surface or the double buffer serves.
tovResult useDeviceSurface() {
    if (g.doubleBuffering) {
        const size_t bytes = static_cast<size_t>(g.device.height) * g.device.pitch;
        const size_t held = static_cast<size_t>(g.doubleBuffer.height) * g.doubleBuffer.pitch;
        if (g.doubleBuffer.pixels && held == bytes) {
            void *pixels = g.doubleBuffer.pixels;
            g.doubleBuffer = g.device;
            g.doubleBuffer.pixels = pixels;
        } else {
            // The old buffer goes only once the new one is had: the game surface may be it.
            void *pixels = allocateBuffer(bytes);
            if (!pixels) {
                setError(TOV_SURFACE_ERROR_OUT_OF_MEMORY, 1);
                return TOV_RESULT_ERROR;
            }
            if (g.doubleOwned)
                freeBuffer(g.doubleBuffer.pixels);
            g.doubleBuffer = g.device;
            g.doubleBuffer.pixels = pixels;
            g.doubleOwned = 1;
        }
        saveOwnedSurface();
        g.game = g.doubleBuffer;
        g.separate = 1;
    } else {
        saveOwnedSurface();
        g.game = g.device;
        g.separate = 0;
    }
    g.currentOwned = 0;
    return TOV_RESULT_SUCCESS;
}

// A buffer of the module's own in the requested type and pitch: the current one, the one set
// aside, or a new one.
tovResult useSeparateBuffer(uint32_t type, int32_t pitch, uint32_t height) {
    if (ownsSeparateBuffer() && sameLayout(g.game, type, pitch, height))
        return TOV_RESULT_SUCCESS;
    if (g.savedValid && sameLayout(g.saved, type, pitch, height)) {
        if (ownsSeparateBuffer()) {
            tovSurfaceInfo current = g.game;
            g.game = g.saved;
            g.saved = current;
        } else {
            g.game = g.saved;
            g.saved = tovSurfaceInfo{};
            g.savedValid = 0;
        }
        g.separate = 1;
        g.currentOwned = 1;
        return TOV_RESULT_SUCCESS;
    }
    saveOwnedSurface();
    g.game = deviceLayout(type, pitch);
    g.separate = 1;
    g.currentOwned = 0;
    void *pixels = allocateBuffer(static_cast<size_t>(pitch) * height);
    if (!pixels) {
        setError(TOV_SURFACE_ERROR_OUT_OF_MEMORY, 2);
        return TOV_RESULT_ERROR;
    }
    g.game.pixels = pixels;
    g.currentOwned = 1;
    return TOV_RESULT_SUCCESS;
}

// The game surface set up again with its type and blit direction, as after a size change.
void setUpAgain() {
    tovInternalCallBegin();
    tovSurfaceSetup(g.game.pixelType, 0, nullptr, g.blitDirection);
    tovInternalCallEnd();
}

void notifySizeChanged(uint8_t flag) {
    tovSurfaceSizeChangedEvent data{flag, static_cast<int32_t>(g.game.width),
                                    static_cast<int32_t>(g.game.height), g.userOrientation,
                                    g.game.pitch};
    tovEvent event(kModuleId, TOV_SURFACE_EVENT_SIZE_CHANGED);
    event.systemData = &data;
    event.systemDataSize = sizeof data;
    tovCallbacksNotifyEvent(&event, nullptr);
}

// The device surface takes a new size; false (nothing changed) when its pixels can't grow.
bool applyDeviceSize(int32_t width, int32_t height, int32_t pitch) {
    if (!reserveDevicePixels(static_cast<size_t>(height) * pitch))
        return false;
    lockFrame();
    g.device.width = static_cast<uint32_t>(width);
    g.device.height = static_cast<uint32_t>(height);
    g.device.pitch = pitch;
    unlockFrame();
    return true;
}

// A size from the views, its zeros filled in from the device surface; false for one that can't
// describe a surface.
bool completeSize(int32_t &width, int32_t &height, int32_t &pitch) {
    const bool widthGiven = width != 0;
    if (width == 0)
        width = static_cast<int32_t>(g.device.width);
    if (height == 0)
        height = static_cast<int32_t>(g.device.height);
    const int64_t row = static_cast<int64_t>(width) * pixel::bytesPerPixel(g.device.pixelType);
    if (pitch == 0)
        pitch = widthGiven ? static_cast<int32_t>(row > INT32_MAX ? 0 : row) : g.device.pitch;
    return width > 0 && height > 0 && row <= INT32_MAX && pitch >= row;
}

int32_t parseOrientationLock(const char *text) {
    for (int32_t i = 0; i < 5; ++i)
        if (QaStrcmpi(text, kOrientationLockNames[i]) == 0)
            return i;
    int32_t value = 0;
    if (QaSscanf(text, "%i", &value) == 1 && value >= 0 && value <= 2)
        return value;
    return 0;
}

} // namespace

Hooks &hooks() noexcept {
    return g_hooks;
}

void *allocateBuffer(size_t size) noexcept {
    AllocationGate gate = g_gate.load(std::memory_order_acquire);
    if (gate && !gate(size))
        return nullptr;
    return tovMallocOSZeroed(size, 0);
}

void freeBuffer(void *block) noexcept {
    if (block)
        tovFreeOS(block);
}

void setAllocationGate(AllocationGate gate) noexcept {
    g_gate.store(gate, std::memory_order_release);
}

void invalidateAll() noexcept {
    tovSurfaceInvalidate(0, 0, static_cast<int32_t>(g.game.width),
                         static_cast<int32_t>(g.game.height));
}

} // namespace tov::surface

using namespace tov::surface;
using tov::surface::g;

namespace {

// The device's yield and handshakes reach this module through its hooks, set before any thread
// runs.
[[maybe_unused]] const bool kDeviceHooksInstalled = [] {
    tov::device::Hooks &hooks = tov::device::hooks();
    hooks.surfaceInvalidate = tov::surface::invalidateAll;
    return true;
}();

} // namespace

extern "C" int32_t tovSurfaceInit() noexcept {
    tovInitGlobals(kSurfaceGlobalsSlot, &g, sizeof g);
    {
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        g_pending = Pending{};
    }
    if (tovSurfaceInit_platform() != 0)
        return 1;
    emptyDirty();
    if (tovSurfaceSetup(kDefaultType, 0, nullptr, TOV_SURFACE_BLIT_DIR_NORMAL) != 0)
        return 1;
    setDebugScale();
    return 0;
}

extern "C" void tovSurfaceTerminate() noexcept {
    tovSurfaceTerminate_platform();
    if (g.savedValid && g.saved.pixels != g.game.pixels)
        freeBuffer(g.saved.pixels);
    if (g.currentOwned)
        freeBuffer(g.game.pixels);
    if (g.doubleOwned)
        freeBuffer(g.doubleBuffer.pixels);
    tov::debug::setSurface(nullptr);
    {
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        g_pending = Pending{};
    }
    tovFreeGlobals(kSurfaceGlobalsSlot, &g, sizeof g);
}

extern "C" int32_t tovSurfaceReadConfig() noexcept {
    char text[TOV_CONFIG_STRING_SIZE];
    g.orientationLock = tovConfigGetStringTOV(kKeyOrientationLock, text) == TOV_RESULT_SUCCESS
                            ? parseOrientationLock(text)
                            : 0;
    if (tovConfigGetBool(kKeyDoubleBuffer, 0)) {
        if (!g.doubleBuffering) {
            g.doubleBuffer = g.device;
            g.doubleBuffer.pixels = nullptr;
            g.doubleBuffering = 1;
        }
        tovSurfaceSetup(kDefaultType, 0, nullptr, TOV_SURFACE_BLIT_DIR_NORMAL);
    }
    tovSurfaceReadConfig_platform();
    setDebugScale();
    return 0;
}

extern "C" tovResult tovSurfaceSetup(tovSurfacePixelType type, int32_t pitch, void *pixels,
                                     tovSurfaceBlitDirection blitDirection) noexcept {
    if (!tov::pixel::isSurfaceType(type) || blitDirection < 0 ||
        blitDirection > TOV_SURFACE_BLIT_DIR_NATIVE) {
        setError(TOV_SURFACE_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    const int32_t rotation =
        blitDirection == TOV_SURFACE_BLIT_DIR_NATIVE ? 0 : (blitDirection + g.userOrientation) & 3;
    const bool turned = rotation & 1;
    const uint32_t width = turned ? g.device.height : g.device.width;
    const uint32_t height = turned ? g.device.width : g.device.height;
    const uint32_t bytes = tov::pixel::bytesPerPixel(type);
    const int64_t row = static_cast<int64_t>(bytes) * width;
    if ((pitch != 0 && pitch < row) || pitch % static_cast<int32_t>(bytes) != 0 ||
        row > INT32_MAX) {
        setError(TOV_SURFACE_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    const bool deviceRequest = !pixels && (pitch == 0 || pitch == g.device.pitch) &&
                               type == g.device.pixelType && rotation == 0;
    // A double buffer that can't be had leaves everything as it was.
    if (deviceRequest && useDeviceSurface() != TOV_RESULT_SUCCESS)
        return TOV_RESULT_ERROR;
    g.blitDirection = blitDirection;
    g.rotation = rotation;

    tovResult result = TOV_RESULT_SUCCESS;
    if (pixels) {
        saveOwnedSurface();
        g.game.pixels = pixels;
        g.game.pitch = pitch ? pitch : static_cast<int32_t>(row);
        g.game.pixelType = type;
        g.separate = 1;
        g.currentOwned = 0;
    } else if (!deviceRequest) {
        // Out of memory leaves the device's description without pixels.
        result = useSeparateBuffer(type, pitch ? pitch : static_cast<int32_t>(row), height);
    }
    g.game.width = width;
    g.game.height = height;
    emptyDirty();
    publishGameSurface();
    return result;
}

extern "C" void *tovSurfacePtr() noexcept {
    if (!g.locked) {
        g.locked = 1;
        tovSurfaceLock(1);
    }
    return g.game.pixels;
}

extern "C" void tovSurfaceInvalidate(int32_t x, int32_t y, int32_t w, int32_t h) noexcept {
    const int64_t x1 = static_cast<int64_t>(x) + w;
    const int64_t y1 = static_cast<int64_t>(y) + h;
    const int64_t width = g.game.width;
    const int64_t height = g.game.height;
    // Coordinates are cut to the surface as they are stored.
    auto cutX = [&](int64_t v) { return clampTo(v, width); };
    auto cutY = [&](int64_t v) { return clampTo(v, height); };
    if (g.dirtyX0 == -1) {
        g.dirtyX0 = cutX(x);
        g.dirtyY0 = cutY(y);
        g.dirtyX1 = cutX(x1);
        g.dirtyY1 = cutY(y1);
    } else {
        auto lower = [](int64_t a, int64_t b) { return a < b ? a : b; };
        auto upper = [](int64_t a, int64_t b) { return a > b ? a : b; };
        const int64_t left = lower(x, x1), right = upper(x, x1);
        const int64_t top = lower(y, y1), bottom = upper(y, y1);
        g.dirtyX0 = cutX(lower(g.dirtyX0, left));
        g.dirtyY0 = cutY(lower(g.dirtyY0, top));
        g.dirtyX1 = cutX(upper(g.dirtyX1, right));
        g.dirtyY1 = cutY(upper(g.dirtyY1, bottom));
    }
    orderDirty();
}

extern "C" tovResult tovSurfaceShow() noexcept {
    tovResult result = TOV_RESULT_SUCCESS;
    if (tovSurfaceApplyPendingChanges())
        result = TOV_RESULT_ERROR;
    else
        tovSurfaceShow_platform();
    emptyDirty();
    g.locked = 0;
    return result;
}

extern "C" void tovSurfaceBlank(int32_t value) noexcept {
    if (!g.game.pixels)
        return;
    const size_t row =
        static_cast<size_t>(g.game.width) * tov::pixel::bytesPerPixel(g.game.pixelType);
    auto *line = static_cast<uint8_t *>(g.game.pixels);
    for (uint32_t y = 0; y < g.game.height; ++y, line += g.game.pitch)
        std::memset(line, value & 0xFF, row);
}

extern "C" uint32_t tovSurfaceConvertRGB(uint32_t r, uint32_t gr, uint32_t b) noexcept {
    return tovCopyupConvertRGB(g.game.pixelType, r, gr, b);
}

extern "C" int32_t tovSurfaceGetInt(int32_t property) noexcept {
    switch (property) {
    case TOV_SURFACE_WIDTH:
        return static_cast<int32_t>(g.game.width);
    case TOV_SURFACE_HEIGHT:
        return static_cast<int32_t>(g.game.height);
    case TOV_SURFACE_PITCH:
        return g.game.pitch;
    case TOV_SURFACE_PIXEL_TYPE:
        return static_cast<int32_t>(g.game.pixelType);
    case TOV_SURFACE_DEVICE_WIDTH:
        return static_cast<int32_t>(g.device.width);
    case TOV_SURFACE_DEVICE_HEIGHT:
        return static_cast<int32_t>(g.device.height);
    case TOV_SURFACE_DEVICE_PIXEL_TYPE:
        return static_cast<int32_t>(g.device.pixelType);
    case TOV_SURFACE_DEVICE_PITCH:
        return g.device.pitch;
    case TOV_SURFACE_BLIT_DIRECTION:
        return g.blitDirection;
    case 9:
    case 15:
        return 0;
    case 10:
        return 1;
    case TOV_SURFACE_USER_ORIENTATION:
        return g.userOrientation;
    case TOV_SURFACE_DEVICE_WIDTH_QUANTISED:
        return tovSurfaceQuantise(static_cast<int32_t>(g.device.width));
    case TOV_SURFACE_DEVICE_HEIGHT_QUANTISED:
        return tovSurfaceQuantise(static_cast<int32_t>(g.device.height));
    case TOV_SURFACE_ORIENTATION_LOCK:
        return g.orientationLock;
    default:
        setError(TOV_SURFACE_ERROR_BAD_ARGUMENT, 1);
        return -1;
    }
}

// The main view controller's orientation rules, when the views are in the program.
extern "C" int32_t tovSurfaceSetOrientationLock_platform(int32_t lock) noexcept
    __attribute__((weak));

extern "C" tovResult tovSurfaceSetInt(int32_t property, int32_t value) noexcept {
    if (property != TOV_SURFACE_ORIENTATION_LOCK || value < 0 || value > 4) {
        setError(TOV_SURFACE_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    g.orientationLock = value;
    if (tovSurfaceSetOrientationLock_platform)
        tovSurfaceSetOrientationLock_platform(value);
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovSurfaceSetDisplayID(int32_t id) noexcept {
    if (id == 0)
        return TOV_RESULT_SUCCESS;
    setError(TOV_SURFACE_ERROR_BAD_ARGUMENT, 1);
    return TOV_RESULT_ERROR;
}

extern "C" int32_t tovSurfaceQuantise(int32_t value) noexcept {
    for (int32_t step : kQuantiseSteps)
        if (step >= value)
            return step;
    return value;
}

extern "C" void tovSurfaceSetSize(int32_t immediate, int32_t width, int32_t height,
                                  int32_t pitch) noexcept {
    if (!immediate) {
        // The views run this on the UI thread: the device description is only read here.
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        g_pending = Pending{true, width, height, pitch};
    } else {
        if (!completeSize(width, height, pitch) || !applyDeviceSize(width, height, pitch))
            return;
        setUpAgain();
        notifySizeChanged(0);
        return;
    }
    tovDeviceNotifyEvent(nullptr);
}

extern "C" int32_t tovSurfaceApplyPendingChanges() noexcept {
    Pending pending;
    {
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        if (!g_pending.change)
            return 0;
        pending = g_pending;
        g_pending = Pending{};
    }
    bool sized = false;
    if (pending.width != 0 && completeSize(pending.width, pending.height, pending.pitch))
        sized = applyDeviceSize(pending.width, pending.height, pending.pitch);
    setUpAgain();
    notifySizeChanged(sized ? 0 : 1);
    return 1;
}

extern "C" void tovSurfaceCopyToNative(tovSurfaceInfo *destination, int32_t x, int32_t y, int32_t w,
                                       int32_t h) noexcept {
    if (destination)
        *destination = g.device;
    tovSurfaceCopyupEvent data{};
    data.source = g.game;
    data.destination = g.rotation ? g.game : g.device;
    data.width = static_cast<int32_t>(g.device.width);
    data.height = static_cast<int32_t>(g.device.height);
    tovEvent event(kModuleId, TOV_SURFACE_EVENT_COPYUP);
    event.systemData = &data;
    event.systemDataSize = sizeof data;
    int32_t handled = 0;
    const bool ran = tovCallbacksNotifyEvent(&event, &handled) == TOV_RESULT_SUCCESS;
    if (ran && handled != 0 && g.rotation == 0)
        return;
    // Nothing to copy onto itself, and nothing from or to a surface without pixels.
    if (g.game.pixels == g.device.pixels || !g.game.pixels || !g.device.pixels)
        return;
    if (w != 0) {
        tovDoCopyupSubRectInvert(&g.game, &g.device, g.rotation, x, y, w, h);
    } else if (g.dirtyX0 == -1) {
        tovDoCopyup(&g.game, &g.device, g.rotation);
    } else {
        orderDirty();
        tovDoCopyupSubRect(&g.game, &g.device, g.rotation, g.dirtyX0, g.dirtyY0,
                           g.dirtyX1 - g.dirtyX0, g.dirtyY1 - g.dirtyY0);
    }
}

extern "C" int32_t tovSurfaceCheckRotation() noexcept {
    return 0;
}

extern "C" void tovSurfaceLock(int32_t) noexcept {}
