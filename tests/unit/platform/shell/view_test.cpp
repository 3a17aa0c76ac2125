// The views and view controllers: launch-image names, orientation rules, the manifest, the
// surface view's layout and touches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/shell.h"
#include "unit/core/thread/runtime_fixture.h"
#include "view/view.h"

namespace {

using tov::host::Idiom;
namespace view = tov::view;

// Runs launchCandidates into a LaunchCandidates buffer and copies its first count names into a
// vector, so a count of zero gives an empty vector.
std::vector<std::string> candidates(const char *base, int32_t orientation, Idiom idiom,
                                    double height) {
    view::LaunchCandidates out;
    view::launchCandidates(base, orientation, idiom, height, &out);
    return {&out.names[0], &out.names[out.count]};
}

// Each expected list starts with names for this orientation and height, then a more generic
// fallback, then the orientation with each height suffix from 736h down to 480h, and ends with the
// bare orientation name; a 480-point phone gets no height suffix in the leading pair, which
// becomes "Default-Portrait" and "Default".
TEST(LaunchImage, CandidatesFollowOrientationAndHeight) {
    struct Case {
        int32_t orientation;
        Idiom idiom;
        double height;
        std::vector<std::string> expected;
    } cases[] = {
        {view::kPortrait,
         Idiom::Phone,
         568,
         {"Default-Portrait-568h", "Default-568h", "Default-Portrait-736h", "Default-Portrait-667h",
          "Default-Portrait-568h", "Default-Portrait-480h", "Default-Portrait"}},
        {view::kPortrait,
         Idiom::Phone,
         480,
         {"Default-Portrait", "Default", "Default-Portrait-736h", "Default-Portrait-667h",
          "Default-Portrait-568h", "Default-Portrait-480h", "Default-Portrait"}},
        // "-Portrait" is also found inside "-PortraitUpSideDown".
        {view::kPortraitUpsideDown,
         Idiom::Phone,
         568,
         {"Default-PortraitUpSideDown-568h", "Default-Portrait-568h", "Default-568h",
          "DefaultUpSideDown-568h", "Default-PortraitUpSideDown-736h",
          "Default-PortraitUpSideDown-667h", "Default-PortraitUpSideDown-568h",
          "Default-PortraitUpSideDown-480h", "Default-PortraitUpSideDown"}},
        {view::kLandscapeLeft,
         Idiom::Phone,
         667,
         {"Default-LandscapeLeft-667h", "Default-Landscape-667h", "Default-LandscapeLeft-736h",
          "Default-LandscapeLeft-667h", "Default-LandscapeLeft-568h", "Default-LandscapeLeft-480h",
          "Default-LandscapeLeft"}},
        // A tablet never gets a height suffix.
        {view::kLandscapeRight,
         Idiom::Pad,
         1024,
         {"Default-LandscapeRight", "Default-Landscape", "Default-LandscapeRight-736h",
          "Default-LandscapeRight-667h", "Default-LandscapeRight-568h",
          "Default-LandscapeRight-480h", "Default-LandscapeRight"}},
    };
    // The landscape lists fall back to the generic "-Landscape" name but never to the base with
    // only a height, unlike the two portrait cases, which include "Default-568h".
    for (const Case &c : cases)
        EXPECT_EQ(candidates("Default", c.orientation, c.idiom, c.height), c.expected)
            << "orientation " << c.orientation << " height " << c.height;
}

// Images the fake existence check reports as present; tests assign it directly and it is read at
// lookup time, so changing it between calls changes the answer.
std::vector<std::string> g_images;
// Exact string match against g_images, installed as the view's existence check by the Views
// fixture.
bool imageExists(const char *name) {
    for (const std::string &image : g_images)
        if (image == name)
            return true;
    return false;
}

class Views : public ::testing::Test {
  protected:
    // Installs the fake existence check and empties the image list, so each test starts with no
    // launch images.
    void SetUp() override {
        tov::shell::reset();
        view::setImageExists(imageExists);
        g_images.clear();
    }
    void TearDown() override {
        // The existence check is removed so it does not outlive this fixture.
        view::setImageExists(nullptr);
        tov::shell::reset();
    }
};

// The headless screen is a 667-point-high phone.
TEST_F(Views, TheLaunchImageIsTheFirstCandidateThatExists) {
    // For a portrait 667-point phone the candidates run "Default-Portrait-667h", "Default-667h", …
    // and end in "Default-Portrait", so with both later images present the earlier "Default-667h"
    // wins; with no image at all the name is null.
    view::LaunchImageViewController controller;
    EXPECT_EQ(controller.launchNameForOrientation(view::kPortrait), nullptr);
    g_images = {"Default"}; // not a candidate on a tall phone
    EXPECT_EQ(controller.launchNameForOrientation(view::kPortrait), nullptr);
    g_images = {"Default-Portrait", "Default-667h"};
    EXPECT_STREQ(controller.launchNameForOrientation(view::kPortrait), "Default-667h");

    // Layout builds the image view from the name found for the orientation, so the image view is
    // checked only after this call.
    controller.viewWillLayoutSubviews();
    EXPECT_TRUE(controller.hasImageView());
    EXPECT_STREQ(controller.imageName(), "Default-667h");
}

TEST_F(Views, DisabledLaunchImagesMakeNoImageView) {
    view::Manifest manifest = view::defaultManifest();
    manifest.disableLaunchImages = true;
    view::setManifest(manifest);
    g_images = {"Default-667h"};
    view::LaunchImageViewController controller;
    controller.viewWillLayoutSubviews();
    EXPECT_FALSE(controller.hasImageView());
}

// Without allowLaunchRotation the launch controller keeps the status-bar orientation, portrait,
// even though only a landscape image exists, and allows just that one, mask 2.
TEST_F(Views, TheLaunchControllerTurnsOnlyToOrientationsWithAnImageWhenAllowed) {
    g_images = {"Default-Landscape-667h"};
    view::ui().statusBarOrientation = view::kPortrait;
    view::LaunchImageViewController controller;
    controller.viewWillAppear();
    EXPECT_EQ(controller.preferredInterfaceOrientationForPresentation(), view::kPortrait);
    EXPECT_EQ(controller.supportedInterfaceOrientations(), 2u);

    view::Manifest manifest = view::defaultManifest();
    manifest.allowLaunchRotation = true;
    view::setManifest(manifest);
    // With rotation allowed, portrait, the orientation it is in, joins both landscapes (8 and 16),
    // since "Default-Landscape-667h" is a candidate for landscape left and right alike;
    // upside-down has no image among its candidates and stays out.
    EXPECT_EQ(controller.supportedInterfaceOrientations(), 2u | 8u | 16u);
    // The manifest's own orientations still limit it.
    manifest.supportedCount = 1;
    std::snprintf(manifest.supportedOrientations[0], 48, "UIInterfaceOrientationLandscapeLeft");
    view::setManifest(manifest);
    // Narrowing the manifest to landscape left alone intersects with the image-based set, leaving
    // mask 16.
    EXPECT_EQ(controller.supportedInterfaceOrientations(), 16u);
}

// Reads the fixture manifest under the directory named by TOV_FIXTURES; its phone list gives both
// landscapes (8 and 16) and its tablet list both portraits (2 and 4).
TEST(Manifest, KeysListsAndBooleansAreRead) {
    std::string path = std::string(std::getenv("TOV_FIXTURES")) + "/shell/Info.manifest";
    view::Manifest m;
    ASSERT_TRUE(view::loadManifest(path.c_str(), &m));
    EXPECT_STREQ(m.launchImageFile, "Launch");
    EXPECT_TRUE(m.allowLaunchRotation);
    EXPECT_FALSE(m.disableLaunchImages);
    EXPECT_TRUE(m.statusBarHidden);
    EXPECT_STREQ(m.statusBarStyle, "UIStatusBarStyleBlackOpaque");
    EXPECT_EQ(view::manifestOrientations(m, Idiom::Phone), 16u | 8u);
    EXPECT_EQ(view::manifestOrientations(m, Idiom::Pad), 2u | 4u);
    ASSERT_EQ(m.backgroundModeCount, 2);
    EXPECT_STREQ(m.backgroundModes[1], "audio");

    // A failed load returns false and leaves the manifest at its defaults, with launch image base
    // "Default".
    EXPECT_FALSE(view::loadManifest("/nonexistent/Info.manifest", &m));
    EXPECT_STREQ(m.launchImageFile, "Default");
    // No orientation key: every orientation; an empty tablet list falls back to the phone's.
    EXPECT_EQ(view::manifestOrientations(m, Idiom::Phone), 30u);
    // parseManifest reads "key = value" lines; the empty "~ipad" value is an empty list, so the
    // tablet falls back to the phone's single portrait entry, mask 2.
    m = view::parseManifest("UISupportedInterfaceOrientations = UIInterfaceOrientationPortrait\n"
                            "UISupportedInterfaceOrientations~ipad =\n");
    EXPECT_EQ(view::manifestOrientations(m, Idiom::Pad), 2u);
}

// On major 7 every non-default style in the table maps to 1 and the default style to 0; on 6,
// light content and black opaque map to 2, black translucent to 1, and an empty style to 0.
TEST(StatusBar, StyleDependsOnTheSystemVersion) {
    struct Case {
        int32_t major;
        const char *style;
        int32_t expected;
    } cases[] = {
        {7, "UIStatusBarStyleLightContent", 1},     {7, "UIStatusBarStyleBlackTranslucent", 1},
        {7, "UIStatusBarStyleBlackOpaque", 1},      {9, "UIStatusBarStyleDefault", 0},
        {6, "UIStatusBarStyleLightContent", 2},     {6, "UIStatusBarStyleBlackOpaque", 2},
        {6, "UIStatusBarStyleBlackTranslucent", 1}, {6, "", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(view::preferredStatusBarStyle(c.major, c.style), c.expected)
            << c.major << " " << c.style;
}

// Lock 0 and the out-of-range 7 and -1 allow all four orientations with no preferred one (0); 1
// allows both portraits, 2 both landscapes, 3 portrait only and 4 landscape right only, preferring
// 1, 3, 1 and 3.
TEST(Orientation, LockRulesAndRotationMappings) {
    struct Lock {
        int32_t lock;
        uint32_t allowed;
        int32_t preferred;
    } locks[] = {{0, 30, 0}, {1, 6, 1}, {2, 24, 3}, {3, 2, 1}, {4, 8, 3}, {7, 30, 0}, {-1, 30, 0}};
    for (const Lock &l : locks) {
        EXPECT_EQ(view::lockRule(l.lock).allowed, l.allowed) << l.lock;
        EXPECT_EQ(view::lockRule(l.lock).preferred, l.preferred) << l.lock;
    }
    // Rotation index to status-bar orientation: rotation 1 gives 3, rotation 3 gives 4, and
    // rotation 4 gives 0, no orientation.
    const int32_t statusBar[] = {1, 3, 2, 4, 0};
    for (int32_t rotation = 0; rotation < 5; ++rotation)
        EXPECT_EQ(view::statusBarOrientationForRotation(rotation), statusBar[rotation]);
    // The accelerometer mapping runs the other way: orientation 3 gives rotation 1 and 4 gives 3,
    // matching the table above, while 0 and 5 both give rotation 0.
    const int32_t accelerometer[] = {0, 0, 2, 1, 3, 0};
    for (int32_t o = 0; o < 6; ++o)
        EXPECT_EQ(tov::shell::applyAccelerometerOrientation(o), accelerometer[o]) << o;
}

// For every lock listed, a locked screen uses the same mask as lockRule, agrees to autorotate, and
// accepts an orientation exactly when its bit is in the mask, so 0 and 5 are refused.
TEST(Orientation, ScreensOverTheMainControllerTurnWithTheLock) {
    // Masks of bit 1 << orientation; orientations 0 and 5 are none of the four.
    const struct {
        int32_t lock;
        uint32_t supported;
    } locks[] = {{0, 30}, {1, 6}, {2, 24}, {3, 2}, {4, 8}, {7, 30}, {-1, 30}};
    for (const auto &l : locks) {
        const view::LockedScreenController screen(l.lock);
        EXPECT_EQ(screen.supportedInterfaceOrientations(), l.supported) << l.lock;
        EXPECT_TRUE(screen.shouldAutorotate()) << l.lock;
        for (int32_t o = 0; o <= 5; ++o)
            EXPECT_EQ(screen.shouldAutorotateToInterfaceOrientation(o),
                      (l.supported & view::maskOf(o)) != 0)
                << l.lock << " " << o;
    }
}

// Orientations passed to the present callback, in call order.
std::vector<int32_t> g_presented;

class MainController : public Views {
  protected:
    void SetUp() override {
        Views::SetUp();
        g_presented.clear();
        // This callback stands for a platform that presents at once: it records the orientation
        // and moves the status bar to it, so later reads of the interface orientation see the new
        // value.
        controller_.setPresent([](int32_t o) {
            g_presented.push_back(o);
            view::ui().statusBarOrientation = o;
        });
    }
    view::MainViewController controller_;
};

// Lock 3 admits only portrait, so from landscape left the controller presents portrait once;
// because the status bar follows at once nothing is left forcing, and the rotation is 0, the index
// whose status-bar orientation is portrait.
TEST_F(MainController, AFixedLockForcesItsOrientationWhenTheInterfaceIsOutsideIt) {
    view::ui().statusBarOrientation = view::kLandscapeLeft;
    controller_.changeOrientationLock(3);
    EXPECT_EQ(g_presented, std::vector<int32_t>{view::kPortrait});
    EXPECT_EQ(view::orientationLock(), 3);
    EXPECT_EQ(controller_.supportedInterfaceOrientations(), 2u);
    EXPECT_FALSE(controller_.forcing());
    EXPECT_EQ(controller_.interfaceOrientation(), view::kPortrait);
    EXPECT_EQ(tov::shell::accelerometerRotation(), 0);

    // Already inside the lock: nothing is forced.
    controller_.changeOrientationLock(1);
    EXPECT_EQ(g_presented.size(), 1u);
    // A negative lock is stored and changes nothing else.
    controller_.changeOrientationLock(-1);
    EXPECT_EQ(view::orientationLock(), -1);
    EXPECT_EQ(g_presented.size(), 1u);
}

TEST_F(MainController, TheForcedOrientationIsAnsweredUntilTheNextRotation) {
    view::ui().statusBarOrientation = view::kPortrait;
    // Here the callback records without moving the status bar, so the controller has to keep
    // answering with the forced orientation itself.
    controller_.setPresent([](int32_t o) { g_presented.push_back(o); }); // the platform lags behind
    controller_.changeOrientationLock(4);
    EXPECT_EQ(g_presented, std::vector<int32_t>{view::kLandscapeRight});
    // Lock 4 admits only landscape right, presented once; until a rotation arrives the controller
    // reports it through a fake orientation, and the accelerometer rotation is 1, the index mapped
    // to landscape right.
    EXPECT_TRUE(controller_.usingFakeOrientation());
    EXPECT_EQ(controller_.interfaceOrientation(), view::kLandscapeRight);
    EXPECT_EQ(tov::shell::accelerometerRotation(), 1);
    // The rotation drops the fake orientation, so the answer reverts to the status bar, still
    // portrait because the callback never moved it.
    controller_.didRotateFromInterfaceOrientation(view::kPortrait);
    EXPECT_EQ(controller_.interfaceOrientation(), view::kPortrait);
}

TEST_F(MainController, AFreeLockFollowsTheDevice) {
    view::ui().statusBarOrientation = view::kPortrait;
    view::ui().deviceOrientation = view::kPortraitUpsideDown;
    // A free lock follows the device: with the device upside-down and the interface portrait it
    // presents upside-down and sets rotation 2, and nothing is faked because the callback moved
    // the status bar.
    controller_.changeOrientationLock(0);
    EXPECT_EQ(g_presented, std::vector<int32_t>{view::kPortraitUpsideDown});
    EXPECT_EQ(controller_.supportedInterfaceOrientations(), 30u);
    EXPECT_FALSE(controller_.usingFakeOrientation());
    EXPECT_EQ(tov::shell::accelerometerRotation(), 2);

    // An unknown device orientation changes nothing.
    view::ui().deviceOrientation = 0;
    controller_.changeOrientationLock(0);
    EXPECT_EQ(g_presented.size(), 1u);
}

// A free lock prefers a known device orientation and otherwise the interface's; a fixed lock keeps
// an interface inside it and otherwise prefers its own orientation, so lock 2 from portrait gives
// landscape right.
TEST_F(MainController, PreferredOrientationForPresentation) {
    struct Case {
        int32_t lock, device, interface, expected;
    } cases[] = {
        {0, view::kLandscapeLeft, view::kPortrait, view::kLandscapeLeft},
        {3, view::kLandscapeLeft, view::kPortrait, view::kPortrait},
        {0, 0, view::kPortraitUpsideDown, view::kPortraitUpsideDown},
        {2, view::kPortrait, view::kPortrait, view::kLandscapeRight},
        {4, 0, view::kPortrait, view::kLandscapeRight},
        {1, 0, view::kLandscapeLeft, view::kPortrait},
    };
    // Each case first clears the callback and the device orientation so setting the lock presents
    // nothing, and rotates so no fake orientation from the previous case remains; only then are
    // the case's interface and device set.
    for (const Case &c : cases) {
        controller_.setPresent(nullptr);
        view::ui().statusBarOrientation = c.interface;
        view::ui().deviceOrientation = 0;
        controller_.changeOrientationLock(c.lock);
        controller_.didRotateFromInterfaceOrientation(0);
        view::ui().statusBarOrientation = c.interface;
        view::ui().deviceOrientation = c.device;
        EXPECT_EQ(controller_.preferredInterfaceOrientationForPresentation(), c.expected)
            << "lock " << c.lock << " device " << c.device;
    }
}

// The surface view with the callbacks running, as on the UI thread of a running loader.
struct Touch {
    uintptr_t touch;
    // pressed holds the tap state passed to the pointer, or -1 for a position update from
    // pointerSetPos.
    int32_t pressed, x, y;
    bool operator==(const Touch &) const = default;
};
std::vector<Touch> g_touches;
std::vector<std::vector<int32_t>> g_sizes;
// Keyboard orientations, and the osOrientation seen by the orientation-changed callback, in call
// order.
std::vector<int32_t> g_keyboard, g_noticeRotations;

class SurfaceView : public tovtest::CoreRuntime {
  protected:
    // Replaces the pointer, surface-size and keyboard hooks with recorders and registers a
    // lifecycle orientation-changed callback that records the device global's osOrientation at the
    // moment it is notified.
    void SetUp() override {
        CoreRuntime::SetUp();
        tov::shell::reset();
        g_touches.clear();
        g_sizes.clear();
        g_keyboard.clear();
        g_noticeRotations.clear();
        auto &hooks = tov::shell::hooks();
        hooks.pointerSetTouchState = [](uintptr_t t, int32_t pressed, int32_t x, int32_t y) {
            g_touches.push_back({t, pressed, x, y});
        };
        hooks.pointerSetPos = [](int32_t x, int32_t y, uintptr_t t) {
            g_touches.push_back({t, -1, x, y});
        };
        hooks.surfaceSetSize = [](int32_t, int32_t w, int32_t h, int32_t) {
            g_sizes.push_back({w, h});
        };
        hooks.keyboardSetOrientation = [](int32_t r) { g_keyboard.push_back(r); };
        // The unary plus turns the captureless lambda into a plain function pointer, which is then
        // cast to void* for registration.
        tovCallbacksRegisterInternal(TOV_DEVICE_ID_LIFECYCLE, TOV_LIFECYCLE_CALLBACK_COUNT,
                                     TOV_LIFECYCLE_ORIENTATION_CHANGED,
                                     reinterpret_cast<void *>(+[](void *, void *) -> int32_t {
                                         g_noticeRotations.push_back(
                                             g_tovDeviceGlobals.osOrientation);
                                         return 0;
                                     }),
                                     nullptr, 0);
    }
    // Display scale and the high-resolution flag are globals that outlive the fixture, so they go
    // back to zero here.
    void TearDown() override {
        tov::shell::reset();
        g_tovDeviceGlobals.displayScale = 0.0;
        g_tovDeviceGlobals.highResolution = 0;
        CoreRuntime::TearDown();
    }
};

TEST_F(SurfaceView, TouchesAreScaledTruncatedAndHandedToThePointer) {
    g_tovDeviceGlobals.displayScale = 2.0;
    g_tovDeviceGlobals.highResolution = 1;
    view::MainView surface;
    surface.touchesBegan(11, 2, 10.5, 20.25);
    surface.touchesMoved(11, 10.74, 0.2);
    surface.touchesEnded(11, 1.0, 1.0);
    surface.touchesBegan(12, 0, 3.0, 4.0); // tap count 0: passed as released
    surface.touchesCancelled(12, 3.0, 4.0);
    // With scale 2 and high resolution on, points are doubled then truncated: (10.5, 20.25)
    // becomes (21, 40.5) then (21, 40), the move to (10.74, 0.2) gives (21, 0), and a cancel is
    // passed like an end, released at the scaled point.
    EXPECT_EQ(g_touches,
              (std::vector<Touch>{
                  {11, 2, 21, 40}, {11, -1, 21, 0}, {11, 0, 2, 2}, {12, 0, 6, 8}, {12, 0, 6, 8}}));
    // Without the high-resolution flag the points are passed as they are.
    g_touches.clear();
    g_tovDeviceGlobals.highResolution = 0;
    // (10.5, 20.25) is truncated unscaled to (10, 20), though the display scale is still 2.
    surface.touchesBegan(13, 1, 10.5, 20.25);
    EXPECT_EQ(g_touches, (std::vector<Touch>{{13, 1, 10, 20}}));
}

TEST_F(SurfaceView, LayoutSizesTheSurfaceAndReportsTheOrientation) {
    g_tovDeviceGlobals.displayScale = 1.5;
    view::MainView surface;
    view::ui().statusBarOrientation = view::kLandscapeLeft;
    // Nothing has been laid out yet, so no resize update is pending.
    EXPECT_FALSE(tov::shell::takePendingResizeUpdate());
    tovtest::UiThread ui;
    // Layout runs on a UI thread, as in a running loader, and that thread is stopped before the
    // results are checked.
    ui.run([&] { surface.layoutSubviews(); });
    ui.stop();
    // 667 x 375 points in landscape, at 1.5 pixels a point, truncated.
    EXPECT_EQ(g_sizes, (std::vector<std::vector<int32_t>>{{1000, 562}}));
    // The layer frame stays in points, 667 wide, while the surface size is in pixels.
    EXPECT_EQ(surface.layerFrame().width, 667.0);
    // Status-bar landscape left (4) is reported as rotation 3, the same value given to the
    // keyboard and seen by the orientation callback, and the status bar itself is left as it was.
    EXPECT_EQ(g_tovDeviceGlobals.osOrientation, 3);
    EXPECT_EQ(g_keyboard, std::vector<int32_t>{3});
    EXPECT_EQ(g_noticeRotations, std::vector<int32_t>{3});
    EXPECT_EQ(view::ui().statusBarOrientation, view::kLandscapeLeft);
    // The pending update is taken once: the first take returns true and clears it.
    EXPECT_TRUE(tov::shell::takePendingResizeUpdate());
    EXPECT_FALSE(tov::shell::takePendingResizeUpdate());
}

TEST_F(SurfaceView, SetOsOrientationFromTheLoaderThreadRunsOnTheUIThread) {
    tovtest::UiThread ui;
    std::thread::id ranOn;
    tov::shell::hooks().keyboardSetOrientation = [](int32_t r) { g_keyboard.push_back(r); };
    // The hook lambda captures nothing, so it reaches ranOn through this static pointer.
    static std::thread::id *s_ranOn;
    s_ranOn = &ranOn;
    tov::shell::hooks().keyboardSetOrientation = [](int32_t r) {
        g_keyboard.push_back(r);
        *s_ranOn = std::this_thread::get_id();
    };
    // Called from the test thread; the checks right after expect the hook to have run on the UI
    // thread by the time this returns.
    tovSetOsOrientation(2);
    EXPECT_EQ(ranOn, ui.id());
    // Rotation 2 maps to status-bar orientation 2, upside-down.
    EXPECT_EQ(view::ui().statusBarOrientation, view::kPortraitUpsideDown);
    // A rotation without a status-bar orientation leaves the status bar.
    tovSetOsOrientation(9);
    EXPECT_EQ(view::ui().statusBarOrientation, view::kPortraitUpsideDown);
    // The keyboard still receives both rotations, 2 and 9, in order.
    EXPECT_EQ(g_keyboard, (std::vector<int32_t>{2, 9}));
    ui.stop();
}

} // namespace

namespace {

// Remote-notification types passed to the registration hook, one entry per registration.
std::vector<uint32_t> g_pushRegistrations;

TEST_F(Views, TheMainControllerAppearsWithTheStatusBarAndRegistersForPushOnce) {
    // The setting reader answers only the TOV group's IOSRegisterForPushNotifications key, with 1,
    // and returns false for any other group or key.
    tov::device::setSettingReader([](const char *group, const char *key, int32_t *value) {
        if (std::string(group) != "TOV" || std::string(key) != "IOSRegisterForPushNotifications")
            return false;
        *value = 1;
        return true;
    });
    tov::shell::hooks().registerForRemoteNotifications = [](uint32_t types) {
        g_pushRegistrations.push_back(types);
    };
    view::Manifest manifest = view::defaultManifest();
    manifest.statusBarHidden = true;
    std::snprintf(manifest.statusBarStyle, sizeof manifest.statusBarStyle,
                  "UIStatusBarStyleLightContent");
    view::setManifest(manifest);
    g_tovIPhoneGlobals.osVersionMajor = 9;
    view::MainViewController controller;
    controller.viewWillAppear();
    controller.viewWillAppear();
    // Two appearances register only once, with types 7.
    EXPECT_EQ(g_pushRegistrations, std::vector<uint32_t>{7});
    // Hidden and style come from the manifest; light content on major 9 is style 1, as in the
    // status-bar table.
    EXPECT_TRUE(view::ui().statusBarHidden);
    EXPECT_EQ(view::ui().statusBarStyle, 1);

    // A controller-based status bar is left to the controllers.
    manifest.viewControllerBasedStatusBarAppearance = true;
    manifest.statusBarHidden = false;
    view::setManifest(manifest);
    controller.viewWillAppear();
    EXPECT_TRUE(view::ui().statusBarHidden);
    // The reader is removed so later tests see no push setting.
    tov::device::setSettingReader(nullptr);
}

} // namespace
