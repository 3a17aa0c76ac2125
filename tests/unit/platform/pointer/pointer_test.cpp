// The Pointer module driven through the shell's entries on a UI thread: state bytes and their
// latch, events, touch slots, the turn and mapping of positions, and the key emulation.
#include "unit/platform/input_fixture.h"

namespace {

using tovtest::Events;

class Pointer : public tovtest::InputRuntime {
  protected:
    void listenToPointer() {
        ASSERT_EQ(tovPointerRegister(TOV_POINTER_EVENT_BUTTON, tovtest::onPointerButton, nullptr),
                  0);
        ASSERT_EQ(tovPointerRegister(TOV_POINTER_EVENT_MOTION, tovtest::onPointerMotion, nullptr),
                  0);
        ASSERT_EQ(tovPointerRegister(TOV_POINTER_EVENT_TOUCH, tovtest::onTouch, nullptr), 0);
        ASSERT_EQ(
            tovPointerRegister(TOV_POINTER_EVENT_TOUCH_MOTION, tovtest::onTouchMotion, nullptr), 0);
    }
};

TEST_F(Pointer, StatesAreLatchedOncePerUpdate) {
    // A touch that begins and ends within one frame reads 6, then 0.
    begin(100, 5, 5);
    end(100, 5, 5);
    EXPECT_EQ(tovPointerGetTouchState(0), 0); // nothing latched yet
    tovPointerUpdate();
    EXPECT_EQ(tovPointerGetState(0), 6);
    EXPECT_EQ(tovPointerGetTouchState(0), 6);
    tovPointerUpdate();
    EXPECT_EQ(tovPointerGetState(0), 0);

    // Held across frames: just pressed, down, just released, up; positions follow the latch.
    begin(100, 10, 20);
    begin(200, 30, 40);
    tovPointerUpdate();
    EXPECT_EQ(tovPointerGetTouchState(1), 3);
    EXPECT_EQ(tovPointerGetTouchX(1), 30);
    EXPECT_EQ(tovPointerGetTouchY(1), 40);
    EXPECT_EQ(tovPointerGetX(), 10);
    move(100, 50, 60);
    EXPECT_EQ(tovPointerGetX(), 10); // latched: the move waits for the next update
    tovPointerUpdate();
    EXPECT_EQ(tovPointerGetTouchState(1), 1);
    EXPECT_EQ(tovPointerGetX(), 50);
    EXPECT_EQ(tovPointerGetTouchY(0), 60);
    end(200, 30, 40);
    tovPointerUpdate();
    EXPECT_EQ(tovPointerGetTouchState(1), 4);
    tovPointerUpdate();
    EXPECT_EQ(tovPointerGetTouchState(1), 0);

    // Indices that do not exist.
    EXPECT_EQ(tovPointerGetState(5), 5);
    EXPECT_EQ(tovPointerGetState(-1), 5);
    EXPECT_EQ(tovPointerGetTouchState(10), 5);
    EXPECT_EQ(tovPointerGetTouchX(10), 0);
}

TEST_F(Pointer, PositionFollowsEveryEventUntilTheFirstUpdate) {
    begin(100, 10, 20);
    EXPECT_EQ(tovPointerGetX(), 10);
    move(100, 15, 25);
    EXPECT_EQ(tovPointerGetY(), 25);
}

TEST_F(Pointer, EventsOfBeginsEndsAndMoves) {
    listenToPointer();
    begin(100, 10, 20);
    EXPECT_EQ(events(), (Events{"touch 0 1 10,20", "button 0 1 10,20"}));
    begin(100, 11, 21); // already down: a touch event only
    EXPECT_EQ(events(), (Events{"touch 0 1 11,21"}));
    move(100, 11, 21); // slot 0 moves raise motion even in place
    EXPECT_EQ(events(), (Events{"motion 11,21"}));
    move(100, -4, 30); // negative coordinates become 0
    EXPECT_EQ(events(), (Events{"touchmotion 0 0,30", "motion 0,30"}));
    begin(200, 50, 60);
    move(200, 50, 60); // another slot in place: nothing
    move(200, 51, 60);
    EXPECT_EQ(events(), (Events{"touch 1 1 50,60", "touchmotion 1 51,60"}));
    end(200, 52, 61);
    end(100, 1, 2);
    EXPECT_EQ(events(), (Events{"touch 1 0 52,61", "touch 0 0 1,2", "button 0 0 1,2"}));

    // An end for a touch that holds no slot: an event in a free slot, no state change.
    tovPointerUpdate();
    tovPointerUpdate();
    end(300, 7, 8);
    EXPECT_EQ(events(), (Events{"touch 0 0 7,8"}));
    tovPointerUpdate();
    EXPECT_EQ(tovPointerGetTouchState(0), 0);
    begin(400, 1, 1); // and the slot is free again
    EXPECT_EQ(events(), (Events{"touch 0 1 1,1", "button 0 1 1,1"}));
}

TEST_F(Pointer, SlotsAreReusedAndAnEleventhTouchReleasesEverything) {
    listenToPointer();
    for (uint32_t i = 0; i < 3; ++i)
        begin(100 + i, 1, 1);
    end(101, 1, 1);
    begin(500, 2, 2); // slot 1 is the first free one
    Events e = events();
    EXPECT_EQ(e.back(), "touch 1 1 2,2");

    for (uint32_t i = 3; i < 10; ++i)
        begin(100 + i, 1, 1);
    tovPointerUpdate();
    events();
    begin(999, 3, 3);
    e = events();
    // Every touch ended, then the new one took slot 0.
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.back(), "button 0 1 3,3");
    int32_t ends = 0;
    for (const std::string &line : e)
        ends += line.rfind("touch ", 0) == 0 && line.find(" 0 0,0") != std::string::npos;
    EXPECT_EQ(ends, 10);
    tovPointerUpdate();
    EXPECT_EQ(tovPointerGetTouchState(0), 7); // released and pressed again within the frame
}

TEST_F(Pointer, NonZeroTouchIdsLeaveThePrimaryPointerAlone) {
    restart("PointNonZeroTouchIds = 1\n");
    listenToPointer();
    begin(100, 10, 20);
    move(100, 30, 40);
    end(100, 30, 40);
    EXPECT_EQ(events(), (Events{"touch 1 1 10,20", "touchmotion 1 30,40", "touch 1 0 30,40"}));
    tovPointerUpdate();
    EXPECT_EQ(tovPointerGetX(), 0);
    EXPECT_EQ(tovPointerGetTouchState(1), 6);
}

TEST_F(Pointer, CapClampsToTheDeviceSurface) {
    restart("PointCapTouchArea = 1\n");
    begin(100, 480, 900);
    EXPECT_EQ(tovPointerGetX(), 479);
    EXPECT_EQ(tovPointerGetY(), 319);
}

TEST_F(Pointer, MappingIntoTheTargetArea) {
    struct Case {
        int32_t appliedOrientation, rotation, scale;
        int32_t x, y, expectedX, expectedY;
    } cases[] = {
        {0, 0, 4096, 240, 160, 480, 320},
        {0, 0, 4096, 2, 2, 3, 3}, // every step truncates: 4 exactly
        {0, 0, 2048, 120, 80, 480, 320},
        {0, 1, 4096, 240, 80, 240, 320},  // a quarter turn of the target
        {1, 0, 4096, 100, 240, 300, 320}, // the surface turned: (W - y, x), then a quarter turn
        {0, 0, 0, 240, 160, 240, 160},    // no scale: the mapping stays off
    };
    for (const Case &c : cases) {
        restart("");
        tovtest::testGeometry().appliedOrientation = c.appliedOrientation;
        EXPECT_EQ(tovPointerSetInt(TOV_POINTER_MAP_ON, 0), 0);
        EXPECT_EQ(tovPointerSetInt(TOV_POINTER_MAP_ROTATION, c.rotation), 0);
        EXPECT_EQ(tovPointerSetInt(TOV_POINTER_MAP_ORIGIN_X, 0), 0);
        EXPECT_EQ(tovPointerSetInt(TOV_POINTER_MAP_ORIGIN_Y, 0), 0);
        EXPECT_EQ(tovPointerSetInt(TOV_POINTER_MAP_WIDTH, 960), 0);
        EXPECT_EQ(tovPointerSetInt(TOV_POINTER_MAP_HEIGHT, 640), 0);
        EXPECT_EQ(tovPointerSetInt(TOV_POINTER_MAP_SCALE_X, c.scale), 0);
        EXPECT_EQ(tovPointerSetInt(TOV_POINTER_MAP_SCALE_Y, c.scale), 0);
        EXPECT_EQ(tovPointerSetInt(TOV_POINTER_MAP_ON, 1), 0);
        begin(100, c.x, c.y);
        EXPECT_EQ(tovPointerGetX(), c.expectedX)
            << c.x << "," << c.y << " O" << c.appliedOrientation;
        EXPECT_EQ(tovPointerGetY(), c.expectedY)
            << c.x << "," << c.y << " O" << c.appliedOrientation;
    }
    tovtest::testGeometry().appliedOrientation = 0;
}

TEST_F(Pointer, TapsAndDragsBecomeKeysUntilTheGameUsesThePointer) {
    struct Gesture {
        const char *name;
        int32_t x, y;   // press
        int32_t mx, my; // move (same as press: none)
        Events keys;
    } gestures[] = {
        {"bottom-left tap", 5, 300, 5, 300, {"key 73 1", "key 210 1", "key 73 0", "key 210 0"}},
        {"bottom-right tap",
         470,
         300,
         470,
         300,
         {"key 72 1", "key 209 1", "key 72 0", "key 209 0"}},
        {"tap elsewhere", 200, 100, 200, 100, {"key 78 1", "key 208 1", "key 78 0", "key 208 0"}},
        {"drag right", 100, 100, 111, 100, {"key 11 1", "key 207 1", "key 11 0", "key 207 0"}},
        {"drag within the dead zone",
         100,
         100,
         110,
         90,
         {"key 78 1", "key 208 1", "key 78 0", "key 208 0"}},
        {"diagonal drag",
         100,
         100,
         89,
         111,
         {"key 9 1", "key 206 1", "key 12 1", "key 205 1", "key 9 0", "key 206 0", "key 12 0",
          "key 205 0"}},
    };
    listenToKeys(); // the Keyboard module's registrations outlive its restarts
    for (const Gesture &g : gestures) {
        restart("");
        begin(100, g.x, g.y);
        if (g.mx != g.x || g.my != g.y)
            move(100, g.mx, g.my);
        end(100, g.mx, g.my);
        EXPECT_EQ(events(), g.keys) << g.name;
    }

    // A drag holds its key until the finger comes back within the dead zone.
    restart("");
    begin(100, 100, 100);
    move(100, 111, 100);
    EXPECT_EQ(events(), (Events{"key 11 1", "key 207 1"}));
    move(100, 110, 100);
    EXPECT_EQ(events(), (Events{"key 11 0", "key 207 0"}));
    end(100, 110, 100); // dragged: no Ok
    EXPECT_EQ(events(), Events{});

    // Once the game has polled, updated or registered, taps are no keys.
    using Use = void (*)();
    const Use uses[] = {
        [] { tovPointerUpdate(); },
        [] { tovPointerGetX(); },
        [] { tovPointerGetState(0); },
        [] { tovPointerRegister(TOV_POINTER_EVENT_BUTTON, tovtest::onPointerButton, nullptr); },
    };
    for (Use use : uses) {
        restart("");
        use();
        begin(100, 5, 300);
        end(100, 5, 300);
        for (const std::string &line : events())
            EXPECT_NE(line.rfind("key", 0), 0u) << line;
    }
}

TEST_F(Pointer, ReleaseOfEverythingEndsTouchesAndButtons) {
    listenToPointer();
    begin(100, 10, 10);
    begin(200, 20, 20);
    tovPointerUpdate();
    events();
    ui_->run([] { tovPointerSetReleasedAll(); });
    // The primary pointer is let go as a button and then as the touch in slot 0.
    EXPECT_EQ(events(), (Events{"motion 0,0", "button 0 0 0,0", "touch 0 0 0,0", "button 0 0 0,0",
                                "touch 1 0 0,0"}));
    tovPointerUpdate();
    EXPECT_EQ(tovPointerGetState(0), 4);
    EXPECT_EQ(tovPointerGetTouchState(1), 4);
}

TEST_F(Pointer, PropertiesAndTheStoppedModule) {
    struct Property {
        int32_t id, get;
        tovResult set;
    } properties[] = {
        {0, 1, 1}, {1, 0, 1}, {2, 2, 1}, {3, 2, 1}, {4, 1, 1}, {5, -1, 0}, {12, -1, 0}, {13, -1, 1},
    };
    for (const Property &p : properties) {
        EXPECT_EQ(tovPointerGetInt(p.id), p.get) << p.id;
        EXPECT_EQ(tovPointerGetError(), p.get == -1 ? 1 : 0) << p.id;
        EXPECT_EQ(tovPointerSetInt(p.id, 0), p.set) << p.id;
        EXPECT_EQ(tovPointerGetError(), p.set == 1 ? 1 : 0) << p.id;
    }

    stop();
    EXPECT_EQ(tovPointerGetInt(0), 0);
    EXPECT_EQ(tovPointerGetInt(4), 1);
    EXPECT_EQ(tovPointerUpdate(), 1);
    EXPECT_EQ(tovPointerGetState(0), 0);
    EXPECT_EQ(tovPointerGetError(), 0);
    for (auto get : {tovPointerGetX, tovPointerGetY}) {
        EXPECT_EQ(get(), 0);
        EXPECT_EQ(tovPointerGetError(), 5);
    }
    EXPECT_EQ(tovPointerGetTouchY(3), 0);
    EXPECT_EQ(tovPointerGetError(), 5);
    begin(100, 1, 1); // the shell's entries do nothing
    start("");
    tovPointerUpdate();
    EXPECT_EQ(tovPointerGetTouchState(0), 0);
}

TEST(PointerTouchIds, FoldToThirtyTwoBitsAndNeverMeanNone) {
    EXPECT_EQ(tov::pointer::osTouchId(0x1234), 0x1234u);
    EXPECT_EQ(tov::pointer::osTouchId(0xFFFFFFFFu), 0xFFFFFFFEu);
    EXPECT_NE(tov::pointer::osTouchId(0x100000001ull), tov::pointer::osTouchId(1));
}

} // namespace
