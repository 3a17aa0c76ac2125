// A copy of a frame's pixels, rows packed, for the presenters that keep what they showed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/present/present.h"

namespace tov::host::present {

class FrameCopy {
  public:
    FrameCopy() = default;
    FrameCopy(const FrameCopy &) = delete;
    FrameCopy &operator=(const FrameCopy &) = delete;
    ~FrameCopy();

    // Copies the frame (the buffer grows as needed); false, and an empty copy, without pixels,
    // with a pitch shorter than a row, or without memory.
    bool take(const Frame &frame) noexcept;
    // The pixel (x, y) as a 32-bit value; 0 outside the copy.
    uint32_t pixel(uint32_t x, uint32_t y) const noexcept;
    uint32_t width() const noexcept { return width_; }
    uint32_t height() const noexcept { return height_; }
    // Empty, the buffer kept; release frees it too.
    void clear() noexcept { width_ = height_ = 0; }
    void release() noexcept;

  private:
    void *pixels_ = nullptr;
    size_t capacity_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};

} // namespace tov::host::present
