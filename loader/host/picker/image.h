// Images as the system hands them over (a picked photo, an image for the photo album) and their
// JPEG and PNG representations.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tov::host {

// 8-bit R, G, B, A pixels, rows of width * 4 bytes, in a block of malloc.
struct Image {
    int32_t width;
    int32_t height;
    uint8_t *rgba;
};
void releaseImage(Image &image) noexcept;

// Bytes of an encoding, in a block of malloc.
struct EncodedImage {
    uint8_t *data;
    size_t size;
};
void releaseEncoded(EncodedImage &encoded) noexcept;

// JPEG or PNG data (told apart by their signatures) into pixels; false for anything else or
// damaged data. The file form reads a native path.
bool decodeImage(const uint8_t *data, size_t size, Image *out) noexcept;
bool decodeImageFile(const char *nativePath, Image *out) noexcept;

// quality 0 to 100.
bool encodeJpeg(const Image &image, int32_t quality, EncodedImage *out) noexcept;
bool encodePng(const Image &image, EncodedImage *out) noexcept;

} // namespace tov::host
