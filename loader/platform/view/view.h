// The screen of the shell: the window's view controllers and views. The launch-image controller
// shows the launch image that matches the orientation until the first frame; the main view
// controller owns the interface orientation (free, or locked to portrait or landscape, with
// forced changes); the surface view turns touches into pointer input and passes layout changes
// on to the surface. Everything here runs on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/screen/screen.h"

namespace tov::view {

// Interface orientations and their mask bits.
enum : int32_t {
    kPortrait = 1,
    kPortraitUpsideDown = 2,
    kLandscapeRight = 3,
    kLandscapeLeft = 4,
};
inline constexpr uint32_t kAllOrientationsMask = 30;
inline constexpr uint32_t maskOf(int32_t orientation) {
    return orientation >= kPortrait && orientation <= kLandscapeLeft ? 1u << orientation : 0;
}

// The application manifest's keys, with their defaults when absent.
struct Manifest {
    char launchImageFile[128]; // "Default"
    bool disableLaunchImages;
    bool allowLaunchRotation;
    bool viewControllerBasedStatusBarAppearance;
    bool statusBarHidden;
    char statusBarStyle[64];
    // Orientation names ("UIInterfaceOrientationPortrait", ...); count -1: the key is absent,
    // which allows all four.
    char supportedOrientations[4][48];
    int32_t supportedCount;
    char supportedOrientationsPad[4][48];
    int32_t supportedPadCount;
    char backgroundModes[4][32];
    int32_t backgroundModeCount;
};
// The manifest in use (defaults until one is read).
const Manifest &manifest() noexcept;
// Sets the manifest; launch then keeps it instead of reading the file beside the loader.
void setManifest(const Manifest &manifest) noexcept;
bool manifestChosen() noexcept;
// Back to the defaults, to be read again at the next launch.
void resetManifest() noexcept;
Manifest defaultManifest() noexcept;
// Reads "Key = value" lines ('#' starts a comment; lists separated by commas; booleans YES, NO,
// true, false, 1, 0) over the defaults. Unknown keys are ignored.
Manifest parseManifest(const char *text) noexcept;
// Reads the file over the defaults; false (defaults kept) when it can't be read.
bool loadManifest(const char *path, Manifest *out) noexcept;

// Orientation lock (setting DispFixRot): 0 free, 1 portrait either way up, 2 landscape either
// side, 3 portrait, 4 landscape right.
struct LockRule {
    uint32_t allowed;
    int32_t preferred; // 0: none
};
LockRule lockRule(int32_t lock) noexcept;
int32_t orientationLock() noexcept;

// The status-bar orientation for an accelerometer rotation (0 → 1, 1 → 3, 2 → 2, 3 → 4), or 0
// for another value, which leaves it.
int32_t statusBarOrientationForRotation(int32_t rotation) noexcept;

// Base controller: the manifest's status bar and orientations.
int32_t preferredStatusBarStyle(int32_t osMajor, const char *style) noexcept;
uint32_t manifestOrientations(const Manifest &manifest, host::Idiom idiom) noexcept;

// What the platform's user interface holds outside the controllers: the interface (status bar)
// orientation, the device orientation, the status bar.
struct UiState {
    int32_t statusBarOrientation = kPortrait;
    int32_t deviceOrientation = 0; // 0 unknown
    int32_t statusBarStyle = 0;
    bool statusBarHidden = false;
};
UiState &ui() noexcept;
// The interface as a launch finds it: the state above at its defaults and no orientation lock.
void resetInterface() noexcept;

// The file name + extension in the loader's own directory, where the manifest and the launch
// images are; false when that directory cannot be read or the path does not fit in size.
bool fileBesideLoader(const char *name, const char *extension, char *out, size_t size) noexcept;

// Launch images: isThereImage answers whether an image of that name exists.
using ImageExists = bool (*)(const char *name);
void setImageExists(ImageExists exists) noexcept; // null: a PNG of that name beside the loader
bool isThereImage(const char *name) noexcept;
inline constexpr int32_t kMaxLaunchCandidates = 12;
inline constexpr size_t kLaunchNameSize = 160;
struct LaunchCandidates {
    char names[kMaxLaunchCandidates][kLaunchNameSize];
    int32_t count;
};
// The names tried for an orientation, in order. heightPoints: the main screen's height.
void launchCandidates(const char *baseName, int32_t orientation, host::Idiom idiom,
                      double heightPoints, LaunchCandidates *out) noexcept;

class LaunchImageViewController {
  public:
    LaunchImageViewController() noexcept; // initWithNibName:bundle:
    // The first candidate that exists, or null.
    const char *launchNameForOrientation(int32_t orientation) noexcept;
    void viewWillLayoutSubviews() noexcept;
    void viewWillAppear() noexcept;
    int32_t preferredInterfaceOrientationForPresentation() const noexcept;
    bool shouldAutorotateToInterfaceOrientation(int32_t orientation) noexcept;
    bool shouldAutorotate() noexcept;
    uint32_t supportedInterfaceOrientations() noexcept;

    const char *baseName() const noexcept { return baseName_; }
    // The image view: shown, and the image's name (empty without one).
    bool hasImageView() const noexcept { return lauchImageView_.present; }
    const char *imageName() const noexcept { return lauchImageView_.image; }

  private:
    struct ImageView {
        bool present;
        char image[kLaunchNameSize];
    };
    char baseName_[128];
    ImageView lauchImageView_{};
    int32_t initialOrientation_ = 0;
    char found_[kLaunchNameSize];
};

// A screen that an extension presents over the main view controller and that turns with the
// orientation lock (the game service's screens): it supports the lock's orientations, agrees to
// turn to each of them and to no other, and always lets the platform turn it.
class LockedScreenController {
  public:
    explicit LockedScreenController(int32_t lock) noexcept : lock_(lock) {}
    uint32_t supportedInterfaceOrientations() const noexcept;
    bool shouldAutorotateToInterfaceOrientation(int32_t orientation) const noexcept;
    bool shouldAutorotate() const noexcept { return true; }

  private:
    int32_t lock_;
};

class MainViewController {
  public:
    // How the platform turns the interface to an orientation when a forcing controller is
    // presented (no rotation callbacks reach this controller meanwhile).
    using Present = void (*)(int32_t orientation);
    MainViewController() noexcept = default; // initWithAppDelegate:
    void setPresent(Present present) noexcept { present_ = present; }

    void viewWillAppear() noexcept;
    void willRotateToInterfaceOrientation(int32_t orientation) noexcept;
    void didRotateFromInterfaceOrientation(int32_t from) noexcept;
    int32_t interfaceOrientation() const noexcept;
    uint32_t supportedInterfaceOrientations() const noexcept;
    int32_t preferredInterfaceOrientationForPresentation() const noexcept;
    void forceCurrentOrientation(int32_t orientation, uint32_t allowed) noexcept;
    void changeOrientationLock(int32_t lock) noexcept;
    void changeOrientationLockToFixed(int32_t lock) noexcept;
    void changeOrientationLockToFree() noexcept;

    bool usingFakeOrientation() const noexcept { return m_useFakeOrientation; }
    bool forcing() const noexcept { return m_forceRequestedOrientation; }

  private:
    uint8_t m_useFakeOrientation = 0;
    int32_t m_fakeOrientation = 0;
    uint8_t m_forceRequestedOrientation = 0;
    int32_t m_requestedOrientation = 0;
    uint32_t m_requestedAllowedOrientations = 0;
    Present present_ = nullptr;
};

// The top view: the root of the shell's views; touches that reach it are swallowed.
class TopView {};

// The surface view: its layer's frame and touches.
class MainView {
  public:
    void layoutSubviews() noexcept;
    struct Frame {
        double width, height;
    };
    Frame layerFrame() const noexcept { return layer_; }
    // A touch at (x, y) in points.
    void touchesBegan(uintptr_t touch, int32_t tapCount, double x, double y) noexcept;
    void touchesMoved(uintptr_t touch, double x, double y) noexcept;
    void touchesEnded(uintptr_t touch, double x, double y) noexcept;
    void touchesCancelled(uintptr_t touch, double x, double y) noexcept;

  private:
    Frame layer_{0, 0};
};

// The interface-oriented bounds of the main screen in points: width and height swapped in
// landscape.
struct Bounds {
    double width, height;
};
Bounds screenBounds() noexcept;
// The display scale factor (1.0 until the configuration sets it).
double displayScale() noexcept;
// A point in the surface view as pixel coordinates: scaled on a high-resolution display, then
// truncated.
void touchPosition(double x, double y, int32_t *outX, int32_t *outY) noexcept;

} // namespace tov::view

extern "C" {

// On the UI thread (waits when called from elsewhere): the rotation becomes the device's OS
// orientation and the status bar's, then the orientation-changed notice and the keyboard.
void tovSetOsOrientation(int32_t rotation) noexcept;
// Sends the lock to the main view controller on the UI thread and waits; 0.
int32_t tovSurfaceSetOrientationLock_platform(int32_t lock) noexcept;

} // extern "C"
