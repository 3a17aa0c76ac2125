// The public key images are checked against. Signing tools install a key after the link by
// finding the marker in the executable and writing the fields that follow it; the active byte
// 255 means that no key is installed and images need no signature.
#include "image/image.h"

// In read-only data (image_key_block.S); tools rewrite it in the executable after the link.
extern "C" const tov::image::KeyBlock g_tovLoaderKey;

namespace {

const tov::image::KeyBlock *key() noexcept {
    return &g_tovLoaderKey;
}

} // namespace

// The lengths are kept within their fields whatever a tool wrote.
extern "C" uint8_t tovLoaderKeyGetModulusLength() noexcept {
    uint8_t length = key()->modulusLength;
    return length <= sizeof(key()->modulus) ? length : sizeof(key()->modulus);
}
extern "C" const uint8_t *tovLoaderKeyGetModulus() noexcept {
    return key()->modulus;
}
extern "C" uint8_t tovLoaderKeyGetExponentLength() noexcept {
    uint8_t length = key()->exponentLength;
    return length <= sizeof(key()->exponent) ? length : sizeof(key()->exponent);
}
extern "C" const uint8_t *tovLoaderKeyGetExponent() noexcept {
    return key()->exponent;
}
extern "C" int32_t tovLoaderKeyIsActive() noexcept {
    return key()->active != 255 ? 1 : 0;
}
