// The machine's cameras as video devices: the capture devices of a directory (the system's /dev),
// the first the back camera and the second the front one. A session streams its device on a
// capture thread of its own, turns each frame into BGRA pixels of its preset's size and hands at
// most the asked number of frames a second to its delegate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/camera/camera.h"

namespace tov::host::camera::video_device {

CameraService &service() noexcept;

constexpr size_t kDevicePathSize = 256;

// Whether the file at path is a video capture device that can stream.
using Probe = bool (*)(const char *path);
bool isCaptureDevice(const char *path) noexcept;

// The capture devices in directory: character devices named "video" and a number that probe
// accepts, in the order of their numbers. Writes at most max paths; answers how many.
int32_t findDevices(const char *directory, Probe probe, char (*paths)[kDevicePathSize],
                    int32_t max) noexcept;

// A device's frames as it hands them over: one pixel format (a V4L2 four-character code) and
// size, each frame its bytes and the time it was taken.
struct StreamFormat {
    uint32_t fourcc;
    int32_t width, height;
    int32_t bytesPerLine; // of the first plane; 0 for compressed formats
};
struct StreamFrame {
    const uint8_t *data;
    size_t bytes;
    uint64_t timeUs; // monotonic
};

class FrameSource {
  public:
    virtual ~FrameSource() = default;
    virtual StreamFormat format() const noexcept = 0;
    // Starts the stream; false when the device refuses.
    virtual bool start() noexcept = 0;
    enum class Next : uint8_t { Frame, Interrupted, Ended };
    // Waits for the next frame, whose bytes stay valid until the following call; Interrupted
    // once interrupt() was called, Ended when the device has gone or failed. Capture thread.
    virtual Next next(StreamFrame *frame) noexcept = 0;
    // Makes a waiting or later next() answer Interrupted. Any thread.
    virtual void interrupt() noexcept = 0;
    // Stops the stream; the source can be started again.
    virtual void stop() noexcept = 0;
};

// Opens the device at path streaming a format this back end can read, as near to width x
// height and framesPerSecond as the device offers; null when it cannot.
using SourceOpener = FrameSource *(*)(const char *path, int32_t width, int32_t height,
                                      int32_t framesPerSecond);
FrameSource *openDevice(const char *path, int32_t width, int32_t height,
                        int32_t framesPerSecond) noexcept;

// Where devices are looked for, how they are probed and how they are opened; null for any of
// them restores the system's ("/dev", isCaptureDevice, openDevice). Not while a session is open.
void setSeams(const char *directory, Probe probe, SourceOpener opener) noexcept;

// The frame size of a preset.
void presetSize(Preset preset, int32_t *width, int32_t *height) noexcept;

} // namespace tov::host::camera::video_device
