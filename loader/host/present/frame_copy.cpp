// Frame copies of the presenters.
#include "host/present/frame_copy.h"

#include <cstdlib>
#include <cstring>

namespace tov::host::present {

FrameCopy::~FrameCopy() {
    release();
}

// Clears first, so every failed return leaves the copy empty; the buffer only grows and is reused
// from frame to frame. Rows are packed: with width 3 and pitch 16, each 12-byte row is read at 0,
// 16, 32 and written at 0, 12, 24.
bool FrameCopy::take(const Frame &frame) noexcept {
    clear();
    const size_t row = static_cast<size_t>(frame.width) * 4;
    const size_t size = row * frame.height;
    if (!frame.pixels || !size || frame.pitch < 0 || static_cast<size_t>(frame.pitch) < row)
        return false;
    if (size > capacity_) {
        void *grown = std::realloc(pixels_, size);
        if (!grown)
            return false;
        pixels_ = grown;
        capacity_ = size;
    }
    auto *out = static_cast<uint8_t *>(pixels_);
    const auto *in = static_cast<const uint8_t *>(frame.pixels);
    for (uint32_t y = 0; y < frame.height; ++y)
        std::memcpy(out + y * row, in + static_cast<size_t>(y) * frame.pitch, row);
    width_ = frame.width;
    height_ = frame.height;
    return true;
}

uint32_t FrameCopy::pixel(uint32_t x, uint32_t y) const noexcept {
    if (x >= width_ || y >= height_)
        return 0;
    uint32_t value;
    // Rows are packed at width * 4 bytes, so (x, y) lies at (y * width + x) * 4; memcpy reads it
    // with no alignment demands.
    std::memcpy(&value,
                static_cast<const uint8_t *>(pixels_) + (static_cast<size_t>(y) * width_ + x) * 4,
                4);
    return value;
}

void FrameCopy::release() noexcept {
    std::free(pixels_);
    pixels_ = nullptr;
    capacity_ = 0;
    clear();
}

} // namespace tov::host::present
