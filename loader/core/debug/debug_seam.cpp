// Stand-in for the Surface module's pixel conversion, until that module is in the tree.
#include "debug/debug_seam.h"

namespace tov::debug::seam {

// Channels are cut to 8 bits; with type bit 0x800 red and blue swap places, and without it bit
// 0x400 must be set or the result is 0.
uint32_t convertRgb(uint32_t type, uint32_t r, uint32_t g, uint32_t b) noexcept {
    r &= 0xFF;
    g &= 0xFF;
    b &= 0xFF;
    if (type & 0x800) {
        uint32_t t = r;
        r = b;
        b = t;
    } else if (!(type & 0x400)) {
        return 0;
    }
    // The low four bits pick the packing; type 0x402 packs 5-6-5, so white gives 0xF800|0x7E0|0x1F
    // = 0xFFFF.
    switch (type & 0xF) {
    case 1:
        return ((r << 4) & 0xF00) | (g & 0xF0) | (b >> 4);
    case 2:
        return ((r << 8) & 0xF800) | ((g << 3) & 0x7E0) | (b >> 3);
    case 3:
        return ((r << 7) & 0x7C00) | ((g << 2) & 0x3E0) | (b >> 3) | 0x8000;
    case 4:
        return ((r << 10) & 0x3F000) | ((g << 4) & 0xFC0) | (b >> 2) | 0xFF000000u;
    case 5:
        return (r << 16) | (g << 8) | b | 0xFF000000u;
    case 6:
        return ((r << 8) & 0xF800) | ((g << 3) & 0x7C0) | ((b >> 2) & 0x3E);
    case 7:
        return (r << 24) | (g << 16) | (b << 8) | 0xFF;
    default:
        return 0;
    }
}

} // namespace tov::debug::seam
