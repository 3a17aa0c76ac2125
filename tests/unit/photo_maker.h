// Shared by the tests that need photos: PNG and JPEG encodings of any size and kind made in the
// test, their pixels given a row at a time so that a picture at the bound costs no more than its
// encoding, and hostile files: ones that only declare a size, repeat a scan, or carry texts that
// inflate a thousandfold.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// libjpeg's header needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace tovtest {

struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba &) const = default;
};
// Fills row y of a picture width pixels wide.
using RowAt = std::function<void(int32_t y, Rgba *row)>;

// Left half one colour, right half another.
inline RowAt halves(int32_t width, Rgba left, Rgba right) {
    return [=](int32_t, Rgba *row) {
        for (int32_t x = 0; x < width; ++x)
            row[x] = x < width / 2 ? left : right;
    };
}

struct PngKind {
    int colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    int bitDepth = 8;
    bool interlaced = false;
};

namespace detail {

inline void appendPng(png_structp png, png_bytep data, size_t length) {
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<char *>(data), length);
}

} // namespace detail

// A PNG of the kind: grey samples are taken from red; a palette picture has black (opaque) and
// white (transparent) and takes white where red is above 127.
inline std::string pngBytes(int32_t width, int32_t height, PngKind kind, const RowAt &rowAt) {
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &bytes, detail::appendPng, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 kind.bitDepth, kind.colorType,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (kind.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[2] = {{0, 0, 0}, {255, 255, 255}};
        png_byte transparency[2] = {255, 0};
        png_set_PLTE(png, info, palette, 2);
        png_set_tRNS(png, info, transparency, 2, nullptr);
    }
    png_set_filter(png, 0, PNG_FILTER_NONE); // quick for large pictures
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    const int sampleBytes = kind.bitDepth == 16 ? 2 : 1;
    std::vector<Rgba> pixels(static_cast<size_t>(width));
    std::vector<png_byte> row(png_get_rowbytes(png, info));
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (int32_t y = 0; y < height; ++y) {
            rowAt(y, pixels.data());
            std::fill(row.begin(), row.end(), 0);
            for (int32_t x = 0; x < width; ++x) {
                const Rgba &p = pixels[x];
                if (kind.colorType == PNG_COLOR_TYPE_PALETTE) {
                    if (p.r > 127)
                        row[x / (8 / kind.bitDepth)] |= static_cast<png_byte>(
                            1 << (8 - kind.bitDepth - (x % (8 / kind.bitDepth)) * kind.bitDepth));
                    continue;
                }
                const uint8_t all[4] = {p.r, p.g, p.b, p.a};
                const uint8_t grey[2] = {p.r, p.a};
                const uint8_t *samples = channels <= 2 ? grey : all;
                for (int c = 0; c < channels; ++c)
                    for (int b = 0; b < sampleBytes; ++b)
                        row[(static_cast<size_t>(x) * channels + c) * sampleBytes + b] = samples[c];
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

namespace detail {

// A JPEG of 1 (grey, from red) or 3 components, set up by configure before it is written.
inline std::string jpegWith(int32_t width, int32_t height, int components, const RowAt &rowAt,
                            int quality,
                            const std::function<void(jpeg_compress_struct &)> &configure) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char *data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &data, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    configure(info);
    jpeg_start_compress(&info, TRUE);
    std::vector<Rgba> pixels(static_cast<size_t>(width));
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * components);
    while (info.next_scanline < info.image_height) {
        rowAt(static_cast<int32_t>(info.next_scanline), pixels.data());
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t all[3] = {pixels[x].r, pixels[x].g, pixels[x].b};
            for (int c = 0; c < components; ++c)
                row[static_cast<size_t>(x) * components + c] = all[c];
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<char *>(data), size);
    std::free(data);
    return bytes;
}

} // namespace detail

// A JPEG of 1 (grey, from red) or 3 components.
inline std::string jpegBytes(int32_t width, int32_t height, int components, bool progressive,
                             const RowAt &rowAt, int quality = 95) {
    return detail::jpegWith(width, height, components, rowAt, quality,
                            [progressive](jpeg_compress_struct &info) {
                                if (progressive)
                                    jpeg_simple_progression(&info);
                            });
}

// The same, arithmetic-coded.
inline std::string jpegArithmeticBytes(int32_t width, int32_t height, int components,
                                       bool progressive, const RowAt &rowAt) {
    return detail::jpegWith(width, height, components, rowAt, 95,
                            [progressive](jpeg_compress_struct &info) {
                                info.arith_code = TRUE;
                                if (progressive)
                                    jpeg_simple_progression(&info);
                            });
}

// A JPEG of 3 components, baseline unless progressive, whose coding restarts every units MCUs
// of each scan, each restart marked.
inline std::string jpegRestarting(int32_t width, int32_t height, unsigned units, bool arithmetic,
                                  const RowAt &rowAt, bool progressive = false) {
    return detail::jpegWith(width, height, 3, rowAt, 95,
                            [units, arithmetic, progressive](jpeg_compress_struct &info) {
                                info.restart_interval = units;
                                info.arith_code = arithmetic ? TRUE : FALSE;
                                if (progressive)
                                    jpeg_simple_progression(&info);
                            });
}

// A JPEG of 1 or 3 components written in the scans given (a script as libjpeg takes it).
inline std::string jpegInScans(int32_t width, int32_t height, int components, const RowAt &rowAt,
                               const std::vector<jpeg_scan_info> &scans, bool arithmetic = false) {
    return detail::jpegWith(width, height, components, rowAt, 95,
                            [&scans, arithmetic](jpeg_compress_struct &info) {
                                info.arith_code = arithmetic ? TRUE : FALSE;
                                info.scan_info = scans.data();
                                info.num_scans = static_cast<int>(scans.size());
                            });
}

// A progressive JPEG of 1 or 3 components (not subsampled) in as many scans as an encoder may
// write: the DC coefficients of all of them, then each AC coefficient of each component in a
// scan of its own, and all of it refined once: 128 passes over each component, in 128 scans for
// one component and 380 for three.
inline std::string jpegScanForEachCoefficient(int32_t width, int32_t height, const RowAt &rowAt,
                                              int components = 3, bool arithmetic = false) {
    std::vector<jpeg_scan_info> scans;
    for (int refined = 0; refined < 2; ++refined) {
        const int ah = refined, al = 1 - refined;
        scans.push_back({components, {0, 1, 2, 0}, 0, 0, ah, al});
        for (int k = 1; k < 64; ++k)
            for (int c = 0; c < components; ++c)
                scans.push_back({1, {c, 0, 0, 0}, k, k, ah, al});
    }
    return detail::jpegWith(width, height, components, rowAt, 95, [&](jpeg_compress_struct &info) {
        for (int c = 0; c < components; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
        info.arith_code = arithmetic ? TRUE : FALSE;
        info.scan_info = scans.data();
        info.num_scans = static_cast<int>(scans.size());
    });
}

// Noise, the same for the same seed: a picture no encoder makes much smaller. In stripes, every
// row is the same: encoders make that smaller, but it still takes them long.
inline RowAt noise(int32_t width, uint32_t seed = 1, bool stripes = false) {
    return [=](int32_t y, Rgba *row) {
        uint32_t state =
            seed * 2654435761u + (stripes ? 0u : static_cast<uint32_t>(y) * 40503u) + 1;
        for (int32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = {static_cast<uint8_t>(state >> 24), static_cast<uint8_t>(state >> 16),
                      static_cast<uint8_t>(state >> 8), 255};
        }
    };
}

// The JPEG with its frame header (of any of the codings encoders write) declaring width x
// height, and its last scan repeated until it has scans of them (none more when it has as many):
// each one makes a decoder go over the whole declared picture once more.
inline std::string withDeclaredSize(std::string bytes, uint16_t width, uint16_t height,
                                    int scans = 0) {
    // The frame header: FF and C0 (baseline), C1 (extended), C2 (progressive) or C9 and CA
    // (the same, arithmetic-coded), its length, the sample precision, the height, the width.
    size_t frame = std::string::npos;
    for (const char *marker : {"\xFF\xC0", "\xFF\xC1", "\xFF\xC2", "\xFF\xC9", "\xFF\xCA"})
        frame = std::min(frame, bytes.find(marker));
    if (frame == std::string::npos)
        return {};
    bytes[frame + 5] = static_cast<char>(height >> 8);
    bytes[frame + 6] = static_cast<char>(height & 0xFF);
    bytes[frame + 7] = static_cast<char>(width >> 8);
    bytes[frame + 8] = static_cast<char>(width & 0xFF);
    // Each scan begins with FF DA (entropy-coded data never holds it); the last one runs to the
    // end-of-image marker.
    const std::string start = "\xFF\xDA";
    const size_t last = bytes.rfind(start), end = bytes.size() - 2;
    int have = 0;
    for (size_t at = bytes.find(start); at != std::string::npos; at = bytes.find(start, at + 2))
        ++have;
    std::string more;
    for (; have < scans; ++have)
        more += bytes.substr(last, end - last);
    bytes.insert(end, more);
    return bytes;
}

// A few hundred bytes of JPEG, baseline or progressive, whose frame header declares width x
// height. With scans given, its last scan is repeated until it has that many: each one makes a
// decoder go over the whole declared picture once more.
inline std::string jpegDeclaring(uint16_t width, uint16_t height, bool progressive, int scans = 0) {
    return withDeclaredSize(
        jpegBytes(16, 16, 1, progressive, halves(16, {0, 0, 0, 255}, {255, 0, 0, 255})), width,
        height, scans);
}

// A progressive grey JPEG, arithmetic-coded, declaring side x side, in scans of every AC
// coefficient after the first one of DC. An arithmetic decoder reads on with zeros where a
// scan's data ends, so that each scan of a few bytes decodes every coefficient of its band for
// every block of the declared picture, as a Huffman decoder of data cut short does not.
inline std::string jpegArithmeticDeclaring(uint16_t side, int scans) {
    const jpeg_scan_info script[] = {{1, {0, 0, 0, 0}, 0, 0, 0, 0}, {1, {0, 0, 0, 0}, 1, 63, 0, 0}};
    return withDeclaredSize(detail::jpegWith(16, 16, 1, noise(16), 95,
                                             [&script](jpeg_compress_struct &info) {
                                                 info.arith_code = TRUE;
                                                 info.scan_info = script;
                                                 info.num_scans = 2;
                                             }),
                            side, side, scans);
}

// The JPEG with a restart interval (in MCUs) set before its first scan.
inline std::string withRestartInterval(std::string jpeg, uint16_t interval) {
    const std::string restart = std::string("\xFF\xDD\x00\x04", 4) +
                                static_cast<char>(interval >> 8) +
                                static_cast<char>(interval & 0xFF);
    return jpeg.insert(jpeg.find("\xFF\xDA"), restart);
}

// A progressive JPEG declaring side x side that restarts at every block, with hidden scans more
// after its own, each of them no more than its header. They follow a marker of the reserved
// codes (FF 02) whose length passes over them, inside the data of a scan: a reader that walks
// the file's segments by their lengths does not see them, while a decoder that reads on where it
// misses the restart marker it expects looks for the next marker byte by byte and reads them all.
inline std::string jpegHidingScans(uint16_t side, int hidden, bool arithmetic = false) {
    std::string bytes = withRestartInterval(
        arithmetic ? jpegArithmeticDeclaring(side, 0) : jpegDeclaring(side, side, true), 1);
    const size_t last = bytes.rfind("\xFF\xDA"), end = bytes.size() - 2;
    const size_t headerSize =
        2 + (static_cast<uint8_t>(bytes[last + 2]) << 8 | static_cast<uint8_t>(bytes[last + 3]));
    const std::string header = bytes.substr(last, headerSize);
    std::string more;
    // A marker's length takes two bytes, so a few thousand scans hide behind each one.
    constexpr int kPerMarker = 4000;
    for (int done = 0; done < hidden; done += kPerMarker) {
        const int count = std::min(kPerMarker, hidden - done);
        const size_t length = 2 + header.size() * static_cast<size_t>(count);
        more +=
            header + "\xFF\x02" + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF);
        for (int i = 0; i < count; ++i)
            more += header;
    }
    return bytes.insert(end, more);
}

namespace detail {

inline std::string bigEndian32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(value >> (24 - 8 * i));
    return bytes;
}

// Where the header chunk ends: after the signature (8) and the chunk's length, "IHDR", its 13
// bytes and checksum.
inline constexpr size_t kPngHeaderEnd = 8 + 4 + 4 + 13 + 4;

} // namespace detail

// A PNG chunk of the type (four letters) holding data, its length and checksum right.
inline std::string pngChunk(const char *type, const std::string &data) {
    const std::string body = std::string(type, 4) + data;
    return detail::bigEndian32(static_cast<uint32_t>(data.size())) + body +
           detail::bigEndian32(static_cast<uint32_t>(
               crc32(0, reinterpret_cast<const Bytef *>(body.data()), body.size())));
}

// A PNG whose header chunk declares width x height, with the pixel data of a small picture after
// it.
inline std::string pngDeclaring(uint32_t width, uint32_t height) {
    std::string bytes = pngBytes(16, 16, PngKind{}, halves(16, {0, 0, 0, 255}, {255, 0, 0, 255}));
    // The header's data: the width, the height, then five bytes kept as they are.
    const std::string header =
        detail::bigEndian32(width) + detail::bigEndian32(height) + bytes.substr(24, 5);
    return bytes.replace(8, detail::kPngHeaderEnd - 8, pngChunk("IHDR", header));
}

// A 16 x 16 PNG carrying count compressed text chunks of the type ("zTXt", or "iTXt"), each text
// inflating to inflatedBytes: a file of a few kilobytes a chunk that a reader keeping its texts
// takes a thousand times as much memory for.
inline std::string pngWithCompressedTexts(const char *type, int count, size_t inflatedBytes) {
    const std::string text(inflatedBytes, 'a');
    uLongf packedSize = compressBound(static_cast<uLong>(text.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef *>(text.data()), static_cast<uLong>(text.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        return {};
    packed.resize(packedSize);
    // The keyword and its NUL, then for zTXt the compression method; for iTXt the compressed
    // flag, the method, and an empty language tag and translated keyword.
    const bool international = std::string(type) == "iTXt";
    const std::string head =
        international ? std::string("Comment\0\1\0\0\0", 12) : std::string("Comment\0\0", 9);
    const std::string chunk = pngChunk(type, head + packed);
    std::string chunks;
    for (int i = 0; i < count; ++i)
        chunks += chunk;
    std::string bytes = pngBytes(16, 16, PngKind{}, halves(16, {0, 0, 0, 255}, {255, 0, 0, 255}));
    return bytes.insert(detail::kPngHeaderEnd, chunks);
}

inline void writeBytes(const std::filesystem::path &file, const std::string &bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// A file of size bytes that begins with head and is a hole after it.
inline bool sparseFile(const std::filesystem::path &file, const std::string &head, off_t size) {
    writeBytes(file, head);
    return truncate(file.c_str(), size) == 0;
}

} // namespace tovtest
