// What the Debug module needs from the Surface module, which is not in the tree yet.
// debug_seam.cpp holds the stand-in.
#pragma once

#include <cstdint>

namespace tov::debug::seam {

// Pixel value of a colour in a surface pixel type (surface pixel conversion).
uint32_t convertRgb(uint32_t pixelType, uint32_t r, uint32_t g, uint32_t b) noexcept;

} // namespace tov::debug::seam
