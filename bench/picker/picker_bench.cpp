// The picker's conversion of a picked photo, which a player waits for, against a plain
// whole-buffer decode and encode of the same file with libjpeg and libpng, the two run in turn:
// a 4000 x 3000 JPEG encoded again as a JPEG, and an 8192 x 8192 PNG as a PNG (2048 x 2048 in a
// brief run). Beside the time, the peak memory each side takes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// libjpeg's header needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <png.h>

#include "host/picker/image.h"
#include "paired.h"
#include "unit/peak_memory.h"
#include "unit/photo_maker.h"

namespace {

using tov::host::EncodedImage;
using tov::host::ImageType;

// The JPEG quality a pick asks for.
constexpr int32_t kQuality = 90;
constexpr size_t kBytesPerPixel = 4;

// Light going smoothly across the picture, with a fine grain, as in a photo.
tovtest::RowAt photoRows(int32_t width, int32_t height) {
    return [=](int32_t y, tovtest::Rgba *row) {
        for (int32_t x = 0; x < width; ++x) {
            const auto grain = static_cast<uint8_t>(
                (static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 2246822519u) >>
                29);
            row[x] = {static_cast<uint8_t>(x * 200 / width + grain),
                      static_cast<uint8_t>(y * 200 / height + grain),
                      static_cast<uint8_t>((x + y) * 200 / (width + height) + grain), 255};
        }
    };
}

// A photo file of the type, made once in a temporary directory that goes at the end of the run.
struct Photo {
    ImageType type;
    int32_t width, height;
    std::filesystem::path path;

    Photo(ImageType type, int32_t width, int32_t height)
        : type(type), width(width), height(height) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tov-picker-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return;
        path =
            std::filesystem::path(pattern) / (type == ImageType::Jpeg ? "photo.jpg" : "photo.png");
        tovtest::writeBytes(
            path,
            type == ImageType::Jpeg
                ? tovtest::jpegBytes(width, height, 3, false, photoRows(width, height))
                : tovtest::pngBytes(width, height, tovtest::PngKind{}, photoRows(width, height)));
    }
    ~Photo() {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path.parent_path(), ignored);
    }
    int64_t pixels() const { return int64_t{width} * height; }
};

const Photo &jpegPhoto() {
    static const Photo photo(ImageType::Jpeg, 4000, 3000);
    return photo;
}

const Photo &pngPhoto() {
    static const int32_t side = tov::bench::brief() ? 2048 : 8192;
    static const Photo photo(ImageType::Png, side, side);
    return photo;
}

// A block of bytes, not cleared before it is written, as a block of malloc would be.
struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    explicit Block(size_t size) : bytes(new uint8_t[size]), size(size) {}
    uint8_t *data() const { return bytes.get(); }
};

Block readWhole(const std::filesystem::path &path) {
    std::error_code failed;
    const auto size = std::filesystem::file_size(path, failed);
    Block file(failed ? 0 : size);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char *>(file.data()), static_cast<std::streamsize>(file.size));
    file.size = static_cast<size_t>(in.gcount());
    return file;
}

// ---- The plain way: the whole file read, decoded into a whole picture, and that encoded.

// An encoding as a side gives it: in a block of malloc (the picker's, libjpeg's), or in a
// vector.
struct Encoding {
    EncodedImage block{};
    std::vector<uint8_t> bytes;
    const uint8_t *data() const { return block.data ? block.data : bytes.data(); }
    size_t size() const { return block.data ? block.size : bytes.size(); }
    void release() {
        tov::host::releaseEncoded(block);
        std::vector<uint8_t>().swap(bytes);
    }
};

bool wholeBufferJpeg(const std::filesystem::path &path, Encoding *out) {
    const Block file = readWhole(path);
    jpeg_decompress_struct in{};
    jpeg_error_mgr inErrors{};
    in.err = jpeg_std_error(&inErrors);
    jpeg_create_decompress(&in);
    jpeg_mem_src(&in, file.data(), file.size);
    jpeg_read_header(&in, TRUE);
    in.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&in);
    const JDIMENSION width = in.output_width, height = in.output_height;
    const size_t stride = size_t{width} * kBytesPerPixel;
    const Block pixels(stride * height);
    while (in.output_scanline < height) {
        JSAMPROW row = pixels.data() + stride * in.output_scanline;
        jpeg_read_scanlines(&in, &row, 1);
    }
    jpeg_finish_decompress(&in);
    jpeg_destroy_decompress(&in);

    jpeg_compress_struct encoder{};
    jpeg_error_mgr outErrors{};
    encoder.err = jpeg_std_error(&outErrors);
    jpeg_create_compress(&encoder);
    unsigned char *data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&encoder, &data, &size);
    encoder.image_width = width;
    encoder.image_height = height;
    encoder.input_components = static_cast<int>(kBytesPerPixel);
    encoder.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&encoder);
    jpeg_set_quality(&encoder, kQuality, TRUE);
    jpeg_start_compress(&encoder, TRUE);
    while (encoder.next_scanline < height) {
        JSAMPROW row = pixels.data() + stride * encoder.next_scanline;
        jpeg_write_scanlines(&encoder, &row, 1);
    }
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    out->block = EncodedImage{data, size};
    return true;
}

// A whole picture: its rows, each of width RGBA pixels.
struct Picture {
    png_uint_32 width = 0, height = 0;
    std::optional<Block> pixels;
    std::vector<png_bytep> rows;
};

struct PngBytes {
    const uint8_t *at;
    const uint8_t *end;
};

void readPng(png_structp png, png_bytep data, size_t length) {
    auto &bytes = *static_cast<PngBytes *>(png_get_io_ptr(png));
    if (length > static_cast<size_t>(bytes.end - bytes.at))
        png_error(png, "the data ends early");
    std::copy(bytes.at, bytes.at + length, data);
    bytes.at += length;
}

void writePng(png_structp png, png_bytep data, size_t length) {
    auto &encoding = *static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    encoding.insert(encoding.end(), data, data + length);
}

bool decodeWholePng(const Block &file, Picture &picture) {
    PngBytes bytes{file.data(), file.data() + file.size};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &bytes, readPng);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    picture.width = png_get_image_width(png, info);
    picture.height = png_get_image_height(png, info);
    const size_t stride = png_get_rowbytes(png, info);
    picture.pixels.emplace(stride * picture.height);
    for (png_uint_32 y = 0; y < picture.height; ++y)
        picture.rows.push_back(picture.pixels->data() + stride * y);
    png_read_image(png, picture.rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool encodeWholePng(Picture &picture, std::vector<uint8_t> &encoding) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &encoding, writePng, nullptr);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, picture.rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool wholeBufferPng(const std::filesystem::path &path, Encoding *out) {
    Picture picture;
    return decodeWholePng(readWhole(path), picture) && encodeWholePng(picture, out->bytes);
}

// ---- Checks and figures.

uint32_t bigEndian(const uint8_t *bytes, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// The size an encoding declares in its header (its frame header for a JPEG); 0 x 0 when it is
// not an encoding of the type.
std::pair<uint32_t, uint32_t> declaredSize(const Encoding &encoding, ImageType type) {
    const uint8_t *data = encoding.data();
    const size_t size = data ? encoding.size() : 0;
    if (type == ImageType::Png)
        return size > 24 && png_sig_cmp(data, 0, 8) == 0
                   ? std::pair(bigEndian(data + 16, 4), bigEndian(data + 20, 4))
                   : std::pair(0u, 0u);
    // Segments after the start of the picture, each FF, its code and a length, up to the frame.
    for (size_t at = 2; size >= 2 && data[0] == 0xFF && data[1] == 0xD8 && at + 9 < size;) {
        if (data[at] != 0xFF)
            break;
        const uint8_t code = data[at + 1];
        if (code == 0xC0 || code == 0xC1 || code == 0xC2)
            return {bigEndian(data + at + 7, 2), bigEndian(data + at + 5, 2)};
        at += 2 + bigEndian(data + at + 2, 2);
    }
    return {0, 0};
}

// How far a JPEG's picture may be from the photo's: the mean over its samples of the difference,
// the photo having been a JPEG already and encoded once again.
constexpr double kJpegMeanDifference = 4;

struct JpegErrors {
    jpeg_error_mgr manager{};
    std::jmp_buf failed{};
};

[[noreturn]] void jpegFailed(j_common_ptr decoder) {
    std::longjmp(reinterpret_cast<JpegErrors *>(decoder->err)->failed, 1);
}

// The picture of a JPEG in bytes, decoded whole into RGBA rows; false when the decoder fails or
// warns (a JPEG that ends early is decoded with a warning).
bool decodeWholeJpeg(const uint8_t *bytes, size_t size, Picture &picture) {
    jpeg_decompress_struct in{};
    JpegErrors errors;
    in.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFailed;
    jpeg_create_decompress(&in);
    if (setjmp(errors.failed)) {
        jpeg_destroy_decompress(&in);
        return false;
    }
    jpeg_mem_src(&in, bytes, size);
    jpeg_read_header(&in, TRUE);
    in.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&in);
    picture.width = in.output_width;
    picture.height = in.output_height;
    const size_t stride = size_t{picture.width} * kBytesPerPixel;
    picture.pixels.emplace(stride * picture.height);
    for (png_uint_32 y = 0; y < picture.height; ++y)
        picture.rows.push_back(picture.pixels->data() + stride * y);
    while (in.output_scanline < picture.height)
        jpeg_read_scanlines(&in, &picture.rows[in.output_scanline], 1);
    jpeg_finish_decompress(&in);
    const bool whole = errors.manager.num_warnings == 0;
    jpeg_destroy_decompress(&in);
    return whole;
}

// What is wrong with an encoding of the photo, empty when nothing: it is of the photo's type and
// size, decodes whole, and its picture is the photo's (sample for sample for a PNG, within
// kJpegMeanDifference for a JPEG).
std::string wrongEncoding(const Encoding &encoding, const Photo &photo) {
    const auto [width, height] = declaredSize(encoding, photo.type);
    if (width != static_cast<uint32_t>(photo.width) ||
        height != static_cast<uint32_t>(photo.height))
        return "the encoding is not one of a " + std::to_string(photo.width) + " x " +
               std::to_string(photo.height) + " picture of the photo's type";
    Picture picture;
    Block bytes(encoding.size());
    std::copy(encoding.data(), encoding.data() + encoding.size(), bytes.data());
    if (!(photo.type == ImageType::Jpeg ? decodeWholeJpeg(bytes.data(), bytes.size, picture)
                                        : decodeWholePng(bytes, picture)))
        return "the encoding does not decode whole";
    if (picture.width != width || picture.height != height)
        return "the encoding decodes to a " + std::to_string(picture.width) + " x " +
               std::to_string(picture.height) + " picture";
    const tovtest::RowAt rowAt = photoRows(photo.width, photo.height);
    std::vector<tovtest::Rgba> row(static_cast<size_t>(photo.width));
    uint64_t difference = 0;
    for (int32_t y = 0; y < photo.height; ++y) {
        rowAt(y, row.data());
        const uint8_t *decoded = picture.rows[static_cast<size_t>(y)];
        for (int32_t x = 0; x < photo.width; ++x, decoded += kBytesPerPixel) {
            const tovtest::Rgba &pixel = row[static_cast<size_t>(x)];
            const int samples[3] = {pixel.r, pixel.g, pixel.b};
            for (int k = 0; k < 3; ++k)
                difference += static_cast<uint64_t>(std::abs(decoded[k] - samples[k]));
            if (photo.type == ImageType::Png && (difference != 0 || decoded[3] != pixel.a))
                return "the encoding's picture differs from the photo's at " + std::to_string(x) +
                       ", " + std::to_string(y);
        }
    }
    const double mean =
        static_cast<double>(difference) / (3.0 * static_cast<double>(photo.pixels()));
    if (mean > kJpegMeanDifference)
        return "the encoding's picture differs from the photo's by " + std::to_string(mean) +
               " a sample, more than " + std::to_string(kJpegMeanDifference);
    return {};
}

// What a side's turns leave: the last one's encoding, and the peak memory of each.
struct Turns {
    bool converted = false;
    Encoding encoding;
    int64_t resident = 0;   // before the turn
    bool peakTaken = false; // the turn's peak is in peaks
    std::vector<double> peaks;
    // The turn's peak memory, taken once, before anything but the turn has taken memory.
    void takePeak() {
        if (!peakTaken)
            peaks.push_back(static_cast<double>(tovtest::processStatusBytes("VmHWM") - resident));
        peakTaken = true;
    }
};

// One side: the photo converted into an encoding of its type, timed; around it, not timed, the
// peak memory it takes (the C library's free memory handed back first, so that none of it is
// taken again unseen) and the encoding released. Its check, its peak taken first: the encoding
// is the photo's (wrongEncoding).
tov::bench::Side side(const char *name, const Photo &photo,
                      bool (*convert)(const Photo &, Encoding *), Turns &turns) {
    return {
        .name = name,
        .work = [&photo, convert, &turns] { turns.converted = convert(photo, &turns.encoding); },
        .before =
            [&turns] {
                malloc_trim(0);
                tovtest::resetResidentPeak();
                turns.resident = tovtest::processStatusBytes("VmRSS");
                turns.peakTaken = false;
            },
        .after =
            [&turns] {
                turns.takePeak();
                turns.encoding.release();
            },
        .check =
            [&photo, &turns] {
                turns.takePeak();
                if (!turns.converted)
                    return std::string("the conversion failed");
                return wrongEncoding(turns.encoding, photo);
            }};
}

bool byPicker(const Photo &photo, Encoding *out) {
    return tov::host::convertImageFile(photo.path.c_str(), photo.type, kQuality, &out->block);
}

bool byWholeBuffer(const Photo &photo, Encoding *out) {
    return photo.type == ImageType::Jpeg ? wholeBufferJpeg(photo.path, out)
                                         : wholeBufferPng(photo.path, out);
}

// The picker's conversion and the whole-buffer one in turn (bench/paired), one photo a turn
// each. Reported: nanoseconds per pixel (picker_ns, whole_buffer_ns), the picker's time over the
// whole-buffer one's (picker_over_whole_buffer), and the most memory each side's turn took, in
// megabytes (10^6 bytes) of resident memory (picker_peak_MB, whole_buffer_peak_MB, medians).
void conversions(benchmark::State &state, const Photo &photo) {
    if (photo.path.empty() || !std::filesystem::exists(photo.path)) {
        state.SkipWithError("the photo could not be made");
        return;
    }
    if (!tovtest::resetResidentPeak()) {
        state.SkipWithError("the peak memory cannot be measured here");
        return;
    }
    Turns picker, wholeBuffer;
    tov::bench::compareInTurn(state, static_cast<double>(photo.pixels()),
                              {side("picker", photo, byPicker, picker),
                               side("whole_buffer", photo, byWholeBuffer, wholeBuffer)});
    state.counters["picker_peak_MB"] = tov::bench::median(picker.peaks) / 1e6;
    state.counters["whole_buffer_peak_MB"] = tov::bench::median(wholeBuffer.peaks) / 1e6;
}

void BM_ConvertJpegPairedPickerVsWholeBuffer(benchmark::State &state) {
    conversions(state, jpegPhoto());
}
void BM_ConvertPngPairedPickerVsWholeBuffer(benchmark::State &state) {
    conversions(state, pngPhoto());
}
BENCHMARK(BM_ConvertJpegPairedPickerVsWholeBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertPngPairedPickerVsWholeBuffer)->Unit(benchmark::kMillisecond);

} // namespace
