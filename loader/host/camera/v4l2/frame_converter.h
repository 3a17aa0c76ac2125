// Device frames into BGRA pixels of a fixed size: raw YUV, RGB and grey formats as they lie in
// the device's buffer, Motion JPEG decoded first; the picture cropped around its centre to the
// shape of the size asked for, then scaled to it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/camera/v4l2/video_device.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace tov::host::camera::video_device {

// The order in which a device's formats are preferred (lower first); -1 for one that cannot be
// read.
int32_t formatPreference(uint32_t fourcc) noexcept;

class FrameConverter {
  public:
    FrameConverter() = default;
    FrameConverter(const FrameConverter &) = delete;
    FrameConverter &operator=(const FrameConverter &) = delete;
    ~FrameConverter() { close(); }

    // False for a format that cannot be read or a size out of range.
    bool open(const StreamFormat &format, int32_t width, int32_t height) noexcept;
    // Writes width x height BGRA pixels (rows of width * 4 bytes) into bgra; false, for a
    // frame that is short or damaged, with bgra's contents undefined.
    bool convert(const uint8_t *data, size_t bytes, uint8_t *bgra) noexcept;
    void close() noexcept;

  private:
    bool scale(const uint8_t *const planes[4], const int strides[4], int format, int width,
               int height, bool fullRange, uint8_t *bgra) noexcept;
    bool decodeJpeg(const uint8_t *data, size_t bytes, uint8_t *bgra) noexcept;

    StreamFormat format_{};
    int32_t width_ = 0, height_ = 0;
    // The scaler and what it was made for.
    struct ScalerKey {
        int width, height, format, fullRange;
    };
    SwsContext *scaler_ = nullptr;
    ScalerKey scalerKey_{};
    AVCodecContext *decoder_ = nullptr;
    AVFrame *picture_ = nullptr;
    AVPacket *packet_ = nullptr;
    uint8_t *padded_ = nullptr; // the compressed frame with the decoder's zeroed padding
    size_t paddedSize_ = 0;
};

} // namespace tov::host::camera::video_device
