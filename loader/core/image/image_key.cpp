// The public key images are checked against. Signing tools install a key after the link by
// finding the marker in the executable and writing the fields that follow it; the active byte
// 255 means that no key is installed and images need no signature.
#include "image/image.h"

namespace {

// Read through an opaque pointer: the fields change in the file after the link, so their
// compiled-in values must not be folded into the code.
__attribute__((used)) const tov::image::KeyBlock g_tovLoaderKey = {
    {'_', '_', 'Q', 'A', '_', 'K', 'E', 'Y', '_', 'S', 'E', 'A',
     'R', 'C', 'H', '_', 'S', 'T', 'R', 'I', 'N', 'G', '_', '_'},
    0,
    {},
    0,
    {},
    255,
};

const tov::image::KeyBlock *key() noexcept {
    const tov::image::KeyBlock *block = &g_tovLoaderKey;
    asm("" : "+r"(block));
    return block;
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
