// JPEG through libjpeg, PNG through libpng's simplified interface. libjpeg reports errors by
// calling error_exit, which must not return: it jumps back to the call that started the work.
#include "host/picker/image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace tov::host {

namespace {

// Larger images are refused: their pixel blocks would not be worth the memory.
constexpr int64_t kMaxPixels = 64 * 1024 * 1024;

bool sizeAcceptable(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= 65535 && height <= 65535 &&
           width * height <= kMaxPixels;
}

struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void jpegErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1);
}

void jpegSilence(j_common_ptr) {}

bool isJpeg(const uint8_t *data, size_t size) {
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool isPng(const uint8_t *data, size_t size) {
    return size >= 8 && png_sig_cmp(const_cast<png_bytep>(data), 0, 8) == 0;
}

// Kept outside the jump's reach so that a longjmp never leaves a stale copy in a register.
struct JpegDecode {
    jpeg_decompress_struct info;
    JpegError error;
    uint8_t *pixels;
    uint8_t *row;
};

// The state lives in the caller's frame: locals of the function that calls setjmp would be
// indeterminate after the jump.
bool decodeJpegWith(JpegDecode &d, const uint8_t *data, size_t size, Image *out) {
    d.info.err = jpeg_std_error(&d.error.manager);
    d.error.manager.error_exit = jpegErrorExit;
    d.error.manager.output_message = jpegSilence;
    if (setjmp(d.error.jump)) {
        jpeg_destroy_decompress(&d.info);
        std::free(d.pixels);
        std::free(d.row);
        return false;
    }
    jpeg_create_decompress(&d.info);
    jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d.info, TRUE);
    d.info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d.info);
    const int64_t width = d.info.output_width, height = d.info.output_height;
    if (!sizeAcceptable(width, height) || d.info.output_components != 3)
        std::longjmp(d.error.jump, 1);
    d.pixels = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(width * height * 4)));
    d.row = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(width * 3)));
    if (!d.pixels || !d.row)
        std::longjmp(d.error.jump, 1);
    while (d.info.output_scanline < d.info.output_height) {
        uint8_t *target = d.pixels + static_cast<size_t>(d.info.output_scanline) * width * 4;
        JSAMPROW rows[1] = {d.row};
        jpeg_read_scanlines(&d.info, rows, 1);
        for (int64_t x = 0; x < width; ++x) {
            std::memcpy(target + x * 4, d.row + x * 3, 3);
            target[x * 4 + 3] = 0xFF;
        }
    }
    jpeg_finish_decompress(&d.info);
    jpeg_destroy_decompress(&d.info);
    std::free(d.row);
    *out = Image{static_cast<int32_t>(width), static_cast<int32_t>(height), d.pixels};
    return true;
}

bool decodeJpeg(const uint8_t *data, size_t size, Image *out) {
    JpegDecode d{};
    return decodeJpegWith(d, data, size, out);
}

bool decodePng(const uint8_t *data, size_t size, Image *out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size))
        return false;
    image.format = PNG_FORMAT_RGBA;
    if (!sizeAcceptable(image.width, image.height)) {
        png_image_free(&image);
        return false;
    }
    auto *pixels = static_cast<uint8_t *>(std::malloc(PNG_IMAGE_SIZE(image)));
    if (!pixels) {
        png_image_free(&image);
        return false;
    }
    if (!png_image_finish_read(&image, nullptr, pixels, 0, nullptr)) {
        std::free(pixels);
        return false;
    }
    *out = Image{static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), pixels};
    return true;
}

struct JpegEncode {
    jpeg_compress_struct info;
    JpegError error;
    unsigned char *data;
    unsigned long size;
    uint8_t *row;
};

} // namespace

void releaseImage(Image &image) noexcept {
    std::free(image.rgba);
    image = Image{};
}

void releaseEncoded(EncodedImage &encoded) noexcept {
    std::free(encoded.data);
    encoded = EncodedImage{};
}

bool decodeImage(const uint8_t *data, size_t size, Image *out) noexcept {
    if (!data || !out)
        return false;
    if (isJpeg(data, size))
        return decodeJpeg(data, size, out);
    if (isPng(data, size))
        return decodePng(data, size, out);
    return false;
}

bool decodeImageFile(const char *nativePath, Image *out) noexcept {
    std::FILE *file = nativePath ? std::fopen(nativePath, "rb") : nullptr;
    if (!file)
        return false;
    uint8_t *data = nullptr;
    size_t size = 0;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    long length = ok ? std::ftell(file) : -1;
    ok = length > 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        size = static_cast<size_t>(length);
        data = static_cast<uint8_t *>(std::malloc(size));
        ok = data && std::fread(data, 1, size, file) == size;
    }
    std::fclose(file);
    ok = ok && decodeImage(data, size, out);
    std::free(data);
    return ok;
}

namespace {

bool encodeJpegWith(JpegEncode &e, const Image &image, int32_t quality, EncodedImage *out) {
    e.info.err = jpeg_std_error(&e.error.manager);
    e.error.manager.error_exit = jpegErrorExit;
    e.error.manager.output_message = jpegSilence;
    if (setjmp(e.error.jump)) {
        jpeg_destroy_compress(&e.info);
        std::free(e.data);
        std::free(e.row);
        return false;
    }
    jpeg_create_compress(&e.info);
    jpeg_mem_dest(&e.info, &e.data, &e.size);
    e.info.image_width = static_cast<JDIMENSION>(image.width);
    e.info.image_height = static_cast<JDIMENSION>(image.height);
    e.info.input_components = 3;
    e.info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&e.info);
    jpeg_set_quality(&e.info, quality < 0 ? 0 : quality > 100 ? 100 : quality, TRUE);
    e.row = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(image.width) * 3));
    if (!e.row)
        std::longjmp(e.error.jump, 1);
    jpeg_start_compress(&e.info, TRUE);
    while (e.info.next_scanline < e.info.image_height) {
        const uint8_t *source =
            image.rgba + static_cast<size_t>(e.info.next_scanline) * image.width * 4;
        for (int32_t x = 0; x < image.width; ++x)
            std::memcpy(e.row + x * 3, source + x * 4, 3);
        JSAMPROW rows[1] = {e.row};
        jpeg_write_scanlines(&e.info, rows, 1);
    }
    jpeg_finish_compress(&e.info);
    jpeg_destroy_compress(&e.info);
    std::free(e.row);
    // jpeg_mem_dest's block comes from malloc, as releaseEncoded expects.
    *out = EncodedImage{e.data, static_cast<size_t>(e.size)};
    return true;
}

} // namespace

bool encodeJpeg(const Image &image, int32_t quality, EncodedImage *out) noexcept {
    if (!out || !image.rgba || !sizeAcceptable(image.width, image.height))
        return false;
    JpegEncode e{};
    return encodeJpegWith(e, image, quality, out);
}

bool encodePng(const Image &image, EncodedImage *out) noexcept {
    if (!out || !image.rgba || !sizeAcceptable(image.width, image.height))
        return false;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(png, size, 0, image.rgba, 0, nullptr))
        return false;
    auto *data = static_cast<uint8_t *>(std::malloc(size));
    if (!data)
        return false;
    if (!png_image_write_to_memory(&png, data, &size, 0, image.rgba, 0, nullptr)) {
        std::free(data);
        return false;
    }
    *out = EncodedImage{data, size};
    return true;
}

} // namespace tov::host
