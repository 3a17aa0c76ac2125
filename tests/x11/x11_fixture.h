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
using Milliseconds = std::chrono::milliseconds;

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
    // ("NAME=value", in place of the fixture's own of that name); its standard output and error
    // are kept.
    void launch(const fs::path &loader, const std::vector<std::string> &more = {});
    // Waits until the loader has said text (on a line of its own output); false after timeout.
    bool waitForOutput(const std::string &text, Milliseconds timeout = Milliseconds(10000));
    const std::string &output();
    // Sends the running loader a signal, or its process group (it leads one, as a job a shell
    // started does).
    void signalLoader(int signal, bool toItsGroup = false);
    // Waits for the loader to end; its exit status, or -1 when it had to be killed.
    int waitForExit(Milliseconds timeout = Milliseconds(20000));

    // The loader's window: the one top-level window mapped on the server (0 after timeout).
    Window waitForWindow(Milliseconds timeout = Milliseconds(20000));
    // Waits until every point shows its colour; on timeout, a failure naming what was there.
    bool waitForColours(Window window, const std::vector<Expected> &points,
                        Milliseconds timeout = Milliseconds(10000));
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
};

} // namespace x11test
