// The shell's view controllers and views: launch images, orientation rules and locks, the
// surface view's layout and touches.
#include "view/view.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>

#include "callbacks/callbacks.h"
#include "device/device.h"
#include "host/environment/environment.h"
#include "host/output/output.h"
#include "memory/memory.h"
#include "qa/qa.h"
#include "shell/shell.h"
#include "thread/run_on_os.h"

namespace tov::view {

namespace {

// Base name of launch images when the manifest names none: defaultManifest copies it in, and
// LaunchImageViewController falls back to it when launchImageFile is empty.
constexpr char kDefaultLaunchImage[] = "Default";
constexpr char kImageExtension[] = ".png";
// Device setting read by MainViewController::viewWillAppear; when true, the first appearance
// registers for remote notifications through the shell hook.
constexpr char kRegisterForPushKey[] = "IOSRegisterForPushNotifications";
constexpr uint32_t kPushTypes = 7; // badge, sound, alert

// Orientation names of the manifest and their mask bits.
struct OrientationName {
    const char *name;
    uint32_t mask;
};
// Only these four names count. maskOfNames ignores any other list entry, so an unknown name adds
// no bit. lockRule's masks are sums of these bits, e.g. 24 = 16 | 8 for both landscapes.
constexpr OrientationName kOrientationNames[] = {
    {"UIInterfaceOrientationPortrait", 2},
    {"UIInterfaceOrientationLandscapeLeft", 16},
    {"UIInterfaceOrientationPortraitUpsideDown", 4},
    {"UIInterfaceOrientationLandscapeRight", 8},
};

// The orientation suffixes of launch-image names.
constexpr char kSuffixPortrait[] = "-Portrait";
constexpr char kSuffixUpsideDown[] = "-PortraitUpSideDown";
constexpr char kSuffixLandscapeRight[] = "-LandscapeRight";
constexpr char kSuffixLandscapeLeft[] = "-LandscapeLeft";
constexpr char kSuffixLandscape[] = "-Landscape";
// Tried after the orientation variants. When the screen produced a height part, each entry
// replaces it; otherwise each is appended. The empty entry gives the name with no height part.
constexpr const char *kHeightSuffixes[] = {"-736h", "-667h", "-568h", "-480h", ""};

// The manifest that launch images, status bar and orientation rules read. It holds the defaults
// until setManifest replaces it, and resetManifest restores them.
Manifest g_manifest = defaultManifest();
bool g_manifestChosen = false;
UiState g_ui;
// Optional test for an image name; while it is unset, isThereImage falls back to a readable PNG
// beside the loader.
std::atomic<ImageExists> g_imageExists{nullptr};
// The orientation lock: 0 is free, 1 to 4 are fixed as lockRule maps them, and any other value
// acts as free. changeOrientationLock stores it before acting, so supportedInterfaceOrientations
// already sees the new lock.
std::atomic<int32_t> g_lock{0};

bool same(const char *a, const char *b) {
    return QaStrcmp(a, b) == 0;
}

bool pngBesideLoader(const char *name) {
    // Empty names and any name with a slash are refused, so only a file directly in the loader's
    // directory can match.
    if (!name || !*name || QaStrchr(name, '/'))
        return false; // names only, never paths
    char path[PATH_MAX];
    // access with R_OK makes an existing but unreadable file count as absent.
    return fileBesideLoader(name, kImageExtension, path, sizeof path) && access(path, R_OK) == 0;
}

// The image view's picture in the window: the PNG of that name beside the loader, or an empty
// view without one.
void paintLaunchImage(const char *name) {
    char path[PATH_MAX];
    // The same name rules as pngBesideLoader, but without the readability check; a null path
    // leaves the image view empty.
    bool found = name && *name && !QaStrchr(name, '/') &&
                 fileBesideLoader(name, kImageExtension, path, sizeof path);
    host::output::showLaunchImage(found ? path : nullptr);
}

// out = text with the first occurrence of part replaced by with; false when part is absent or
// the result does not fit.
bool replaceFirst(const char *text, const char *part, const char *with, char *out, size_t size) {
    const char *at = QaStrstr(text, part);
    if (!at)
        return false;
    // %.*s copies the text before the match, then the replacement, then the text after the part.
    // Example: "Default-LandscapeLeft-568h" with "-LandscapeLeft" replaced by "-Landscape" gives
    // "Default-Landscape-568h".
    int written = QaSnprintf(out, size, "%.*s%s%s", static_cast<int>(at - text), text, with,
                             at + QaStrlen(part));
    // QaSnprintf returns the length it would have written, so a value of size or more means the
    // result was cut, and that counts as failure.
    return written >= 0 && static_cast<size_t>(written) < size;
}

void add(LaunchCandidates *out, const char *name) {
    // Names past kMaxLaunchCandidates are dropped silently. The last names added, the most generic
    // fallbacks, are the first lost.
    if (out->count < kMaxLaunchCandidates)
        tov::qa::strlcpy(out->names[out->count++], name, kLaunchNameSize);
}

// Manifest text helpers.
const char *skipBlanks(const char *s) {
    // Blanks are space and tab only.
    while (*s == ' ' || *s == '\t')
        ++s;
    return s;
}

// Copies [begin, end) without surrounding blanks.
void copyTrimmed(const char *begin, const char *end, char *out, size_t size) {
    begin = skipBlanks(begin);
    // Trailing '\r' is also trimmed, so lines ending in CRLF parse like LF lines.
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
        --end;
    size_t n = static_cast<size_t>(end - begin);
    // The copy is cut to size - 1 characters, so size must be at least 1.
    if (n >= size)
        n = size - 1;
    QaMemcpy(out, begin, n);
    out[n] = '\0';
}

bool parseBool(const char *value) {
    // YES or true in any letter case, or exactly "1"; anything else, including an empty value, is
    // false.
    return !QaStrcmpi(value, "YES") || !QaStrcmpi(value, "true") || same(value, "1");
}

// Splits a comma list into at most N trimmed items of at most M - 1 characters each. Empty items
// take no slot: "a,,b" gives 2 items. Items past N are dropped.
template <size_t N, size_t M> int32_t parseList(const char *value, char (&items)[N][M]) {
    int32_t count = 0;
    const char *s = value;
    while (*s && count < static_cast<int32_t>(N)) {
        const char *comma = QaStrchr(s, ',');
        const char *end = comma ? comma : s + QaStrlen(s);
        copyTrimmed(s, end, items[count], M);
        if (items[count][0])
            ++count;
        if (!comma)
            break;
        s = comma + 1;
    }
    return count;
}

// Unknown keys are ignored, and a repeated key keeps its last value. An empty orientations value
// sets its count to 0, which manifestOrientations reads as no orientation at all, not every
// orientation.
void applyEntry(Manifest &m, const char *key, const char *value) {
    if (same(key, "UILaunchImageFile"))
        tov::qa::strlcpy(m.launchImageFile, value, sizeof m.launchImageFile);
    else if (same(key, "QuincefigDisableLaunchImages"))
        m.disableLaunchImages = parseBool(value);
    else if (same(key, "QuincefigAllowLaunchRotation"))
        m.allowLaunchRotation = parseBool(value);
    else if (same(key, "UIViewControllerBasedStatusBarAppearance"))
        m.viewControllerBasedStatusBarAppearance = parseBool(value);
    else if (same(key, "UIStatusBarHidden"))
        m.statusBarHidden = parseBool(value);
    else if (same(key, "UIStatusBarStyle"))
        tov::qa::strlcpy(m.statusBarStyle, value, sizeof m.statusBarStyle);
    else if (same(key, "UISupportedInterfaceOrientations"))
        m.supportedCount = parseList(value, m.supportedOrientations);
    else if (same(key, "UISupportedInterfaceOrientations~ipad"))
        m.supportedPadCount = parseList(value, m.supportedOrientationsPad);
    else if (same(key, "UIBackgroundModes"))
        m.backgroundModeCount = parseList(value, m.backgroundModes);
}

// Each name row is 48 characters wide, which must match the Manifest list arrays. A repeated name
// sets the same bit again.
uint32_t maskOfNames(const char (*names)[48], int32_t count) {
    uint32_t mask = 0;
    for (int32_t i = 0; i < count; ++i)
        for (const OrientationName &known : kOrientationNames)
            if (same(names[i], known.name))
                mask |= known.mask;
    return mask;
}

shell::Hooks &hooks() {
    return shell::hooks();
}

} // namespace

// ---- Manifest.

Manifest defaultManifest() noexcept {
    Manifest m{};
    tov::qa::strlcpy(m.launchImageFile, kDefaultLaunchImage, sizeof m.launchImageFile);
    // -1 means no list was given, which manifestOrientations reads as every orientation; 0 is an
    // explicit empty list.
    m.supportedCount = -1;
    m.supportedPadCount = -1;
    return m;
}

const Manifest &manifest() noexcept {
    return g_manifest;
}

void setManifest(const Manifest &manifest) noexcept {
    g_manifest = manifest;
    // Marks the manifest as chosen; only resetManifest clears the mark.
    g_manifestChosen = true;
}

bool manifestChosen() noexcept {
    return g_manifestChosen;
}

void resetManifest() noexcept {
    g_manifest = defaultManifest();
    g_manifestChosen = false;
}

// Lines are "key = value". The text splits at the first '=', so a value may contain '='. Lines
// without '=' or with an empty key are skipped. Null text gives the defaults.
Manifest parseManifest(const char *text) noexcept {
    Manifest m = defaultManifest();
    const char *line = text ? text : "";
    while (*line) {
        const char *end = QaStrchr(line, '\n');
        if (!end)
            end = line + QaStrlen(line);
        char buffer[512];
        // Lines are cut to 511 characters before parsing. Keys are then cut to 95 characters and
        // values to 399.
        copyTrimmed(line, end, buffer, sizeof buffer);
        // '#' starts a comment anywhere in the line, including inside a value.
        if (char *hash = QaStrchr(buffer, '#'))
            *hash = '\0';
        if (char *equals = QaStrchr(buffer, '=')) {
            char key[96], value[400];
            copyTrimmed(buffer, equals, key, sizeof key);
            copyTrimmed(equals + 1, equals + 1 + QaStrlen(equals + 1), value, sizeof value);
            if (key[0])
                applyEntry(m, key, value);
        }
        // A last line without a newline ends the loop on its terminator.
        line = *end ? end + 1 : end;
    }
    return m;
}

bool loadManifest(const char *path, Manifest *out) noexcept {
    *out = defaultManifest();
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    // A longer file is silently cut at this many bytes, and its last partial line parses as it
    // stands.
    static constexpr size_t kMaxManifest = 16384;
    char *text = static_cast<char *>(tovMallocOS(kMaxManifest + 1, 0));
    bool ok = text != nullptr;
    if (ok) {
        size_t got = std::fread(text, 1, kMaxManifest, file);
        ok = !std::ferror(file);
        // The text is always terminated after the bytes read; an embedded NUL ends parsing early.
        text[got] = '\0';
        if (ok)
            *out = parseManifest(text);
        tovFreeOS(text);
    }
    std::fclose(file);
    return ok;
}

// ---- Orientation rules.

LockRule lockRule(int32_t lock) noexcept {
    // From the table's bits: lock 1 allows 6 = portrait (2) + upside down (4); lock 2 allows 24 =
    // both landscapes; lock 3 allows portrait only; lock 4 allows landscape right only (8). Any
    // other value allows every orientation.
    switch (lock) {
    case 1:
        return {6, kPortrait};
    case 2:
        return {24, kLandscapeRight};
    case 3:
        return {2, kPortrait};
    case 4:
        return {8, kLandscapeRight};
    default:
        return {kAllOrientationsMask, 0};
    }
}

int32_t orientationLock() noexcept {
    return g_lock.load();
}

uint32_t LockedScreenController::supportedInterfaceOrientations() const noexcept {
    // Uses this controller's own lock_, not the global lock.
    return lockRule(lock_).allowed;
}

// Every orientation the mask names, so that the two answers never disagree (a fixed landscape
// lock names landscape right only).
bool LockedScreenController::shouldAutorotateToInterfaceOrientation(
    int32_t orientation) const noexcept {
    return (supportedInterfaceOrientations() & maskOf(orientation)) != 0;
}

// Rotations 0 to 3 map to orientations; any other rotation gives 0, which setOsOrientationReal
// reads as leaving statusBarOrientation unchanged.
int32_t statusBarOrientationForRotation(int32_t rotation) noexcept {
    switch (rotation) {
    case 0:
        return kPortrait;
    case 1:
        return kLandscapeRight;
    case 2:
        return kPortraitUpsideDown;
    case 3:
        return kLandscapeLeft;
    default:
        return 0;
    }
}

// From OS 7 on, any of the three named styles gives 1 and anything else 0. Before 7, light content
// or black opaque gives 2, black translucent 1, and others 0.
int32_t preferredStatusBarStyle(int32_t osMajor, const char *style) noexcept {
    if (!style)
        style = "";
    bool light = same(style, "UIStatusBarStyleLightContent");
    bool translucent = same(style, "UIStatusBarStyleBlackTranslucent");
    bool opaque = same(style, "UIStatusBarStyleBlackOpaque");
    if (osMajor >= 7)
        return light || translucent || opaque ? 1 : 0;
    if (light || opaque)
        return 2;
    return translucent ? 1 : 0;
}

uint32_t manifestOrientations(const Manifest &m, host::Idiom idiom) noexcept {
    // The pad list is used only when it names at least one entry. An empty or missing pad list
    // falls through to the general list.
    if (idiom == host::Idiom::Pad && m.supportedPadCount > 0)
        return maskOfNames(m.supportedOrientationsPad, m.supportedPadCount);
    if (m.supportedCount < 0)
        return kAllOrientationsMask;
    return maskOfNames(m.supportedOrientations, m.supportedCount);
}

UiState &ui() noexcept {
    return g_ui;
}

void resetInterface() noexcept {
    g_ui = UiState{};
    g_lock.store(0);
}

// ---- Launch images.

bool fileBesideLoader(const char *name, const char *extension, char *out, size_t size) noexcept {
    char directory[PATH_MAX];
    if (!host::environment::executableDirectory(directory, sizeof directory))
        return false;
    // The root directory ends in its slash already.
    const char *separator = directory[1] ? "/" : "";
    const int written = QaSnprintf(out, size, "%s%s%s%s", directory, separator, name, extension);
    return written > 0 && static_cast<size_t>(written) < size;
}

void setImageExists(ImageExists exists) noexcept {
    g_imageExists.store(exists);
}

bool isThereImage(const char *name) noexcept {
    ImageExists exists = g_imageExists.load();
    return exists ? exists(name) : pngBesideLoader(name);
}

// Example: "Default", portrait, phone, height 568 gives Default-Portrait-568h, Default-568h, then
// Default-Portrait with -736h, -667h, -568h (a repeat), -480h and nothing. Repeats are not
// removed.
void launchCandidates(const char *baseName, int32_t orientation, host::Idiom idiom,
                      double heightPoints, LaunchCandidates *out) noexcept {
    out->count = 0;
    const char *suffix = orientation == kPortraitUpsideDown ? kSuffixUpsideDown
                         : orientation == kLandscapeRight   ? kSuffixLandscapeRight
                         : orientation == kLandscapeLeft    ? kSuffixLandscapeLeft
                                                            : kSuffixPortrait;
    char height[16] = "";
    // No idiom counts as a phone.
    bool phone = idiom == host::Idiom::Phone || idiom == host::Idiom::None;
    // Strictly above 480, so 480-point screens and pads get no height part. The cast truncates, so
    // 667.5 gives "-667h".
    if (phone && heightPoints > 480.0)
        QaSnprintf(height, sizeof height, "-%ih", static_cast<int>(heightPoints));
    char name[kLaunchNameSize];
    QaSnprintf(name, sizeof name, "%s%s%s", baseName, suffix, height);
    add(out, name);

    char changed[kLaunchNameSize];
    if (replaceFirst(name, kSuffixLandscapeLeft, kSuffixLandscape, changed, sizeof changed))
        add(out, changed);
    if (replaceFirst(name, kSuffixLandscapeRight, kSuffixLandscape, changed, sizeof changed))
        add(out, changed);
    // Upside down falls back to the portrait name, then to the name with no orientation part.
    if (replaceFirst(name, kSuffixUpsideDown, kSuffixPortrait, changed, sizeof changed)) {
        add(out, changed);
        if (replaceFirst(name, kSuffixUpsideDown, "", changed, sizeof changed))
            add(out, changed);
    }
    if (replaceFirst(name, kSuffixPortrait, "", changed, sizeof changed))
        add(out, changed);
    for (const char *size : kHeightSuffixes) {
        if (height[0])
            replaceFirst(name, height, size, changed, sizeof changed);
        else
            QaSnprintf(changed, sizeof changed, "%s%s", name, size);
        add(out, changed);
    }
}

LaunchImageViewController::LaunchImageViewController() noexcept {
    const char *base =
        g_manifest.launchImageFile[0] ? g_manifest.launchImageFile : kDefaultLaunchImage;
    tov::qa::strlcpy(baseName_, base, sizeof baseName_);
    found_[0] = '\0';
}

// The first candidate that exists wins. It is copied into found_, so the returned pointer is valid
// only until the next lookup on this controller. Returns null when no candidate exists.
const char *LaunchImageViewController::launchNameForOrientation(int32_t orientation) noexcept {
    const host::ScreenInfo screen = host::mainScreen();
    LaunchCandidates candidates;
    // The height comes from screenBounds, which follows the current status-bar orientation rather
    // than the orientation asked for.
    launchCandidates(baseName_, orientation, screen.idiom, screenBounds().height, &candidates);
    for (int32_t i = 0; i < candidates.count; ++i) {
        if (isThereImage(candidates.names[i])) {
            tov::qa::strlcpy(found_, candidates.names[i], sizeof found_);
            return found_;
        }
    }
    return nullptr;
}

void LaunchImageViewController::viewWillLayoutSubviews() noexcept {
    if (g_manifest.disableLaunchImages)
        return;
    const char *name = launchNameForOrientation(g_ui.statusBarOrientation);
    // Marked present even when no image was found; the image name is then empty and the view is
    // painted empty.
    lauchImageView_.present = true;
    tov::qa::strlcpy(lauchImageView_.image, name ? name : "", sizeof lauchImageView_.image);
    paintLaunchImage(name);
}

void LaunchImageViewController::viewWillAppear() noexcept {
    initialOrientation_ = g_ui.statusBarOrientation;
}

int32_t LaunchImageViewController::preferredInterfaceOrientationForPresentation() const noexcept {
    return initialOrientation_;
}

bool LaunchImageViewController::shouldAutorotateToInterfaceOrientation(
    int32_t orientation) noexcept {
    if (orientation == initialOrientation_)
        return true;
    // Other orientations need both the manifest's permission and a launch image for them. The
    // lookup overwrites found_.
    return g_manifest.allowLaunchRotation && launchNameForOrientation(orientation) != nullptr;
}

bool LaunchImageViewController::shouldAutorotate() noexcept {
    return shouldAutorotateToInterfaceOrientation(g_ui.statusBarOrientation);
}

uint32_t LaunchImageViewController::supportedInterfaceOrientations() noexcept {
    uint32_t mask = 0;
    // Tries each orientation value from kPortrait to kLandscapeLeft. Intersecting with the
    // manifest can leave 0.
    for (int32_t o = kPortrait; o <= kLandscapeLeft; ++o)
        if (shouldAutorotateToInterfaceOrientation(o))
            mask |= maskOf(o);
    return mask & manifestOrientations(g_manifest, host::mainScreen().idiom);
}

// ---- Main view controller.

void MainViewController::viewWillAppear() noexcept {
    // Once per process, when the game asks for remote notifications.
    static bool registered = false;
    if (!registered && tov::device::settingBool(kRegisterForPushKey, false)) {
        // Set before calling the hook, so a missing hook still counts as registered.
        registered = true;
        if (auto registerTypes = hooks().registerForRemoteNotifications)
            registerTypes(kPushTypes);
    }
    // The status bar of the base controller (no status bar is drawn here; its state is kept).
    if (shell::osVersionMajor() >= 7 && g_manifest.viewControllerBasedStatusBarAppearance)
        return;
    // Reached only before OS 7, or when the manifest does not leave status-bar appearance to each
    // view controller.
    g_ui.statusBarStyle =
        preferredStatusBarStyle(shell::osVersionMajor(), g_manifest.statusBarStyle);
    g_ui.statusBarHidden = g_manifest.statusBarHidden;
}

void MainViewController::willRotateToInterfaceOrientation(int32_t orientation) noexcept {
    shell::applyAccelerometerOrientation(orientation);
}

void MainViewController::didRotateFromInterfaceOrientation(int32_t) noexcept {
    // The rotation has finished, so interfaceOrientation follows the status bar again.
    m_useFakeOrientation = 0;
}

int32_t MainViewController::interfaceOrientation() const noexcept {
    return m_useFakeOrientation ? m_fakeOrientation : g_ui.statusBarOrientation;
}

uint32_t MainViewController::supportedInterfaceOrientations() const noexcept {
    // During a forced change, the requested mask wins over the lock.
    if (m_forceRequestedOrientation)
        return m_requestedAllowedOrientations;
    return lockRule(g_lock.load()).allowed;
}

int32_t MainViewController::preferredInterfaceOrientationForPresentation() const noexcept {
    if (m_forceRequestedOrientation)
        return m_requestedOrientation;
    // Order of choice: the device orientation when it is valid and allowed, then the current
    // orientation when free, else the lock's preferred one. Example: lock 3 with the device in
    // landscape right gives kPortrait.
    int32_t device = g_ui.deviceOrientation;
    if (device >= kPortrait && device <= kLandscapeLeft &&
        (supportedInterfaceOrientations() & maskOf(device)))
        return device;
    int32_t lock = g_lock.load();
    if (lock == 0)
        return interfaceOrientation();
    return lock == 2 || lock == 4 ? kLandscapeRight : kPortrait;
}

void MainViewController::forceCurrentOrientation(int32_t orientation, uint32_t allowed) noexcept {
    // Both values must be set before present_ runs, since the presentation asks
    // supportedInterfaceOrientations and the preferred orientation.
    m_requestedOrientation = orientation;
    m_requestedAllowedOrientations = allowed;
    m_forceRequestedOrientation = 1;
    // The forced orientation supersedes an earlier one while the interface turns.
    m_useFakeOrientation = 0;
    // The forcing controller's presentation turns the interface; its completion follows.
    if (present_)
        present_(orientation);
    shell::applyAccelerometerOrientation(orientation);
    // Until didRotateFromInterfaceOrientation clears it, interfaceOrientation reports the forced
    // orientation. Clearing the force flag last keeps the requested mask in effect for the whole
    // turn.
    m_useFakeOrientation = 1;
    m_fakeOrientation = orientation;
    m_forceRequestedOrientation = 0;
}

void MainViewController::changeOrientationLock(int32_t lock) noexcept {
    g_lock.store(lock);
    // Values outside 0 to 4 are stored but trigger nothing.
    if (lock >= 1 && lock <= 4)
        changeOrientationLockToFixed(lock);
    else if (lock == 0)
        changeOrientationLockToFree();
}

void MainViewController::changeOrientationLockToFixed(int32_t lock) noexcept {
    LockRule rule = lockRule(lock);
    // Forces only when the current orientation is not allowed. Example: lock 2 while in portrait
    // forces landscape right with mask 24.
    if (!(rule.allowed & maskOf(interfaceOrientation())))
        forceCurrentOrientation(rule.preferred, rule.allowed);
}

void MainViewController::changeOrientationLockToFree() noexcept {
    int32_t device = g_ui.deviceOrientation;
    // Device orientations outside the four interface ones change nothing.
    if (device < kPortrait || device > kLandscapeLeft)
        return;
    if (device != interfaceOrientation())
        forceCurrentOrientation(device, 1u << device);
    m_useFakeOrientation = 0;
}

// ---- Surface view.

Bounds screenBounds() noexcept {
    const host::ScreenInfo screen = host::mainScreen();
    double shorter =
        screen.widthPoints < screen.heightPoints ? screen.widthPoints : screen.heightPoints;
    double longer =
        screen.widthPoints < screen.heightPoints ? screen.heightPoints : screen.widthPoints;
    int32_t o = g_ui.statusBarOrientation;
    // Landscape swaps the sides: a 320 x 568 point screen gives 568 wide by 320 high.
    if (o == kLandscapeLeft || o == kLandscapeRight)
        return {longer, shorter};
    return {shorter, longer};
}

double displayScale() noexcept {
    double scale = g_tovDeviceGlobals.displayScale.load();
    // A zero or negative stored scale counts as 1.
    return scale > 0.0 ? scale : 1.0;
}

void touchPosition(double x, double y, int32_t *outX, int32_t *outY) noexcept {
    // Points are scaled only in high resolution; the cast truncates, so 100.7 at scale 2 gives
    // 201.
    if (g_tovDeviceGlobals.highResolution.load()) {
        double scale = displayScale();
        x *= scale;
        y *= scale;
    }
    *outX = static_cast<int32_t>(x);
    *outY = static_cast<int32_t>(y);
}

void MainView::layoutSubviews() noexcept {
    Bounds r = screenBounds();
    double scale = displayScale();
    // The surface gets the bounds in pixels: 375 x 667 points at scale 2 gives 750 x 1334.
    if (auto setSize = hooks().surfaceSetSize)
        setSize(0, static_cast<int32_t>(r.width * scale), static_cast<int32_t>(scale * r.height),
                0);
    layer_ = {r.width, r.height};
    tovSetOsOrientation(shell::setAccelerometerToInterfaceOrientation());
    shell::setPendingResizeUpdate();
    // The splash is redrawn after each layout until every splash has been shown.
    if (!shell::allSplashesShown())
        if (auto redraw = hooks().splashRedraw)
            redraw();
}

void MainView::touchesBegan(uintptr_t touch, int32_t tapCount, double x, double y) noexcept {
    int32_t px, py;
    touchPosition(x, y, &px, &py);
    if (auto set = hooks().pointerSetTouchState)
        set(touch, tapCount, px, py);
}

void MainView::touchesMoved(uintptr_t touch, double x, double y) noexcept {
    int32_t px, py;
    touchPosition(x, y, &px, &py);
    if (auto set = hooks().pointerSetPos)
        set(px, py, touch);
}

void MainView::touchesEnded(uintptr_t touch, double x, double y) noexcept {
    int32_t px, py;
    touchPosition(x, y, &px, &py);
    // A tap count of 0 marks the touch as released.
    if (auto set = hooks().pointerSetTouchState)
        set(touch, 0, px, py);
}

void MainView::touchesCancelled(uintptr_t touch, double x, double y) noexcept {
    // A cancelled touch is released like an ended one, so no touch stays held.
    touchesEnded(touch, x, y);
}

} // namespace tov::view

namespace {

// Runs on the OS thread. osOrientation always takes the rotation, but the status-bar orientation
// changes only for rotations 0 to 3. Listeners and the keyboard are told afterwards.
tovWord setOsOrientationReal(tovWord rotationWord) {
    auto rotation = static_cast<int32_t>(rotationWord);
    g_tovDeviceGlobals.osOrientation = rotation;
    if (int32_t o = tov::view::statusBarOrientationForRotation(rotation))
        tov::view::ui().statusBarOrientation = o;
    tovEvent notice(TOV_DEVICE_ID_LIFECYCLE, TOV_LIFECYCLE_ORIENTATION_CHANGED);
    tovCallbacksNotifyEvent(&notice, nullptr);
    if (auto keyboard = tov::shell::hooks().keyboardSetOrientation)
        keyboard(rotation);
    return 0;
}

tovWord changeLockReal(tovWord lockWord) {
    // Without a main view controller the lock request is dropped; the lock global stays as it was.
    if (tov::view::MainViewController *controller = tov::shell::mainViewController())
        controller->changeOrientationLock(static_cast<int32_t>(lockWord));
    return 0;
}

} // namespace

extern "C" void tovSetOsOrientation(int32_t rotation) noexcept {
    const tovWord argument = static_cast<tovWord>(rotation);
    // The rotation is passed as the call's single word argument.
    tovThreadRunOnOSVA(reinterpret_cast<void *>(setOsOrientationReal), 0, 1, &argument);
}

extern "C" int32_t tovSurfaceSetOrientationLock_platform(int32_t lock) noexcept {
    const tovWord argument = static_cast<tovWord>(lock);
    // Returns 0 whether or not a controller took the change.
    tovThreadRunOnOSVA(reinterpret_cast<void *>(changeLockReal), 0, 1, &argument);
    return 0;
}
