// Runs a loader on a private X server: Xvfb on a display number it picks itself, the loader
// with its real window on it, and an X client of the test's own that reads the window's pixels
// from the server and sends pointer and key events through the XTest extension. The server and
// the loader end with the test, and with the test's process should it die first.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct _XDisplay; // Xlib's display

namespace x11test {

namespace fs = std::filesystem;

// How long any wait of a test lasts at most. A wait ends when what it waits for has come, or
// when it no longer can (the loader has ended): this bounds a hang only, and measures nothing, so
// that a run that is slow (a sanitizer, a loaded machine) but right never fails for it.
constexpr std::chrono::minutes kHangGuard(5);

// An X window id (Xlib itself stays out of the tests, whose names it would clash with).
using Window = unsigned long;

// A point of the window and the colour (0xRRGGBB) expected there.
struct Expected {
    int x, y;
    uint32_t colour;
};

// Skipped where Xvfb is not installed.
class X11Run : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file of the run's tree (rom/tov.icf, ...).
    void put(const std::string &path, const std::string &text);
    fs::path root() const { return root_; }

    // Starts the loader executable on the server, with more variables in its environment
    // ("NAME=value", in place of the fixture's own of that name) and the signals ignored
    // ignored (as nohup starts a program with SIGHUP ignored); its standard output and error are
    // kept.
    void launch(const fs::path &loader, const std::vector<std::string> &more = {},
                const std::vector<int> &ignored = {});
    // Waits until the loader has said text (on a line of its own output); false when it ended
    // without.
    bool waitForOutput(const std::string &text);
    const std::string &output();
    // Sends the running loader a signal, or its process group (it leads one, as a job a shell
    // started does).
    void signalLoader(int signal, bool toItsGroup = false);
    // Waits for the loader to end; its exit status, or -1 when it ended by a signal or had to be
    // killed.
    int waitForExit();
    // The loader is still running (it has not ended, or has not been waited for).
    bool loaderRunning();

    // The loader's window: the first top-level window mapped on the server since the loader was
    // launched (0 when the loader ended without).
    Window waitForWindow();
    // Waits until every point shows its colour; when the loader ended first, a failure naming
    // what was there.
    bool waitForColours(Window window, const std::vector<Expected> &points);
    // The window's pixels read back from the server, as 0xRRGGBB (0xFFFFFFFF when unreadable).
    uint32_t pixel(Window window, int x, int y);
    // A rectangle's pixels, rows top to bottom; empty when unreadable.
    std::vector<uint32_t> pixels(Window window, int x, int y, int width, int height);
    void windowSize(Window window, int *width, int *height);
    std::string title(Window window);

    // Input through the server: the pointer moved to (x, y) in the window and button 1 pressed
    // and released there; a key (X keysym) pressed and released.
    void click(Window window, int x, int y);
    void pressKey(unsigned long keysym);
    // Asks the window to close, as a window manager does when the user closes it.
    void closeWindow(Window window);
    // Writes what the window shows as a PNG file.
    void saveScreenshot(Window window, const fs::path &path);

    // Top-level windows mapped, unmapped and destroyed on the server since the test began.
    struct TopLevelEvents {
        std::vector<Window> mapped;
        int unmapped = 0;
        int destroyed = 0;
    };
    const TopLevelEvents &topLevelEvents();

  private:
    bool startServer();
    void stopServer();
    void readEvents();

    _XDisplay *display_ = nullptr;
    fs::path root_;
    pid_t server_ = -1;
    int displayNumber_ = -1;
    pid_t loader_ = -1;
    int loaderStatus_ = -1;
    std::string output_;
    size_t outputRead_ = 0;
    TopLevelEvents events_;
    size_t mappedBeforeLaunch_ = 0;
};

} // namespace x11test
