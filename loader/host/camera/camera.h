// Video capture from the device's cameras: a session reads one camera at a preset size and
// hands every frame, as a pixel buffer, to its delegate on the session's own capture thread.
// The machine's cameras are its video devices (v4l2/video_device.h). The headless back end is a
// synthetic camera that makes a known pattern and delivers a frame only when a test asks for
// one, on the test's thread.
#pragma once

#include <cstdint>

namespace tov::host::camera {

enum class Position : int32_t { Back = 0, Front = 1 };
enum class Preset : int32_t { Low = 0, Medium = 1 };

// Pixel formats of delivered frames.
enum : uint32_t { kFormatBgra = 0x42475241 }; // 32-bit B, G, R, A bytes

// A frame as the session delivers it. Its pixels may be read only between a successful lock()
// and unlock(), and only during the delegate's frameArrived call.
class PixelBuffer {
  public:
    virtual bool lock() noexcept = 0;
    virtual void unlock() noexcept = 0;
    virtual const uint8_t *baseAddress() const noexcept = 0;
    virtual int32_t width() const noexcept = 0;
    virtual int32_t height() const noexcept = 0;
    virtual int32_t bytesPerRow() const noexcept = 0;
    virtual uint32_t pixelFormat() const noexcept = 0;

  protected:
    ~PixelBuffer() = default;
};

// What a session tells its observers, on the UI thread.
enum class Notice : int32_t {
    RuntimeError,
    DidStartRunning,
    DidStopRunning,
    WasInterrupted,
    InterruptionEnded,
};

class SessionDelegate {
  public:
    // On the session's capture thread, one frame at a time.
    virtual void frameArrived(PixelBuffer &buffer) noexcept = 0;
    // On the UI thread, only while the session is open.
    virtual void sessionNotice(Notice notice) noexcept = 0;

  protected:
    ~SessionDelegate() = default;
};

struct SessionConfig {
    Position position;
    Preset preset;
    uint32_t pixelFormat;
    int32_t maxFramesPerSecond;
};

struct Session;

// Every call on the UI thread.
class CameraService {
  public:
    // Whether the device has any video camera, and one at the position.
    virtual bool hasVideoDevice() noexcept = 0;
    virtual bool hasDevice(Position position) noexcept = 0;
    // A session with the camera's input and a video output of the configuration; null when
    // there is no camera at the position or its input cannot be made.
    virtual Session *open(const SessionConfig &config, SessionDelegate *delegate) noexcept = 0;
    virtual bool startRunning(Session *session) noexcept = 0;
    // Stops delivering frames; a frame being delivered on the capture thread finishes first.
    virtual void stopRunning(Session *session) noexcept = 0;
    // Stops the session, removes its input and output and frees it; the delegate hears
    // nothing more.
    virtual void close(Session *session) noexcept = 0;

  protected:
    ~CameraService() = default;
};

// The service in use: the headless one until another is installed (null restores it).
CameraService &cameraService() noexcept;
void setCameraService(CameraService *service) noexcept;
// Installs the machine's cameras, its video devices, once at start.
void chooseCameraService() noexcept;

// For back ends: tells a session's notice to its delegate later, on the UI thread, if the
// session is still open then. delegateOf answers the delegate of the open session with that
// serial, or null. Safe from any thread.
using DelegateOf = SessionDelegate *(*)(uint64_t serial);
void postNotice(uint64_t serial, Notice notice, DelegateOf delegateOf) noexcept;

namespace headless_camera {

CameraService &service() noexcept;

// The synthetic camera. Pixel (x, y) of frame n is B = x, G = y, R = x + y (each modulo 256),
// A = 255, except the first pixel, whose four bytes hold n (counted from 0 since the session
// opened, little-endian). Rows are width * 4 + rowPadding bytes.
struct Script {
    bool backCamera = true;
    bool frontCamera = true;
    bool refuseInput = false; // the camera's input cannot be made: open gives null
    bool refuseStart = false; // startRunning fails
    bool failLock = false;    // delivered frames cannot be locked
    int32_t rowPadding = 0;
    // Frame sizes of the presets.
    int32_t lowWidth = 192, lowHeight = 144;
    int32_t mediumWidth = 480, mediumHeight = 360;
};
void setScript(const Script &script) noexcept;

struct Status {
    bool open;
    bool running;
    SessionConfig config;
    uint32_t framesDelivered; // by the open session
    int32_t opens;            // sessions opened since the reset
    int32_t closes;
};
Status status() noexcept;

// Delivers one frame of the running session to its delegate on the calling thread, at the size
// of its preset (or the given size when both are above 0); false when no session runs.
bool deliver(int32_t width = 0, int32_t height = 0) noexcept;
// Tells the open session's delegate the notice, from the UI thread, without waiting.
void notify(Notice notice) noexcept;
// No session, the default script, zero counts.
void reset() noexcept;

} // namespace headless_camera

} // namespace tov::host::camera
