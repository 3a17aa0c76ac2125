// Shared by the input modules' tests: the core runtime with the Config module read from a text,
// the Keyboard and Pointer modules started, a UI thread for the shell's entries, and a journal
// of the events the modules raise.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "keyboard/keyboard.h"
#include "pointer/pointer.h"
#include "tov/tov_callbacks.h"
#include "tov/tov_error.h"
#include "unit/core/thread/runtime_fixture.h"

namespace tovtest {

// Function-local static shared by every handler below; SetUp clears it and events() empties it by
// swapping, so each test sees only the lines raised since its last events() call.
inline std::vector<std::string> &eventJournal() {
    static std::vector<std::string> journal;
    return journal;
}

// Each handler casts data to its module's event struct, appends one formatted line and returns 0,
// e.g. "button 1 1 10,20" for button 1 pressed at (10,20).
inline int32_t onPointerButton(void *data, void *) {
    auto *e = static_cast<tovPointerButtonEvent *>(data);
    eventJournal().push_back("button " + std::to_string(e->button) + " " +
                             std::to_string(e->pressed) + " " + std::to_string(e->x) + "," +
                             std::to_string(e->y));
    return 0;
}
inline int32_t onPointerMotion(void *data, void *) {
    auto *e = static_cast<tovPointerMotionEvent *>(data);
    eventJournal().push_back("motion " + std::to_string(e->x) + "," + std::to_string(e->y));
    return 0;
}
// Touch lines carry the touch id before the pressed flag, so tests can tell touches apart.
inline int32_t onTouch(void *data, void *) {
    auto *e = static_cast<tovPointerTouchEvent *>(data);
    eventJournal().push_back("touch " + std::to_string(e->touchId) + " " +
                             std::to_string(e->pressed) + " " + std::to_string(e->x) + "," +
                             std::to_string(e->y));
    return 0;
}
inline int32_t onTouchMotion(void *data, void *) {
    auto *e = static_cast<tovPointerTouchMotionEvent *>(data);
    eventJournal().push_back("touchmotion " + std::to_string(e->touchId) + " " +
                             std::to_string(e->x) + "," + std::to_string(e->y));
    return 0;
}
// Key lines give the code and the pressed flag; abstract keys raise their own lines next to the
// physical key's.
inline int32_t onKey(void *data, void *) {
    auto *e = static_cast<tovKeyboardKeyEvent *>(data);
    eventJournal().push_back("key " + std::to_string(e->key) + " " + std::to_string(e->pressed));
    return 0;
}
inline int32_t onChar(void *data, void *) {
    auto *e = static_cast<tovKeyboardCharEvent *>(data);
    eventJournal().push_back("char " + std::to_string(e->character));
    return 0;
}

// Static so that a captureless lambda can return it; the geometry source reads it on every call,
// so a test can assign testGeometry() after SetUp and the Pointer module sees the new value.
inline tov::pointer::Geometry &testGeometry() {
    static tov::pointer::Geometry geometry;
    return geometry;
}

class InputRuntime : public CoreRuntime {
  protected:
    void SetUp() override {
        CoreRuntime::SetUp();
        eventJournal().clear();
        // Each test starts from the same geometry, whatever an earlier test assigned.
        testGeometry() = {480, 320, 0, 480, 320};
        tov::pointer::setGeometrySource([] { return testGeometry(); });
        // The UI thread must exist before start(), since tests drive the modules through it right
        // after SetUp.
        ui_ = std::make_unique<UiThread>();
        // Empty settings: the configuration holds only the TOV group header.
        start("");
    }
    void TearDown() override {
        // Modules stop before the UI thread so no entry still queued there runs against a stopped
        // module; the soft key globals are zeroed because the Keyboard module sets them at start
        // and a later test expects their initial values.
        stop();
        ui_->stop();
        tov::pointer::setGeometrySource(nullptr);
        tov::keyboard::setClock(nullptr);
        g_tovDeviceGlobals.softKey17 = g_tovDeviceGlobals.softKey18 = 0;
        CoreRuntime::TearDown();
    }
    // Starts the modules with the configuration text (group TOV).
    void start(const std::string &settings) {
        ASSERT_EQ(tovConfigInit(), 0);
        // The header puts every setting line in group TOV.
        std::string text = "[TOV]\n" + settings;
        tov::config::MemorySource source(text.data(), text.size());
        ASSERT_EQ(tovConfigReadFile(&source, "IPHONE", "iPhone", 0, "test"), 0);
        ASSERT_EQ(tovKeyboardInit(), 0);
        ASSERT_EQ(tovPointerInit(), 0);
    }
    void stop() {
        tovPointerTerminate();
        tovKeyboardTerminate();
        tovConfigTerminate();
    }
    void restart(const std::string &settings) {
        stop();
        start(settings);
    }
    void listenToKeys() {
        ASSERT_EQ(tovKeyboardRegister(TOV_KEYBOARD_EVENT_KEY, onKey, nullptr), 0);
        ASSERT_EQ(tovKeyboardRegister(TOV_KEYBOARD_EVENT_CHAR, onChar, nullptr), 0);
    }
    // The events delivered so far, taken.
    std::vector<std::string> events() {
        // Dispatching first delivers callbacks still queued, so events raised on the UI thread
        // reach the journal before it is taken.
        tovCallbacksDispatch();
        std::vector<std::string> taken;
        taken.swap(eventJournal());
        return taken;
    }
    // The shell's entries, as the surface view calls them on the UI thread.
    void begin(uint32_t touch, int32_t x, int32_t y) {
        ui_->run([=] { tovPointerSetTouchState(touch, 1, x, y); });
    }
    void end(uint32_t touch, int32_t x, int32_t y) {
        ui_->run([=] { tovPointerSetTouchState(touch, 0, x, y); });
    }
    void move(uint32_t touch, int32_t x, int32_t y) {
        // Motion takes the position first and the touch id last, unlike the touch-state entry.
        ui_->run([=] { tovPointerSetPos(x, y, touch); });
    }

    std::unique_ptr<UiThread> ui_;
};

using Events = std::vector<std::string>;

} // namespace tovtest
