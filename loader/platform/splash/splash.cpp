// Splash screens: the queue of screens, the application splash's file choice, scale and
// alignment, and the wait at the end of loading. Everything runs on the loader thread; the view's
// redraw request from the UI thread only raises a flag that the loader thread acts on.
#include "splash/splash.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "config/config.h"
#include "debug/debug_module.h"
#include "device/device.h"
#include "exec/exec.h"
#include "file/file.h"
#include "memory/memory.h"
#include "qa/qa.h"
#include "shell/shell.h"
#include "surface/surface.h"
#include "tov/tov_keyboard.h"
#include "tov/tov_timer.h"
#include "video/video.h"

namespace {

// Each message goes through message(), so it reaches whatever sink is current.
const char kMessageMismatch[] = "Mismatch in specified splash screen triple (file, width, height) "
                                "= (%s, %s, %s).  Check your icf settings.";
const char kMessageNotFound[] =
    "Splashscreen not found: %s.  Is this file included in your assets?";
const char kMessageCoexist[] = "SplashScreenWidth should co-exist with SplashScreenHeight.";
const char kMessageWrongScale[] =
    "Wrong value: SplashScreenScale=\"%s\". Defaulting to scale \"%s\"";
const char kMessageWrongAlignment[] = "Wrong value: %s=\"%s\". Defaulting to aligment \"%s\"";

const char kKeyFile[] = "SplashScreenFile";
const char kKeyWidth[] = "SplashScreenWidth";
const char kKeyHeight[] = "SplashScreenHeight";
const char kKeyRed[] = "SplashScreenBkR";
const char kKeyGreen[] = "SplashScreenBkG";
const char kKeyBlue[] = "SplashScreenBkB";
const char kKeyMinTime[] = "SplashScreenMinTime";
const char kKeyScale[] = "SplashScreenScale";
const char kKeyAlignHorizontal[] = "SplashScreenAlignmentHor";
const char kKeyAlignVertical[] = "SplashScreenAlignmentVer";

// Used when SplashScreenMinTime is absent.
constexpr int32_t kDefaultMinTimeMs = 2000;
constexpr int32_t kJoinYieldMs = 10;
// A splash image larger than this is not read.
constexpr int32_t kMaxSplashFileBytes = 32 * 1024 * 1024;

// Index 0 aligns to the start, 1 centres and 2 aligns to the end; getSplashAlignment depends on
// this order.
const char *const kHorizontalNames[] = {"Left", "Center", "Right"};
const char *const kVerticalNames[] = {"Top", "Middle", "Bottom"};

void showDebugError(const char *text) {
    QaDebugErrorShow("%s", text);
}
// Atomic so setMessageSink can swap it while message() loads it for each text.
std::atomic<tov::splash::MessageSink> g_sink{showDebugError};

// These once-only guards are cleared only by tov::splash::reset.
bool g_initiated;
bool g_appAdded;
bool g_dummyAdded;
bool g_surfaceShown;
// Set by tovSplashRedraw on any thread and cleared by the loader thread in join.
std::atomic<uint8_t> g_redrawWanted{0};

void message(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 768-byte buffer and hands it to the current sink.
void message(const char *format, ...) {
    char text[768];
    va_list list;
    va_start(list, format);
    QaVsnprintf(text, sizeof text, format, list);
    va_end(list);
    g_sink.load()(text);
}

bool quitRequested() {
    return g_tovDeviceGlobals.quit.load() != 0;
}

int32_t surfaceInt(int32_t property) {
    tovInternalCallBegin();
    const int32_t value = tovSurfaceGetInt(property);
    tovInternalCallEnd();
    return value;
}

bool readString(const char *key, char *out) {
    return tovConfigGetStringTOV(key, out) == TOV_RESULT_SUCCESS;
}

// The next ';'-separated token of *cursor into out (cut to its size); false at the end.
bool nextToken(const char *&cursor, char *out, size_t size) {
    if (*cursor == 0) {
        out[0] = 0;
        return false;
    }
    size_t length = 0;
    while (cursor[length] && cursor[length] != ';')
        ++length;
    const size_t kept = length < size - 1 ? length : size - 1;
    QaMemcpy(out, cursor, kept);
    out[kept] = 0;
    cursor += length;
    if (*cursor == ';')
        ++cursor;
    return true;
}

// The difference is taken in 64 bits, so extreme widths can't overflow.
int64_t distance(int32_t a, int64_t b) {
    const int64_t d = static_cast<int64_t>(a) - b;
    return d < 0 ? -d : d;
}

// Place of an image of size inside total by the alignment setting.
int32_t getSplashAlignment(const char *key, const char *const names[3], int32_t total,
                           int32_t size) {
    const int32_t centre = total / 2 - size / 2;
    char value[TOV_CONFIG_STRING_SIZE];
    if (!readString(key, value))
        return centre;
    if (QaStrcmpi(value, names[0]) == 0)
        return 0;
    if (QaStrcmpi(value, names[1]) == 0)
        return centre;
    if (QaStrcmpi(value, names[2]) == 0)
        return total - size;
    message(kMessageWrongAlignment, key, value, names[1]);
    return centre;
}

// The application splash's image: its bytes and the size to draw it at.
struct VideoFile {
    tovFile *file = nullptr;
    uint8_t *bytes = nullptr;
    int32_t length = 0;
    int32_t width, height;

    // The whole file is read only if its size is in (0, 32 MiB]. A short read frees the buffer,
    // leaving length 0. If either size is zero, the size is taken from the image itself, and an
    // unreadable image leaves 0x0, which Play refuses.
    VideoFile(const char *path, int32_t w, int32_t h) noexcept : width(w), height(h) {
        tovInternalCallBegin();
        file = tovFileOpen(path, "rb");
        if (file) {
            const int32_t size = tovFileGetSize(file);
            if (size > 0 && size <= kMaxSplashFileBytes)
                bytes = static_cast<uint8_t *>(tovMallocOS(static_cast<size_t>(size), 0));
            if (bytes && tovFileRead(bytes, 1, static_cast<uint32_t>(size), file) ==
                             static_cast<uint32_t>(size)) {
                length = size;
            } else if (bytes) {
                tovFreeOS(bytes);
                bytes = nullptr;
            }
        }
        tovInternalCallEnd();
        if ((width == 0) != (height == 0))
            message("%s", kMessageCoexist);
        if ((width == 0 || height == 0) && bytes &&
            !tovVideoGetSizeFromBuffer_iphone(bytes, static_cast<uint32_t>(length), &width,
                                              &height))
            width = height = 0;
    }
    ~VideoFile() {
        if (file) {
            tovInternalCallBegin();
            tovFileClose(file);
            tovInternalCallEnd();
        }
        if (bytes)
            tovFreeOS(bytes);
    }
    VideoFile(const VideoFile &) = delete;
    VideoFile &operator=(const VideoFile &) = delete;

    bool Play() noexcept;
};

// Example on a 640x960 surface with a 320x240 image: across is 2 and down is 4. letterBox takes 2,
// giving 640x480, and zoomEven takes 4, giving 1280x960. zoomStretch takes the surface size and
// keeps scale 1. "none" or a missing key also keeps 1.
bool VideoFile::Play() noexcept {
    tovSplashSurfaceShowOnce();
    const int32_t surfaceWidth = surfaceInt(TOV_SURFACE_WIDTH);
    const int32_t surfaceHeight = surfaceInt(TOV_SURFACE_HEIGHT);
    double scale = 1.0;
    char value[TOV_CONFIG_STRING_SIZE];
    if (readString(kKeyScale, value) && QaStrcmpi(value, "none") != 0) {
        // An image without a size keeps scale 1 rather than dividing by zero.
        const bool sized = width > 0 && height > 0;
        const double across = sized ? static_cast<double>(surfaceWidth) / width : 1.0;
        const double down = sized ? static_cast<double>(surfaceHeight) / height : 1.0;
        if (QaStrcmpi(value, "letterBox") == 0) {
            scale = across < down ? across : down;
        } else if (QaStrcmpi(value, "zoomEven") == 0) {
            scale = across > down ? across : down;
        } else if (QaStrcmpi(value, "zoomStretch") == 0) {
            width = surfaceWidth;
            height = surfaceHeight;
        } else {
            message(kMessageWrongScale, value, "none");
        }
    }
    width = static_cast<int32_t>(scale * width);
    height = static_cast<int32_t>(scale * height);
    // The alignment uses the scaled size, and it is read, with any messages, even when the check
    // below then refuses to play.
    const int32_t x =
        getSplashAlignment(kKeyAlignHorizontal, kHorizontalNames, surfaceWidth, width);
    const int32_t y = getSplashAlignment(kKeyAlignVertical, kVerticalNames, surfaceHeight, height);
    if (!bytes || width <= 0 || height <= 0)
        return false;
    tovInternalCallBegin();
    const tovResult result =
        tovVideoPlayFromBuffer(bytes, static_cast<uint32_t>(length), 0, x, y, width, height);
    tovInternalCallEnd();
    return result == TOV_RESULT_SUCCESS;
}

// Fills the whole game surface with one colour, pixel by pixel in its own width.
void fillSurface(uint32_t pixel) {
    auto *row = static_cast<uint8_t *>(tovSurfacePtr());
    const tovSurfaceInfo &surface = g_tovSurfaceGlobals.game;
    const uint32_t bytes = TOV_SURFACE_PIXEL_BYTES(surface.pixelType);
    if (!row || bytes < 1 || bytes > 4)
        return;
    for (uint32_t y = 0; y < surface.height; ++y, row += surface.pitch)
        for (uint32_t x = 0; x < surface.width; ++x)
            QaMemcpy(row + x * bytes, &pixel, bytes);
}

void show(tovISplashScreen *screen) {
    // A screen already inside its show_impl is not entered again, and isCompleted stays false
    // until it returns.
    if (screen->showing)
        return;
    screen->showing = 1;
    screen->duration.onShow();
    screen->show_impl();
    screen->showing = 0;
}

void redrawWhenWanted(tovSplashScreenManager &manager) {
    // exchange clears the flag, so any number of requests before a pass cause one redraw.
    if (g_redrawWanted.exchange(0))
        manager.redraw();
}

// The end of loading waits no longer: no screen is left, the game is to quit, or the last
// screen has been on show its minimum time.
bool waitIsOver(const std::vector<tovISplashScreen *> &queue) {
    // With two or more screens queued this stays false, and join keeps calling next until one is
    // left.
    return queue.empty() || quitRequested() || (queue.size() == 1 && queue.front()->isCompleted());
}

void viewRedraw() {
    tovSplashRedraw();
}

// The application shell's listener.
class SplashProgress final : public tovSplashProgress {
  public:
    void OnSplashFinished() noexcept override { tov::shell::onSplashFinished(); }
};
SplashProgress g_shellProgress;

} // namespace

// Only the first show starts the clock, so redraws don't extend the minimum time.
void tovSplashDuration::onShow() noexcept {
    if (started)
        return;
    started = 1;
    startTime = static_cast<int64_t>(tovTimerGetUST());
}

bool tovSplashDuration::isCompleted() const noexcept {
    // The elapsed time must exceed the minimum strictly.
    return static_cast<int64_t>(tovTimerGetUST()) - startTime > minimumTime;
}

bool tovISplashScreen::isCompleted() noexcept {
    return duration.isCompleted() && !showing;
}

void tovSplashScreenDummy::show_impl() noexcept {
    tovInternalCallBegin();
    tovSurfaceShow();
    tovInternalCallEnd();
}

// The list is copied into malloc memory; if that fails, fileList stays null, which
// tovCreateAppSplash checks.
tovSplashScreenApp::tovSplashScreenApp(int64_t minimum, const char *files, bool colour, int32_t r,
                                       int32_t g, int32_t b) noexcept
    : tovISplashScreen(minimum), fileList(nullptr), hasColour(colour ? 1 : 0), red(r), green(g),
      blue(b) {
    const size_t length = QaStrlen(files);
    fileList = static_cast<char *>(std::malloc(length + 1));
    if (fileList)
        QaMemcpy(fileList, files, length + 1);
}

tovSplashScreenApp::~tovSplashScreenApp() {
    std::free(fileList);
}

// Picks the entry whose width and height are closest to the surface's, measured as the sum of both
// absolute differences, and keeps the first entry on ties. Example on 640x960: 320x480 scores 800
// and 640x1136 scores 176, so the second wins. Entries with an empty part, including lists of
// unequal length, are reported and skipped.
void tovSplashScreenApp::show_impl() noexcept {
    if (!fileList || !fileList[0])
        return;
    // Initialised empty so an absent key reads as an empty list.
    char widths[TOV_CONFIG_STRING_SIZE] = "";
    char heights[TOV_CONFIG_STRING_SIZE] = "";
    readString(kKeyWidth, widths);
    readString(kKeyHeight, heights);
    const int32_t surfaceWidth = surfaceInt(TOV_SURFACE_WIDTH);
    const int32_t surfaceHeight = surfaceInt(TOV_SURFACE_HEIGHT);

    char chosen[TOV_CONFIG_STRING_SIZE] = "";
    int32_t chosenWidth = 0, chosenHeight = 0;
    int64_t best = -1;
    const char *fileCursor = fileList, *widthCursor = widths, *heightCursor = heights;
    char file[TOV_CONFIG_STRING_SIZE], width[32], height[32];
    for (;;) {
        // Every list moves on, whichever of them has ended.
        const bool moreFiles = nextToken(fileCursor, file, sizeof file);
        const bool moreWidths = nextToken(widthCursor, width, sizeof width);
        const bool moreHeights = nextToken(heightCursor, height, sizeof height);
        if (!moreFiles && !moreWidths && !moreHeights)
            break;
        if (!file[0] || !width[0] || !height[0]) {
            message(kMessageMismatch, file, width, height);
            continue;
        }
        const int32_t w = static_cast<int32_t>(QaStrtol(width, nullptr, 10));
        const int32_t h = static_cast<int32_t>(QaStrtol(height, nullptr, 10));
        const int64_t d = distance(surfaceWidth, w) + distance(surfaceHeight, h);
        if (best < 0 || d < best) {
            best = d;
            QaStrcpy(chosen, file);
            chosenWidth = w;
            chosenHeight = h;
        }
    }
    // No complete entry was found.
    if (best < 0)
        return;

    VideoFile video(chosen, chosenWidth, chosenHeight);
    tovInternalCallBegin();
    const bool exists = tovFileCheckExists(chosen) != 0;
    // The codec is asked about only when the file exists; without JPEG support the screen returns
    // silently.
    const bool jpeg = exists && tovVideoIsCodecSupported(TOV_VIDEO_CODEC_JPEG) != 0;
    tovInternalCallEnd();
    if (!exists) {
        message(kMessageNotFound, chosen);
        return;
    }
    if (!jpeg)
        return;
    // With a configured colour, the surface is filled and copied out; otherwise it is copied out
    // only while the exec module's pending count is at most one.
    if (hasColour) {
        tovInternalCallBegin();
        fillSurface(tovSurfaceConvertRGB(static_cast<uint32_t>(red), static_cast<uint32_t>(green),
                                         static_cast<uint32_t>(blue)));
        tovInternalCallEnd();
        tovSurfaceCopyToNative(nullptr, 0, 0, 0, 0);
    } else if (g_tovExecGlobals.pending.Count() <= 1) {
        tovSurfaceCopyToNative(nullptr, 0, 0, 0, 0);
    }
    video.Play();
}

tovSplashScreenManager::~tovSplashScreenManager() {
    for (tovISplashScreen *screen : queue)
        delete screen;
}

void tovSplashScreenManager::add(tovISplashScreen *screen) noexcept {
    // Null screens are ignored. Only the first screen is shown at once, and later ones wait for
    // next().
    if (!screen)
        return;
    queue.push_back(screen);
    if (queue.size() == 1)
        show(screen);
}

void tovSplashScreenManager::next() noexcept {
    // The last screen is never removed here; it stays until join ends.
    if (queue.size() < 2)
        return;
    delete queue.front();
    queue.erase(queue.begin());
    show(queue.front());
}

// The front screen's clock is not restarted, because onShow starts it only once.
void tovSplashScreenManager::redraw() noexcept {
    if (queue.empty())
        return;
    tovInternalCallBegin();
    tovSurfaceShow();
    tovInternalCallEnd();
    show(queue.front());
}

// Runs on the loader thread until waitIsOver, calls the listener, then deletes whatever screens
// remain.
void tovSplashScreenManager::join() noexcept {
    for (;;) {
        redrawWhenWanted(*this);
        if (!queue.empty()) {
            queue.front()->update();
            if (queue.front()->isCompleted())
                next();
        }
        // Every pass yields and latches the keys, the first one too: the frame pump and the
        // players' input move on even when nothing is left to wait for.
        tovDeviceYield(kJoinYieldMs);
        tovKeyboardUpdate();
        if (waitIsOver(queue))
            break;
    }
    if (listener) {
        // The listener is cleared before the call, so it is told only once even if its handler
        // reaches join again.
        tovSplashProgress *told = listener;
        listener = nullptr;
        told->OnSplashFinished();
    }
    for (tovISplashScreen *screen : queue)
        delete screen;
    queue.clear();
}

tovSplashScreenManager &GetSplashManager() noexcept {
    static tovSplashScreenManager manager;
    return manager;
}

// Returns null when SplashScreenFile is absent or its copy fails. The colour is on if any of R, G
// or B is read, and missing parts stay 0.
tovISplashScreen *tovCreateAppSplash() noexcept {
    int32_t red = 0, green = 0, blue = 0;
    bool colour = false;
    colour |= tovConfigGetIntTOV(kKeyRed, &red) == TOV_RESULT_SUCCESS;
    colour |= tovConfigGetIntTOV(kKeyGreen, &green) == TOV_RESULT_SUCCESS;
    colour |= tovConfigGetIntTOV(kKeyBlue, &blue) == TOV_RESULT_SUCCESS;
    char files[TOV_CONFIG_STRING_SIZE];
    if (!readString(kKeyFile, files))
        return nullptr;
    const int32_t minimum = tovConfigGet(kKeyMinTime, kDefaultMinTimeMs);
    auto *splash = new (std::nothrow)
        tovSplashScreenApp(minimum, files, colour, red & 0xFF, green & 0xFF, blue & 0xFF);
    if (splash && !splash->fileList) {
        delete splash;
        return nullptr;
    }
    return splash;
}

tovISplashScreen *tovCreateDummySplash(int64_t minimumMs) noexcept {
    return new (std::nothrow) tovSplashScreenDummy(minimumMs);
}

tovISplashScreen *tovCreateDebugSplash() noexcept {
    // Returns null, so the add in tovInitiateSplashScreens queues nothing.
    return nullptr;
}

extern "C" void tovInitiateSplashScreens() noexcept {
    // These early returns leave g_initiated false, so a later call can still start.
    if (g_initiated || quitRequested() || !g_tovSurfaceGlobals.game.pixels)
        return;
    g_initiated = true;
    tov::shell::hooks().splashRedraw = viewRedraw;
    tovRegisterSplashProgress(&g_shellProgress);
    tovDeviceYield(1);
    // A size change already queued by the views is applied before any splash reads the surface
    // size.
    tovSurfaceApplyPendingChanges();
    GetSplashManager().add(tovCreateDebugSplash());
}

// The dummy (minimum 1 ms) is queued once, ahead of the app splash, so it is the one shown first.
// g_appAdded is set even when no app splash could be made, so creation is never retried.
extern "C" void tovSplashNotifyApp() noexcept {
    if (g_appAdded)
        return;
    if (tovISplashScreen *app = tovCreateAppSplash()) {
        if (!g_dummyAdded) {
            g_dummyAdded = true;
            GetSplashManager().add(tovCreateDummySplash(1));
        }
        GetSplashManager().add(app);
    }
    g_appAdded = true;
}

extern "C" void tovLoadingFinished() noexcept {
    GetSplashManager().join();
}

extern "C" void tovSplashRedraw() noexcept {
    // Any thread: only the flag is raised here, and join performs the redraw on the loader thread.
    g_redrawWanted.store(1);
}

extern "C" void tovRegisterSplashProgress(tovSplashProgress *listener) noexcept {
    GetSplashManager().listener = listener;
}

extern "C" void tovSplashSurfaceShowOnce() noexcept {
    if (g_surfaceShown)
        return;
    g_surfaceShown = true;
    tovInternalCallBegin();
    tovSurfaceShow();
    tovInternalCallEnd();
}

extern "C" int32_t tovIsSimulator() noexcept {
    return 0;
}
extern "C" int32_t tovIsIphone() noexcept {
    return 1;
}
extern "C" int32_t tovIsBlackBerry() noexcept {
    return 0;
}
extern "C" int32_t tovIsWindowsStore8() noexcept {
    return 0;
}
extern "C" void tovShowSurfaceWindowsPhone8() noexcept {}

namespace tov::splash {

void setMessageSink(MessageSink sink) noexcept {
    // Null restores the debug error dialog.
    g_sink.store(sink ? sink : showDebugError);
}

// Deletes the queued screens and clears every flag and the listener; the message sink is left as
// it is.
void reset() noexcept {
    tovSplashScreenManager &manager = GetSplashManager();
    for (tovISplashScreen *screen : manager.queue)
        delete screen;
    manager.queue.clear();
    manager.listener = nullptr;
    g_initiated = g_appAdded = g_dummyAdded = g_surfaceShown = false;
    g_redrawWanted.store(0);
}

} // namespace tov::splash
