// PNG pictures for the window (the launch image), decoded with libpng's simplified reader.
#include <png.h>

#include <cstdlib>
#include <cstring>

#include "host/output/output.h"

namespace tov::host::output {

bool readPng(const char *path, Picture *out) noexcept {
    *out = Picture{};
    if (!path)
        return false;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path))
        return false;
    if (image.width == 0 || image.height == 0 || image.width > kMaxPictureSide ||
        image.height > kMaxPictureSide) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_BGRA;
    const size_t size = static_cast<size_t>(image.width) * image.height * 4;
    auto *pixels = static_cast<uint8_t *>(std::malloc(size));
    if (!pixels) {
        png_image_free(&image);
        return false;
    }
    if (!png_image_finish_read(&image, nullptr, pixels, 0, nullptr)) {
        std::free(pixels);
        png_image_free(&image);
        return false;
    }
    // Over a black window: each colour weighed by its alpha, which the window has no use for.
    for (size_t i = 0; i < size; i += 4) {
        const uint32_t alpha = pixels[i + 3];
        if (alpha != 255)
            for (int c = 0; c < 3; ++c)
                pixels[i + c] = static_cast<uint8_t>((pixels[i + c] * alpha + 127) / 255);
        pixels[i + 3] = 0;
    }
    *out = Picture{image.width, image.height, pixels};
    return true;
}

void freePicture(Picture *picture) noexcept {
    std::free(picture->pixels);
    *picture = Picture{};
}

} // namespace tov::host::output
