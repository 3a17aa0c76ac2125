// The synthetic camera: sessions that deliver a known pattern when a test asks for a frame.
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "host/camera/camera.h"

// The opaque Session handle of the headless back end; at most one exists at a time, held in
// g_session, and close or reset deletes it.
struct tov::host::camera::Session {
    SessionConfig config;
    SessionDelegate *delegate;
    uint64_t serial; // tells a session apart from a later one at the same address
    bool running;
    // The counter painted into the next frame's first pixel; deliver bumps it under g_state, and
    // status reports it as framesDelivered.
    uint32_t frames;
};

namespace tov::host::camera::headless_camera {
namespace {

// g_deliver is held while a frame is handed over, so that stopping and closing wait for it;
// g_state guards the rest and is never held across a call of the delegate.
std::mutex g_deliver;
// Every function that takes both locks takes g_deliver first and g_state second, so deliver,
// stopRunning, close and reset cannot deadlock with one another.
std::mutex g_state;
Session *g_session = nullptr;
// Only grows, and reset leaves it alone, so a notice still queued for a closed session never
// matches a later session's serial in openDelegate.
uint64_t g_serial = 0;
Script g_script;
// Only opens and closes are kept here; status fills the other fields fresh from g_session on each
// call.
Status g_counts{};

// Borrows deliver's vector by reference, so it must not outlive that deliver call; lock fails when
// the script sets failLock or when the frame is already locked.
class Frame final : public PixelBuffer {
  public:
    Frame(std::vector<uint8_t> &pixels, int32_t width, int32_t height, int32_t pitch, bool fail)
        : pixels_(pixels), width_(width), height_(height), pitch_(pitch), failLock_(fail) {}
    bool lock() noexcept override {
        if (failLock_ || locked_)
            return false;
        locked_ = true;
        return true;
    }
    void unlock() noexcept override { locked_ = false; }
    const uint8_t *baseAddress() const noexcept override {
        return locked_ ? pixels_.data() : nullptr;
    }
    int32_t width() const noexcept override { return width_; }
    int32_t height() const noexcept override { return height_; }
    int32_t bytesPerRow() const noexcept override { return pitch_; }
    uint32_t pixelFormat() const noexcept override { return kFormatBgra; }

  private:
    std::vector<uint8_t> &pixels_;
    int32_t width_, height_, pitch_;
    bool failLock_;
    bool locked_ = false;
};

// Paints the pattern row by row, pitch bytes apart, and leaves padding bytes at the zero that
// assign put there; then writes the counter into the first four bytes, low byte first, so counter
// 258 gives 2, 1, 0, 0.
void paint(std::vector<uint8_t> &pixels, int32_t width, int32_t height, int32_t pitch,
           uint32_t counter) {
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *row = pixels.data() + static_cast<size_t>(y) * pitch;
        for (int32_t x = 0; x < width; ++x) {
            row[4 * x] = static_cast<uint8_t>(x);
            row[4 * x + 1] = static_cast<uint8_t>(y);
            row[4 * x + 2] = static_cast<uint8_t>(x + y);
            row[4 * x + 3] = 0xFF;
        }
    }
    for (int i = 0; i < 4; ++i)
        pixels[i] = static_cast<uint8_t>(counter >> (8 * i));
}

// Handed to camera::postNotice and called later on the UI thread: it returns the delegate only
// while the session with this serial is still the open one, so notices for a closed session are
// dropped.
SessionDelegate *openDelegate(uint64_t serial) {
    std::lock_guard<std::mutex> lock(g_state);
    return g_session && g_session->serial == serial ? g_session->delegate : nullptr;
}

void postNotice(const Session *session, Notice notice) {
    camera::postNotice(session->serial, notice, openDelegate);
}

class HeadlessCamera final : public CameraService {
  public:
    bool hasVideoDevice() noexcept override {
        std::lock_guard<std::mutex> lock(g_state);
        return g_script.backCamera || g_script.frontCamera;
    }
    bool hasDevice(Position position) noexcept override {
        std::lock_guard<std::mutex> lock(g_state);
        return position == Position::Front ? g_script.frontCamera : g_script.backCamera;
    }
    // Returns null for a second session while one is open, a null delegate, a format other than
    // BGRA, a missing camera, or a scripted input refusal; opens counts only sessions that were
    // actually allocated.
    Session *open(const SessionConfig &config, SessionDelegate *delegate) noexcept override {
        std::lock_guard<std::mutex> lock(g_state);
        const bool present =
            config.position == Position::Front ? g_script.frontCamera : g_script.backCamera;
        if (!present || g_script.refuseInput || !delegate || g_session ||
            config.pixelFormat != kFormatBgra)
            return nullptr;
        g_session = new (std::nothrow) Session{config, delegate, ++g_serial, false, 0};
        if (g_session)
            ++g_counts.opens;
        return g_session;
    }
    // Starting a session that already runs returns true and posts no second DidStartRunning;
    // refuseStart is read again on every call.
    bool startRunning(Session *session) noexcept override {
        std::lock_guard<std::mutex> lock(g_state);
        if (!session || g_script.refuseStart)
            return false;
        if (!session->running) {
            session->running = true;
            postNotice(session, Notice::DidStartRunning);
        }
        return true;
    }
    void stopRunning(Session *session) noexcept override {
        // Taking g_deliver first makes this wait until a frame being delivered on another thread
        // has come back from frameArrived.
        std::lock_guard<std::mutex> wait(g_deliver);
        std::lock_guard<std::mutex> lock(g_state);
        if (!session || !session->running)
            return;
        session->running = false;
        postNotice(session, Notice::DidStopRunning);
    }
    void close(Session *session) noexcept override {
        if (!session)
            return;
        std::lock_guard<std::mutex> wait(g_deliver);
        std::lock_guard<std::mutex> lock(g_state);
        if (g_session == session)
            g_session = nullptr;
        // Counts every non-null close, whether or not the session was the open one.
        ++g_counts.closes;
        delete session;
    }
};

HeadlessCamera g_headless;

} // namespace

CameraService &service() noexcept {
    return g_headless;
}

void setScript(const Script &script) noexcept {
    std::lock_guard<std::mutex> lock(g_state);
    g_script = script;
}

Status status() noexcept {
    std::lock_guard<std::mutex> lock(g_state);
    Status s = g_counts;
    s.open = g_session != nullptr;
    s.running = g_session && g_session->running;
    s.config = g_session ? g_session->config : SessionConfig{};
    s.framesDelivered = g_session ? g_session->frames : 0;
    return s;
}

// Picks the size and paints under g_state, then calls the delegate holding only g_deliver;
// frameArrived may call status, notify or setScript, but not stopRunning, close or reset, which
// wait on g_deliver held here.
bool deliver(int32_t width, int32_t height) noexcept {
    std::lock_guard<std::mutex> wait(g_deliver);
    std::vector<uint8_t> pixels;
    Session *session = nullptr;
    int32_t pitch = 0;
    bool failLock = false;
    {
        std::lock_guard<std::mutex> lock(g_state);
        session = g_session;
        if (!session || !session->running)
            return false;
        if (width <= 0 || height <= 0) {
            const bool low = session->config.preset == Preset::Low;
            width = low ? g_script.lowWidth : g_script.mediumWidth;
            height = low ? g_script.lowHeight : g_script.mediumHeight;
        }
        // The 8192 cap keeps the byte counts in range; for example Medium with rowPadding 16 gives
        // pitch 480 * 4 + 16 = 1936 and 1936 * 360 = 696960 bytes.
        if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
            return false;
        pitch = width * 4 + (g_script.rowPadding > 0 ? g_script.rowPadding : 0);
        failLock = g_script.failLock;
        pixels.assign(static_cast<size_t>(pitch) * height, 0);
        // Post-increment, so the first frame of a session carries 0.
        paint(pixels, width, height, pitch, session->frames++);
    }
    // The session stays while g_deliver is held: stopping and closing wait for it.
    Frame frame(pixels, width, height, pitch, failLock);
    session->delegate->frameArrived(frame);
    return true;
}

// Posts rather than calling the delegate, so it hears the notice later on the UI thread, and not
// at all if the session closes first.
void notify(Notice notice) noexcept {
    std::lock_guard<std::mutex> lock(g_state);
    if (g_session)
        postNotice(g_session, notice);
}

// Frees any session without posting DidStopRunning; g_serial keeps counting, so notices queued
// before the reset still find no delegate.
void reset() noexcept {
    std::lock_guard<std::mutex> wait(g_deliver);
    std::lock_guard<std::mutex> lock(g_state);
    delete g_session;
    g_session = nullptr;
    g_script = Script{};
    g_counts = Status{};
}

} // namespace tov::host::camera::headless_camera
