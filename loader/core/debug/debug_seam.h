// What the Debug module needs from modules that are not in the tree yet; each function says
// what it stands for. debug_seam.cpp holds the stand-ins.
#pragma once

#include <cstdint>

namespace tov::debug::seam {

// Leaves the loader with status (the start-up module's exit of the loader).
[[noreturn]] void exitLoader(int32_t status) noexcept;
// Pixel value of a colour in a surface pixel type (surface pixel conversion).
uint32_t convertRgb(uint32_t pixelType, uint32_t r, uint32_t g, uint32_t b) noexcept;

} // namespace tov::debug::seam
