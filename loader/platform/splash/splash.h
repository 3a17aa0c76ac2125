// Splash screens: while the loader starts and reads the game image, a short dummy splash puts
// the surface on screen and an application splash (a JPEG chosen by the surface size) stays for
// its minimum time; the manager shows them in turn and the loading end waits for them.
#pragma once

#include <cstdint>
#include <vector>

// A splash screen's minimum display time, counted from its first show.
struct tovSplashDuration {
    uint8_t started = 0;
    int64_t startTime = 0; // ms
    int64_t minimumTime;   // ms

    explicit tovSplashDuration(int64_t minimum) noexcept : minimumTime(minimum) {}
    void onShow() noexcept;
    bool isCompleted() const noexcept;
};

class tovISplashScreen {
  public:
    explicit tovISplashScreen(int64_t minimum) noexcept : duration(minimum) {}
    virtual void show_impl() noexcept = 0;
    virtual ~tovISplashScreen() = default;
    virtual bool isCompleted() noexcept;
    virtual void update() noexcept {}

    tovSplashDuration duration;
    uint8_t showing = 0;
};

class tovSplashScreenDummy final : public tovISplashScreen {
  public:
    using tovISplashScreen::tovISplashScreen;
    void show_impl() noexcept override;
};

class tovSplashScreenApp final : public tovISplashScreen {
  public:
    tovSplashScreenApp(int64_t minimum, const char *files, bool hasColour, int32_t red,
                       int32_t green, int32_t blue) noexcept;
    ~tovSplashScreenApp() override;
    void show_impl() noexcept override;

    char *fileList; // SplashScreenFile
    uint8_t hasColour;
    int32_t red, green, blue;
};

// Told when every splash screen has finished.
class tovSplashProgress {
  public:
    virtual ~tovSplashProgress() = default;
    virtual void OnSplashFinished() noexcept = 0;
};

class tovSplashScreenManager {
  public:
    ~tovSplashScreenManager();
    void add(tovISplashScreen *screen) noexcept;
    void next() noexcept;
    void redraw() noexcept;
    void join() noexcept;

    std::vector<tovISplashScreen *> queue; // front: the screen on show
    tovSplashProgress *listener = nullptr;
};

tovSplashScreenManager &GetSplashManager() noexcept;

extern "C" {
void tovInitiateSplashScreens() noexcept;
void tovSplashNotifyApp() noexcept;
void tovLoadingFinished() noexcept;
// Any thread (the main view's layout): the front screen is shown again by the loader thread.
void tovSplashRedraw() noexcept;
void tovRegisterSplashProgress(tovSplashProgress *listener) noexcept;
void tovSplashSurfaceShowOnce() noexcept;

int32_t tovIsSimulator() noexcept;
int32_t tovIsIphone() noexcept;
int32_t tovIsBlackBerry() noexcept;
int32_t tovIsWindowsStore8() noexcept;
void tovShowSurfaceWindowsPhone8() noexcept;
}

tovISplashScreen *tovCreateAppSplash() noexcept;
tovISplashScreen *tovCreateDummySplash(int64_t minimumMs) noexcept;
tovISplashScreen *tovCreateDebugSplash() noexcept;

namespace tov::splash {

// Where the configuration messages go (the debug error dialog by default; tests collect them).
using MessageSink = void (*)(const char *text);
void setMessageSink(MessageSink sink) noexcept;
// Back to the state before any splash (tests).
void reset() noexcept;

} // namespace tov::splash
