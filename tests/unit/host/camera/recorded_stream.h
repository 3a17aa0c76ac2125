// Recorded device streams for the video-device camera's tests: frames made in the formats cameras
// deliver from a picture of known colours, with the times they were taken, played back by a
// frame source as a device would hand them over.
#pragma once

#include <linux/videodev2.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/camera/v4l2/video_device.h"
#include "host/picker/image.h"

namespace tovtest {

namespace vd = tov::host::camera::video_device;

struct Rgb {
    int r, g, b;
};
using Picture = Rgb (*)(int32_t x, int32_t y, int32_t width, int32_t height);

// Four quadrants of clearly different colours.
inline Rgb quadrants(int32_t x, int32_t y, int32_t width, int32_t height) {
    const bool right = x >= width / 2, bottom = y >= height / 2;
    if (!bottom)
        return right ? Rgb{40, 180, 60} : Rgb{200, 40, 40};
    return right ? Rgb{220, 220, 220} : Rgb{40, 60, 190};
}

// BT.601 studio-range luma and chroma, as cameras deliver them.
inline uint8_t lumaOf(Rgb c) {
    return static_cast<uint8_t>(16 + (66 * c.r + 129 * c.g + 25 * c.b + 128) / 256);
}
inline uint8_t blueDifferenceOf(Rgb c) {
    return static_cast<uint8_t>(128 + (-38 * c.r - 74 * c.g + 112 * c.b + 128) / 256);
}
inline uint8_t redDifferenceOf(Rgb c) {
    return static_cast<uint8_t>(128 + (112 * c.r - 94 * c.g - 18 * c.b + 128) / 256);
}

// One frame of picture in a device format; its bytes per line are the narrowest the format has.
inline std::vector<uint8_t> makeFrame(uint32_t fourcc, int32_t width, int32_t height,
                                      Picture picture) {
    std::vector<uint8_t> out;
    auto at = [&](int32_t x, int32_t y) { return picture(x, y, width, height); };
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; x += 2) {
                const Rgb c = at(x, y);
                out.insert(out.end(), {lumaOf(c), blueDifferenceOf(c), lumaOf(at(x + 1, y)),
                                       redDifferenceOf(c)});
            }
        return out;
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420: {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                out.push_back(lumaOf(at(x, y)));
        std::vector<uint8_t> u, v;
        for (int32_t y = 0; y < height; y += 2)
            for (int32_t x = 0; x < width; x += 2) {
                u.push_back(blueDifferenceOf(at(x, y)));
                v.push_back(redDifferenceOf(at(x, y)));
            }
        if (fourcc == V4L2_PIX_FMT_NV12) {
            for (size_t i = 0; i < u.size(); ++i)
                out.insert(out.end(), {u[i], v[i]});
            return out;
        }
        const bool vFirst = fourcc == V4L2_PIX_FMT_YVU420;
        out.insert(out.end(), (vFirst ? v : u).begin(), (vFirst ? v : u).end());
        out.insert(out.end(), (vFirst ? u : v).begin(), (vFirst ? u : v).end());
        return out;
    }
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_ABGR32:
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const Rgb c = at(x, y);
                const auto r = uint8_t(c.r), g = uint8_t(c.g), b = uint8_t(c.b);
                if (fourcc == V4L2_PIX_FMT_RGB24)
                    out.insert(out.end(), {r, g, b});
                else if (fourcc == V4L2_PIX_FMT_BGR24)
                    out.insert(out.end(), {b, g, r});
                else
                    out.insert(out.end(), {b, g, r, 0xFF});
            }
        return out;
    case V4L2_PIX_FMT_MJPEG: {
        tov::host::Image image{width, height,
                               static_cast<uint8_t *>(std::malloc(size_t(width) * height * 4))};
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const Rgb c = at(x, y);
                uint8_t *p = image.rgba + (size_t(y) * width + x) * 4;
                p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b), p[3] = 0xFF;
            }
        tov::host::EncodedImage encoded{};
        if (tov::host::encodeJpeg(image, 95, &encoded))
            out.assign(encoded.data, encoded.data + encoded.size);
        tov::host::releaseEncoded(encoded);
        tov::host::releaseImage(image);
        return out;
    }
    default:
        return out;
    }
}

// A Motion JPEG frame as many cameras send it: without its Huffman tables (DHT segments), which
// the standard ones replace.
inline std::vector<uint8_t> withoutHuffmanTables(const std::vector<uint8_t> &jpeg) {
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (jpeg[at + 1] != 0xC4)
            out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + at + 2 + length);
        at += 2 + length;
    }
    out.insert(out.end(), jpeg.begin() + at, jpeg.end());
    return out;
}

inline int32_t bytesPerLineOf(uint32_t fourcc, int32_t width) {
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
        return width * 2;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
        return width * 3;
    case V4L2_PIX_FMT_ABGR32:
        return width * 4;
    case V4L2_PIX_FMT_MJPEG:
        return 0;
    default:
        return width; // the luma plane of the 4:2:0 formats
    }
}

struct Recording {
    vd::StreamFormat format;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint64_t> timesUs;
    bool endsAfter = false; // the device goes away after the last frame
};

// frames of picture, one every intervalUs.
inline Recording record(uint32_t fourcc, int32_t width, int32_t height, int32_t frames,
                        uint64_t intervalUs, Picture picture = quadrants) {
    Recording r{{fourcc, width, height, bytesPerLineOf(fourcc, width)}, {}, {}};
    const std::vector<uint8_t> frame = makeFrame(fourcc, width, height, picture);
    for (int32_t i = 0; i < frames; ++i) {
        r.frames.push_back(frame);
        r.timesUs.push_back(1000000 + i * intervalUs);
    }
    return r;
}

// Plays a recording back; once it is played, waits as a device without new frames does.
class RecordedStream final : public vd::FrameSource {
  public:
    explicit RecordedStream(const Recording &recording) : recording_(recording) {}
    vd::StreamFormat format() const noexcept override { return recording_.format; }
    bool start() noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        interrupted_ = false;
        return true;
    }
    Next next(vd::StreamFrame *frame) noexcept override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (played_ < recording_.frames.size()) {
            const std::vector<uint8_t> &bytes = recording_.frames[played_];
            *frame = {bytes.data(), bytes.size(), recording_.timesUs[played_]};
            ++played_;
            return Next::Frame;
        }
        if (recording_.endsAfter)
            return Next::Ended;
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return interrupted_; });
        waiting_ = false;
        return Next::Interrupted;
    }
    void interrupt() noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        interrupted_ = true;
        changed_.notify_all();
    }
    void stop() noexcept override {}

    // Waits (at most ten seconds) until every frame has been taken and the next is awaited.
    bool playedOut() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_; });
    }

  private:
    const Recording &recording_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t played_ = 0;
    bool interrupted_ = false;
    bool waiting_ = false;
};

} // namespace tovtest
