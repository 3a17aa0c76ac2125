// Fuzz target for the reading of picked photos: any bytes are decoded into pixels, and converted
// from a file to JPEG and to PNG with a stop that answers true at the question the input picks,
// as a quit does at any row. What converts must decode again to a picture of the same size.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "host/picker/image.h"

namespace {

using tov::host::EncodedImage;
using tov::host::Image;
using tov::host::ImageType;

void check(bool condition) {
    if (!condition)
        std::abort();
}

// The file the conversions read: a file in memory, named by its descriptor.
int g_file = -1;
char g_path[64];

// Pictures of more pixels are passed over.
constexpr uint64_t kMaxPixels = 1 << 20;

uint32_t g_stopAt; // 0: never
uint32_t g_asked;

bool stopAtQuestion() noexcept {
    return ++g_asked == g_stopAt;
}

uint32_t bigEndian(const uint8_t *at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | at[i];
    return value;
}

// The size a PNG's header or a JPEG's first frame header declares, in pixels; 0 when none is
// found.
uint64_t declaredPixels(const uint8_t *data, size_t size) {
    static const uint8_t kPng[] = {0x89, 'P', 'N', 'G'};
    if (size >= 24 && std::memcmp(data, kPng, sizeof kPng) == 0)
        return uint64_t{bigEndian(data + 16, 4)} * bigEndian(data + 20, 4);
    // A JPEG's segments, passed over by their lengths, as a decoder reads them up to its frame.
    for (size_t at = 2; at + 9 < size;) {
        const uint8_t code = data[at + 1];
        if (data[at] != 0xFF || code == 0xFF) {
            ++at;
            continue;
        }
        const bool frame =
            code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame)
            return uint64_t{bigEndian(data + at + 5, 2)} * bigEndian(data + at + 7, 2);
        at += code == 0x01 || (code >= 0xD0 && code <= 0xD8) ? 2 : 2 + bigEndian(data + at + 2, 2);
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_file = memfd_create("photo", MFD_CLOEXEC);
    check(g_file >= 0);
    std::snprintf(g_path, sizeof g_path, "/proc/self/fd/%d", g_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first two bytes pick the question the stop answers true to.
    if (size < 2)
        return 0;
    g_stopAt = data[0] | data[1] << 8;
    data += 2;
    size -= 2;
    // Larger pictures take the paths smaller ones do, only for longer (the unit tests take
    // pictures at the bound).
    if (declaredPixels(data, size) > kMaxPixels)
        return 0;

    Image image{};
    const bool decodes = tov::host::decodeImage(data, size, &image);
    check(decodes ? image.width > 0 && image.height > 0 && image.rgba : image.rgba == nullptr);
    tov::host::releaseImage(image);

    // From a file it reads the same.
    check(ftruncate(g_file, 0) == 0);
    check(pwrite(g_file, data, size, 0) == static_cast<ssize_t>(size));
    Image original{};
    check(tov::host::decodeImageFile(g_path, &original) == decodes);
    const int32_t width = original.width, height = original.height;
    tov::host::releaseImage(original);
    for (ImageType encoding : {ImageType::Jpeg, ImageType::Png}) {
        g_asked = 0;
        EncodedImage encoded{};
        if (!tov::host::convertImageFile(g_path, encoding, 90, &encoded, stopAtQuestion)) {
            check(encoded.data == nullptr);
            continue;
        }
        // Converted only when nothing stopped it, and from a picture that decodes.
        check(decodes && (g_stopAt == 0 || g_asked < g_stopAt));
        Image converted{};
        check(tov::host::decodeImage(encoded.data, encoded.size, &converted));
        check(converted.width == width && converted.height == height);
        tov::host::releaseImage(converted);
        tov::host::releaseEncoded(encoded);
    }
    return 0;
}
