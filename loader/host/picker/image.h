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

enum class ImageType : uint8_t { None, Jpeg, Png };

// JPEG or PNG data (told apart by their signatures) into pixels; false for anything else,
// damaged data, or a picture larger than the bound (64 Mi pixels, sides up to 65535), refused
// from its header before anything is decoded. A JPEG is read as the loader reads every JPEG
// (host/jpeg/jpeg.h): refused when its data ends early, and as it is read once it has more scans
// than encoders write, or more work than their scans ask of a picture of its size.
// Of a PNG, only the chunks its pixels are made from are read. The file form reads a native
// path.
bool decodeImage(const uint8_t *data, size_t size, Image *out) noexcept;
bool decodeImageFile(const char *nativePath, Image *out) noexcept;

// The type of the photo file at a native path, told from its first bytes and nothing else:
// None for another file, one that is not a regular file, or one larger than a photo of a
// picture within the bound can be.
ImageType imageFileType(const char *nativePath) noexcept;

// quality 0 to 100.
bool encodeJpeg(const Image &image, int32_t quality, EncodedImage *out) noexcept;
bool encodePng(const Image &image, EncodedImage *out) noexcept;

// Asked as a conversion goes on; true ends it as a failure.
using StopRequested = bool (*)() noexcept;

// The photo file at a native path encoded again as JPEG (at quality) or PNG, one row at a time:
// its pixels are never held whole, but for an interlaced PNG, whose rows only come together at
// its end. False as decodeImageFile is, when the encoding fails, or when stop (if given) answers
// true: it is asked between rows, and while a JPEG of several scans is read, within each scan.
bool convertImageFile(const char *nativePath, ImageType encoding, int32_t quality,
                      EncodedImage *out, StopRequested stop = nullptr) noexcept;

} // namespace tov::host
