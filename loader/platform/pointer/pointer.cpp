// Pointer module: slots of OS touches, the pending state the UI thread gathers, the latch of the
// loader thread, the turn and mapping of positions, and the key emulation of taps and drags.
#include "pointer/pointer.h"

#include "callbacks/callbacks.h"
#include "config/config.h"
#include "device/device_properties.h"
#include "error/error.h"
#include "keyboard/keyboard.h"
#include "memory/memory.h"
#include "shell/shell.h"
#include "thread/thread.h"
#include "view/view.h"

// The Surface module's properties, when it is part of the build.
extern "C" int32_t tovSurfaceGetInt(int32_t property) noexcept __attribute__((weak));

// The module's one state block: tovPointerInit registers it with tovInitGlobals under kGlobalsSlot
// and clears it, and tovPointerTerminate clears it again before freeing it.
tovPointerGlobals g_tovPointerGlobals;

namespace tov::pointer {
namespace {

enum : int32_t {
    kErrorBadArgument = 1,
    kErrorNotInitialised = 5,
};

// Bits of a button or touch state byte. kDown is the level; kPressed and kReleased are edges that
// the UI thread sets and tovPointerUpdate clears, so each edge shows in exactly one latched frame.
// A press and release between two updates leaves kPressed|kReleased with no kDown, so the game
// still sees both edges.
enum : uint8_t {
    kDown = 1,
    kPressed = 2,
    kReleased = 4,
};

// Pixels a drag must leave the press point by before a direction key goes down: with a press at
// x=100, x<90 holds Left and x>110 holds Right.
constexpr int32_t kDeadZone = 10;
// 1.0 in the 12-bit fixed point that RotateWithScreen uses for positions inside the mapped area.
constexpr int32_t kFixedOne = 4096;

// Keys of the emulation.
enum : int32_t {
    // Left, Up, Right and Down are consecutive, so kKeyLeft + i picks the key for direction i of
    // emulateKeys' inside[] (0 left, 1 up, 2 right, 3 down).
    kKeyLeft = 9,
    kKeyUp = 10,
    kKeyRight = 11,
    kKeyDown = 12,
    kKeyRightSoft = 72,
    kKeyLeftSoft = 73,
    kKeyOk = 78,
};

auto &g = g_tovPointerGlobals;

// Read with acquire in geometry() and written with release in setGeometrySource, so a source
// installed on one thread is seen whole on the other.
std::atomic<GeometrySource> g_geometry{nullptr};

constexpr auto kRelaxed = std::memory_order_relaxed;

// Device size in pixels is the screen bounds times the display scale, e.g. 320x480 at scale 2
// gives 640x960; the applied orientation stays 0.
Geometry defaultGeometry() {
    view::Bounds bounds = view::screenBounds();
    double scale = view::displayScale();
    Geometry geometry{static_cast<int32_t>(bounds.width * scale),
                      static_cast<int32_t>(bounds.height * scale), 0, 0, 0};
    // The weak symbol's address is null when no Surface module is linked, and the game surface is
    // then taken to be the device surface.
    if (tovSurfaceGetInt) {
        geometry.surfaceWidth = tovSurfaceGetInt(0);
        geometry.surfaceHeight = tovSurfaceGetInt(1);
    } else {
        geometry.surfaceWidth = geometry.deviceWidth;
        geometry.surfaceHeight = geometry.deviceHeight;
    }
    return geometry;
}

Geometry geometry() {
    GeometrySource source = g_geometry.load(std::memory_order_acquire);
    return source ? source() : defaultGeometry();
}

// Acquire pairs with the release store in tovPointerInit, so a thread that sees started also sees
// the cleared state and config flags.
bool started() {
    return g.started.load(std::memory_order_acquire) != 0;
}

void setError(int32_t code) {
    tovErrorSet_internal(TOV_DEVICE_ID_POINTER, code, 1);
}

// Changes a state byte as a whole; f returns false to leave it.
template <typename F> bool change(std::atomic<uint8_t> &state, F f) {
    uint8_t old = state.load(kRelaxed);
    uint8_t next;
    do {
        next = old;
        if (!f(next))
            return false;
    } while (!state.compare_exchange_weak(old, next, kRelaxed));
    return true;
}
// Sets down and the pressed edge only if the byte is not already down; false tells
// tovPointerSetTouchState a repeated press changes nothing and no button event follows.
bool press(std::atomic<uint8_t> &state) {
    return change(state, [](uint8_t &s) {
        if (s & kDown)
            return false;
        s |= kDown | kPressed;
        return true;
    });
}
// Clears down and sets the released edge only if the byte is down; a release of an up byte returns
// false.
bool release(std::atomic<uint8_t> &state) {
    return change(state, [](uint8_t &s) {
        if (!(s & kDown))
            return false;
        s = static_cast<uint8_t>((s & ~kDown) | kReleased);
        return true;
    });
}

// Queues one pointer event with the record's bytes as its data and no further payload.
template <typename Record> void raise(int32_t callbackId, Record record) {
    tovCallbacksEnqueue(TOV_DEVICE_ID_POINTER, callbackId, &record, sizeof record, nullptr, 0,
                        nullptr, nullptr);
}

// Clamps only the upper edges, and only with PointCapTouchArea set: on a 640-wide device x=700
// becomes 639. Negative coordinates are raised to 0 later in moveTo.
void cap(_tovPoint16 &p) {
    if (!g.capTouchArea)
        return;
    Geometry s = geometry();
    if (p.x >= s.deviceWidth)
        p.x = s.deviceWidth - 1;
    if (p.y >= s.deviceHeight)
        p.y = s.deviceHeight - 1;
}

void setKey(int32_t key, int32_t pressed) {
    tovKeyboardSetKeyState(key, pressed);
}

// The key emulation of the primary pointer, UI thread.
enum class Step { Press, Move, Release };
// Runs only while keyEmulation is set; it is cleared as soon as the game registers a callback or
// polls. Press records the press point and clears dragged, Move holds direction keys, and Release
// sends the tap key and lets held directions go.
void emulateKeys(Step step, int32_t x, int32_t y) {
    if (!g.keyEmulation.load(kRelaxed))
        return;
    switch (step) {
    case Step::Press:
        g.pressX = static_cast<int16_t>(x);
        g.pressY = static_cast<int16_t>(y);
        g.dragged = 0;
        break;
    case Step::Move: {
        // Drags count only while button 0 has any pending bit.
        if (g.pendingButtons[0].load(kRelaxed) == 0)
            break;
        // Diagonal drags can hold two keys at once, e.g. left and up.
        const bool inside[4] = {
            x<g.pressX - kDeadZone, y<g.pressY - kDeadZone, x> g.pressX + kDeadZone, y> g.pressY +
            kDeadZone};
        for (int32_t i = 0; i < 4; ++i) {
            if (inside[i]) {
                g.dragged = 1;
                if (!g.directionHeld[i]) {
                    g.directionHeld[i] = 1;
                    setKey(kKeyLeft + i, 1);
                }
            } else if (g.directionHeld[i]) {
                g.directionHeld[i] = 0;
                setKey(kKeyLeft + i, 0);
            }
        }
        break;
    }
    case Step::Release:
        // A tap with no drag presses and releases one key at once. On a 320x480 surface a release
        // at (10,470) has 470 > 450 and 10 <= 39, so it sends the left soft key; (300,470) has 300
        // > 280 and sends the right one; anywhere else sends OK.
        if (!g.dragged) {
            Geometry s = geometry();
            int32_t key = kKeyOk;
            if (y > s.surfaceHeight - 30 && x <= 39)
                key = kKeyLeftSoft;
            else if (y > s.surfaceHeight - 30 && x > s.surfaceWidth - 40)
                key = kKeyRightSoft;
            setKey(key, 1);
            setKey(key, 0);
        }
        // A release always lets every held direction key go, so no key stays down after the finger
        // lifts.
        for (int32_t i = 0; i < 4; ++i) {
            if (g.directionHeld[i]) {
                g.directionHeld[i] = 0;
                setKey(kKeyLeft + i, 0);
            }
        }
        break;
    }
}

// The pending position is always written. The current one follows it live only until the first
// tovPointerUpdate sets latched; from then on only the update copies pending into current.
void setPointerPosition(int32_t x, int32_t y) {
    g.pendingX.store(static_cast<int16_t>(x), kRelaxed);
    g.pendingY.store(static_cast<int16_t>(y), kRelaxed);
    if (!g.latched.load(kRelaxed)) {
        g.currentX.store(static_cast<int16_t>(x), kRelaxed);
        g.currentY.store(static_cast<int16_t>(y), kRelaxed);
    }
}

// A move of a point already capped and turned; osId kNoTouch for none.
void moveTo(_tovPoint16 p, uint32_t osId) {
    if (p.x < 0)
        p.x = 0;
    if (p.y < 0)
        p.y = 0;
    // kNoTouch maps to -1, the path of a pointer with no OS touch. An id not seen before takes a
    // free slot here, even though this is only a move.
    int32_t slot = tovPointerMapOSTouchID(osId);
    if (slot >= 0) {
        // A touch-motion event is raised only when the slot's position really changed. Only slot 0
        // goes on to drive the primary pointer, and it raises motion even when unmoved.
        if (g.pendingTouchX[slot].load(kRelaxed) != p.x ||
            g.pendingTouchY[slot].load(kRelaxed) != p.y) {
            g.pendingTouchX[slot].store(p.x, kRelaxed);
            g.pendingTouchY[slot].store(p.y, kRelaxed);
            raise(TOV_POINTER_EVENT_TOUCH_MOTION,
                  tovPointerTouchMotionEvent{static_cast<uint32_t>(slot), p.x, p.y});
        }
        if (slot != 0)
            return;
    } else if (g.pendingX.load(kRelaxed) == static_cast<int16_t>(p.x) &&
               g.pendingY.load(kRelaxed) == static_cast<int16_t>(p.y)) {
        // A move on the no-touch path that does not change the pending position raises no event.
        return; // a move without an OS touch that goes nowhere
    }
    emulateKeys(Step::Move, p.x, p.y);
    setPointerPosition(p.x, p.y);
    raise(TOV_POINTER_EVENT_MOTION, tovPointerMotionEvent{p.x, p.y});
}

// With PointNonZeroTouchIds set, slot 0 never holds an OS touch. Touches then start at slot 1 and
// never drive button 0 or the primary pointer.
int32_t firstSlot() {
    return g.nonZeroTouchIds ? 1 : 0;
}

// Resets every field but started; tovPointerInit calls it before reading the config, and
// tovPointerTerminate calls it after unregistering.
void clearState() {
    for (int32_t i = 0; i < kButtons; ++i) {
        g.currentButtons[i].store(0, kRelaxed);
        g.pendingButtons[i].store(0, kRelaxed);
    }
    for (int32_t i = 0; i < kSlots; ++i) {
        g.osTouchIds[i].store(kNoTouch, kRelaxed);
        g.currentTouches[i].store(0, kRelaxed);
        g.pendingTouches[i].store(0, kRelaxed);
        g.currentTouchX[i].store(0, kRelaxed);
        g.currentTouchY[i].store(0, kRelaxed);
        g.pendingTouchX[i].store(0, kRelaxed);
        g.pendingTouchY[i].store(0, kRelaxed);
    }
    g.currentX.store(0, kRelaxed);
    g.currentY.store(0, kRelaxed);
    g.pendingX.store(0, kRelaxed);
    g.pendingY.store(0, kRelaxed);
    g.capTouchArea = 0;
    g.nonZeroTouchIds = 0;
    g.latched.store(0, kRelaxed);
    g.keyEmulation.store(0, kRelaxed);
    g.dragged = 0;
    for (uint8_t &held : g.directionHeld)
        held = 0;
    g.pressX = g.pressY = 0;
    g.mapOn.store(0, kRelaxed);
    g.mapOriginX.store(0, kRelaxed);
    g.mapOriginY.store(0, kRelaxed);
    g.mapWidth.store(0, kRelaxed);
    g.mapHeight.store(0, kRelaxed);
    g.mapRotation.store(0, kRelaxed);
    g.mapScaleX.store(0, kRelaxed);
    g.mapScaleY.store(0, kRelaxed);
}

// Once off, key emulation stays off until the next tovPointerInit, the only place that sets it.
void endEmulation() {
    g.keyEmulation.store(0, kRelaxed);
}

// Adapts the shell's platform touch handle to a 32-bit OS id for the C entries.
void shellSetTouchState(uintptr_t touch, int32_t pressed, int32_t x, int32_t y) {
    tovPointerSetTouchState(osTouchId(touch), pressed, x, y);
}
void shellSetPos(int32_t x, int32_t y, uintptr_t touch) {
    tovPointerSetPos(x, y, osTouchId(touch));
}

// The shell's hooks are in place before any thread runs.
[[maybe_unused]] const bool kHooksInstalled = (installShellHooks(), true);

} // namespace

// Passing null returns geometry() to defaultGeometry.
void setGeometrySource(GeometrySource source) noexcept {
    g_geometry.store(source, std::memory_order_release);
}

// Folds the high word into the low one: 0x100000002 gives 2 ^ 1 = 3. A result equal to kNoTouch is
// moved to kNoTouch - 1, so a real touch is never read as no touch.
uint32_t osTouchId(uintptr_t touch) noexcept {
    uint64_t wide = touch;
    auto id = static_cast<uint32_t>(wide ^ (wide >> 32));
    return id == kNoTouch ? kNoTouch - 1 : id;
}

void installShellHooks() noexcept {
    shell::Hooks &hooks = shell::hooks();
    hooks.pointerSetTouchState = shellSetTouchState;
    hooks.pointerSetPos = shellSetPos;
    hooks.pointerSetReleasedAll = tovPointerSetReleasedAll;
}

} // namespace tov::pointer

using namespace tov::pointer;

// First turns the point by the user orientation within the device size. With w=640, case 1 turns
// (100,200) into (200, 640-1-100) = (200,539).
void _tovPoint16::RotateWithScreen() noexcept {
    Geometry s = geometry();
    const int32_t w = s.deviceWidth, h = s.deviceHeight;
    const int32_t px = x, py = y;
    switch (tovDeviceGetUserOrientation() & 3) {
    case 1:
        x = py;
        y = w - 1 - px;
        break;
    case 2:
        x = w - 1 - px;
        y = h - 1 - py;
        break;
    case 3:
        x = h - 1 - py;
        y = px;
        break;
    default:
        break;
    }
    if (!g.mapOn.load(kRelaxed))
        return;
    // The scales are widened to 64 bits so that the multiplications by kFixedOne below cannot
    // overflow.
    const int64_t scaleX = g.mapScaleX.load(kRelaxed), scaleY = g.mapScaleY.load(kRelaxed);
    // Every step divides by these; a mapping without them is left off.
    if (scaleX == 0 || scaleY == 0 || w == 0 || h == 0)
        return;
    const int32_t o = s.appliedOrientation & 3;
    // Undoes the orientation the Surface module applied, so the origin and scales work in the
    // unturned frame.
    int64_t p = x, q = y;
    switch (o) {
    case 1:
        p = w - y;
        q = x;
        break;
    case 2:
        p = w - x;
        q = h - y;
        break;
    case 3:
        p = y;
        q = h - x;
        break;
    default:
        break;
    }
    // Gives the point's fraction of the scaled area in 1/4096 units, truncating at each division.
    // With p=320, origin 0, scaleX 4096 and w=640: 320*4096/4096 = 320, and 320*4096/640 = 2048,
    // one half; a mapWidth of 800 then gives x = 400.
    const int64_t a = ((p - g.mapOriginX.load(kRelaxed)) * kFixedOne / scaleX) * kFixedOne / w;
    const int64_t b = ((q - g.mapOriginY.load(kRelaxed)) * kFixedOne / scaleY) * kFixedOne / h;
    int64_t u = a, v = b;
    // The map's rotation is combined with the applied orientation, so the result is turned into
    // the target area's frame.
    switch ((g.mapRotation.load(kRelaxed) + o) & 3) {
    case 1:
        u = b;
        v = kFixedOne - a;
        break;
    case 2:
        u = kFixedOne - a;
        v = kFixedOne - b;
        break;
    case 3:
        u = kFixedOne - b;
        v = a;
        break;
    default:
        break;
    }
    x = static_cast<int32_t>(u * g.mapWidth.load(kRelaxed) / kFixedOne);
    y = static_cast<int32_t>(v * g.mapHeight.load(kRelaxed) / kFixedOne);
}

// The state is cleared before the config flags are read, and started is stored last with release,
// so UI-thread entries act only on a prepared state. Always returns 0.
extern "C" int32_t tovPointerInit() noexcept {
    tovInitGlobals(kGlobalsSlot, &g, sizeof g);
    clearState();
    g.capTouchArea = tovConfigGetBool("PointCapTouchArea", 0);
    g.nonZeroTouchIds = tovConfigGetBool("PointNonZeroTouchIds", 0);
    g.keyEmulation.store(1, kRelaxed);
    g.started.store(1, std::memory_order_release);
    return 0;
}

// started goes to 0 first, so UI-thread entries return early instead of touching state that is
// being cleared and freed.
extern "C" void tovPointerTerminate() noexcept {
    g.started.store(0, std::memory_order_release);
    tovCallbacksUnRegisterDevice(TOV_DEVICE_ID_POINTER, nullptr);
    clearState();
    tovFreeGlobals(kGlobalsSlot, &g, sizeof g);
}

// An id already held keeps its slot; otherwise the first free slot from firstSlot() is taken. When
// every slot is full, releasing all touches frees them and the search runs again. If the module
// has stopped, release-all does nothing, and -1 ends the loop.
extern "C" int32_t tovPointerMapOSTouchID(uint32_t osId) noexcept {
    if (osId == kNoTouch)
        return -1;
    const int32_t first = firstSlot();
    for (;;) {
        for (int32_t i = first; i < kSlots; ++i)
            if (g.osTouchIds[i].load(kRelaxed) == osId)
                return i;
        for (int32_t i = first; i < kSlots; ++i) {
            if (g.osTouchIds[i].load(kRelaxed) == kNoTouch) {
                g.osTouchIds[i].store(osId, kRelaxed);
                return i;
            }
        }
        // Every slot is in use: whatever is down is let go before the new touch is taken.
        tovPointerSetReleasedAll();
        if (!started())
            return -1;
    }
}

extern "C" void tovPointerSetTouchState(uint32_t osId, int32_t pressed, int32_t x,
                                        int32_t y) noexcept {
    if (!started())
        return;
    _tovPoint16 p{x, y};
    cap(p);
    p.RotateWithScreen();
    int32_t slot = tovPointerMapOSTouchID(osId);
    if (slot < 0)
        return;
    // The slot is freed before the event, so the next new OS id can take it.
    if (!pressed)
        g.osTouchIds[slot].store(kNoTouch, kRelaxed);
    g.pendingTouchX[slot].store(p.x, kRelaxed);
    g.pendingTouchY[slot].store(p.y, kRelaxed);
    const int32_t down = pressed ? 1 : 0;
    // The touch event is raised even for a repeated press or release. The button side below reacts
    // only when the state byte really changes.
    raise(TOV_POINTER_EVENT_TOUCH,
          tovPointerTouchEvent{static_cast<uint32_t>(slot), down, p.x, p.y});
    if (!(pressed ? press(g.pendingTouches[slot]) : release(g.pendingTouches[slot])))
        return;
    if (slot != 0)
        return;
    // Button 0 mirrors the whole state byte of slot 0, edge bits included.
    g.pendingButtons[0].store(g.pendingTouches[0].load(kRelaxed), kRelaxed);
    emulateKeys(pressed ? Step::Press : Step::Release, p.x, p.y);
    setPointerPosition(p.x, p.y);
    raise(TOV_POINTER_EVENT_BUTTON, tovPointerButtonEvent{0, down, p.x, p.y});
}

extern "C" void tovPointerSetPos(int32_t x, int32_t y, uint32_t osId) noexcept {
    if (!started())
        return;
    _tovPoint16 p{x, y};
    cap(p);
    p.RotateWithScreen();
    moveTo(p, osId);
}

extern "C" void tovPointerSetButtonState(int32_t button, int32_t pressed, int32_t x,
                                         int32_t y) noexcept {
    // With x and y both other than -1, the pointer first moves through the no-touch path.
    if (!started() || button < 0 || button >= kButtons)
        return;
    if (x != -1 && y != -1) {
        _tovPoint16 p{x, y};
        cap(p);
        p.RotateWithScreen();
        moveTo(p, kNoTouch);
    }
    std::atomic<uint8_t> &state = g.pendingButtons[button];
    if (pressed) {
        // Unlike press(), a repeated press sets the pressed edge again.
        change(state, [](uint8_t &s) {
            s |= kDown | kPressed;
            return true;
        });
    } else {
        // With emulation on, button 0's byte is cleared before the release. kDown|kPressed becomes
        // just kReleased, dropping the pending press edge.
        if (button == 0 && g.keyEmulation.load(kRelaxed))
            state.store(0, kRelaxed);
        change(state, [](uint8_t &s) {
            s = static_cast<uint8_t>((s & ~kDown) | kReleased);
            return true;
        });
    }
    // The event and the key emulation use the pending position, which the move above may just have
    // set.
    const int32_t px = g.pendingX.load(kRelaxed), py = g.pendingY.load(kRelaxed);
    if (button == 0)
        emulateKeys(pressed ? Step::Press : Step::Release, px, py);
    raise(TOV_POINTER_EVENT_BUTTON, tovPointerButtonEvent{button, pressed ? 1 : 0, px, py});
}

extern "C" void tovPointerSetReleasedAll() noexcept {
    if (!started())
        return;
    // Buttons are chosen by their latched state, not the pending one. Each touch slot that holds
    // an OS id is released, which also frees the slot.
    for (int32_t i = 0; i < kButtons; ++i)
        if (g.currentButtons[i].load(kRelaxed) & kDown)
            tovPointerSetButtonState(i, 0, 0, 0);
    for (int32_t i = 0; i < kSlots; ++i) {
        uint32_t id = g.osTouchIds[i].load(kRelaxed);
        if (id != kNoTouch)
            tovPointerSetTouchState(id, 0, 0, 0);
    }
}

// ---- Exports.

extern "C" int32_t tovPointerGetInt(int32_t property) noexcept {
    // TOV_POINTER_AVAILABLE follows started. An unknown property sets a bad-argument error and
    // returns -1.
    switch (property) {
    case TOV_POINTER_AVAILABLE:
        return started() ? 1 : 0;
    case 1:
        return 0;
    case 2:
    case 3:
        return 2;
    case TOV_POINTER_MULTI_TOUCH:
        return 1;
    default:
        setError(kErrorBadArgument);
        return -1;
    }
}

// Values are stored as given. The mapping applies from the next RotateWithScreen, and stays inert
// while either scale is 0.
extern "C" tovResult tovPointerSetInt(int32_t property, int32_t value) noexcept {
    switch (property) {
    case TOV_POINTER_MAP_ON:
        g.mapOn.store(value != 0 ? 1 : 0, kRelaxed);
        return TOV_RESULT_SUCCESS;
    case TOV_POINTER_MAP_ROTATION:
        g.mapRotation.store(value, kRelaxed);
        return TOV_RESULT_SUCCESS;
    case TOV_POINTER_MAP_ORIGIN_X:
        g.mapOriginX.store(value, kRelaxed);
        return TOV_RESULT_SUCCESS;
    case TOV_POINTER_MAP_ORIGIN_Y:
        g.mapOriginY.store(value, kRelaxed);
        return TOV_RESULT_SUCCESS;
    case TOV_POINTER_MAP_WIDTH:
        g.mapWidth.store(value, kRelaxed);
        return TOV_RESULT_SUCCESS;
    case TOV_POINTER_MAP_HEIGHT:
        g.mapHeight.store(value, kRelaxed);
        return TOV_RESULT_SUCCESS;
    case TOV_POINTER_MAP_SCALE_X:
        g.mapScaleX.store(value, kRelaxed);
        return TOV_RESULT_SUCCESS;
    case TOV_POINTER_MAP_SCALE_Y:
        g.mapScaleY.store(value, kRelaxed);
        return TOV_RESULT_SUCCESS;
    default:
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
}

extern "C" tovResult tovPointerRegister(int32_t callbackId, tovCallback function,
                                        void *userData) noexcept {
    // Registering any pointer callback ends key emulation.
    endEmulation();
    return tov::callbacks::doRegister(TOV_DEVICE_ID_POINTER, TOV_CALLBACK_COUNT_POINTER, callbackId,
                                      reinterpret_cast<void *>(function), userData, 0, nullptr, 0,
                                      tovThreadGetCurrent_internal());
}

extern "C" tovResult tovPointerUnRegister(int32_t callbackId, tovCallback function) noexcept {
    return tovCallbacksUnRegister(TOV_DEVICE_ID_POINTER, TOV_CALLBACK_COUNT_POINTER, callbackId,
                                  reinterpret_cast<void *>(function), nullptr);
}

extern "C" int32_t tovPointerGetState(int32_t button) noexcept {
    if (!started())
        return 0;
    // Polling ends key emulation. An out-of-range button reports TOV_POINTER_STATE_UNKNOWN, and a
    // stopped module reports 0.
    endEmulation();
    if (button < 0 || button >= kButtons)
        return TOV_POINTER_STATE_UNKNOWN;
    return g.currentButtons[button].load(kRelaxed);
}

extern "C" int32_t tovPointerGetTouchState(uint32_t touchId) noexcept {
    if (!started())
        return 0;
    // Touch id 0 reads button 0, not touch slot 0. This call does not end key emulation.
    if (touchId == 0)
        return g.currentButtons[0].load(kRelaxed);
    if (touchId >= static_cast<uint32_t>(kSlots))
        return TOV_POINTER_STATE_UNKNOWN;
    return g.currentTouches[touchId].load(kRelaxed);
}

extern "C" int32_t tovPointerGetX() noexcept {
    // Not started: sets the not-initialised error and returns 0.
    if (!started()) {
        setError(kErrorNotInitialised);
        return 0;
    }
    endEmulation();
    return g.currentX.load(kRelaxed);
}

extern "C" int32_t tovPointerGetY() noexcept {
    if (!started()) {
        setError(kErrorNotInitialised);
        return 0;
    }
    endEmulation();
    return g.currentY.load(kRelaxed);
}

extern "C" int32_t tovPointerGetTouchX(uint32_t touchId) noexcept {
    // Id 0 defers to tovPointerGetX, which ends emulation. Ids of kSlots and above return 0 with
    // no error.
    if (touchId == 0)
        return tovPointerGetX();
    if (!started()) {
        setError(kErrorNotInitialised);
        return 0;
    }
    return touchId < static_cast<uint32_t>(kSlots) ? g.currentTouchX[touchId].load(kRelaxed) : 0;
}

extern "C" int32_t tovPointerGetTouchY(uint32_t touchId) noexcept {
    if (touchId == 0)
        return tovPointerGetY();
    if (!started()) {
        setError(kErrorNotInitialised);
        return 0;
    }
    return touchId < static_cast<uint32_t>(kSlots) ? g.currentTouchY[touchId].load(kRelaxed) : 0;
}

// Latches the frame: latched stops setPointerPosition from writing current. fetch_and clears the
// edge bits in pending and hands their prior value to current, so each edge appears in one update
// only. Returns 1 when the module has not started.
extern "C" int32_t tovPointerUpdate() noexcept {
    if (!started())
        return 1;
    g.latched.store(1, kRelaxed);
    endEmulation();
    g.currentX.store(g.pendingX.load(kRelaxed), kRelaxed);
    g.currentY.store(g.pendingY.load(kRelaxed), kRelaxed);
    constexpr uint8_t kKeep = static_cast<uint8_t>(~(kPressed | kReleased));
    for (int32_t i = 0; i < kButtons; ++i)
        g.currentButtons[i].store(g.pendingButtons[i].fetch_and(kKeep, kRelaxed), kRelaxed);
    for (int32_t i = 0; i < kSlots; ++i) {
        g.currentTouches[i].store(g.pendingTouches[i].fetch_and(kKeep, kRelaxed), kRelaxed);
        g.currentTouchX[i].store(g.pendingTouchX[i].load(kRelaxed), kRelaxed);
        g.currentTouchY[i].store(g.pendingTouchY[i].load(kRelaxed), kRelaxed);
    }
    return 0;
}
