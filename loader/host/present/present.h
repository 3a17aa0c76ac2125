// Presentation of the device surface from the host: the window's surface layer shows one frame
// of 32-bit pixels (bytes blue, green, red and one unused, lowest first) at a time. The
// interactive back end draws it as an SDL texture in the window; the headless one keeps the
// last frame in memory for tests to read back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tov::host::present {

struct Frame {
    const void *pixels; // first byte of row 0
    uint32_t width;
    uint32_t height;
    int32_t pitch; // bytes from one row to the next, at least width * 4
};

class Presenter {
  public:
    // Prepares the layer for a view of width x height pixels; false when it can't be made.
    virtual bool setupLayer(uint32_t width, uint32_t height) noexcept = 0;
    // Makes the frame the layer's contents and has it displayed. The pixels are read before this
    // returns; once the layer has displayed them the back end calls reportDisplayed().
    virtual void display(const Frame &frame) noexcept = 0;
    // Drops the contents last shown.
    virtual void releaseImage() noexcept = 0;
    // Shows a still picture (the launch image) stretched over the window until the first frame:
    // once display() has shown a frame, stills are ignored. Null pixels leave the window empty
    // (black). The pixels are read before this returns.
    virtual void showStill(const Frame &frame) noexcept = 0;
    // Draws what is shown again (the window was uncovered or resized).
    virtual void repaint() noexcept = 0;
    // The frame display() showed last as it is on show (headless: as it was handed over; in a
    // window: read back from the window, at its size): its size (0 x 0 when none was shown) and
    // how many were shown. Read before shownPixel.
    struct Shown {
        uint32_t width;
        uint32_t height;
        uint64_t count;
    };
    virtual Shown shownFrame() noexcept = 0;
    // The pixel (x, y) of that frame as a 32-bit value; 0 outside it.
    virtual uint32_t shownPixel(uint32_t x, uint32_t y) noexcept = 0;

  protected:
    ~Presenter() = default;
};

// All calls of a presenter are made on the UI thread.
// The presenter in use: the headless one until another is installed.
Presenter &presenter() noexcept;
// Installs a presenter (kept by pointer; it must outlive its use); null restores the headless one.
void setPresenter(Presenter *presenter) noexcept;

// Told each time the layer has displayed a frame handed to display(); called on the thread that
// reports it. Null: nobody listens.
using DisplayedListener = void (*)();
void setDisplayedListener(DisplayedListener listener) noexcept;
void reportDisplayed() noexcept;

// The SDL presenter drawing into the given SDL_Window (null: it lets go of its window), or null
// when it can't be made.
Presenter *sdlPresenter(void *sdlWindow) noexcept;
// GL has drawn a frame over the window (any thread): the launch image is gone for good, and the
// window is not painted again with the surface's frame until the next one is displayed.
void sdlCoveredByGL() noexcept;

Presenter &headlessPresenter() noexcept;

namespace headless {

// Whether display() reports the frame as displayed at once (the default). Off, the layer never
// reports by itself, as a display that has stalled; reportDisplayed() still can.
void setReportsDisplayed(bool reports) noexcept;

// The last frame displayed, copied; count is the number of frames displayed since the reset.
struct LastFrame {
    uint32_t width;
    uint32_t height;
    uint64_t count;
    bool layerReady; // setupLayer has been called
    uint32_t layerWidth;
    uint32_t layerHeight;
};
LastFrame lastFrame() noexcept;
// The pixel (x, y) of the last frame as a 32-bit value; 0 outside it or without a frame.
uint32_t lastFramePixel(uint32_t x, uint32_t y) noexcept;
// The still on show (0 x 0: none, or an empty window), how many were shown since the reset, and
// one of its pixels (0 outside it).
struct LastStill {
    uint32_t width;
    uint32_t height;
    uint64_t count;
};
LastStill lastStill() noexcept;
uint32_t lastStillPixel(uint32_t x, uint32_t y) noexcept;
// No frame, no still, no layer, reporting at once.
void reset() noexcept;

} // namespace headless

} // namespace tov::host::present
