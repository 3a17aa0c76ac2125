// Photos of every kind a picker may be handed, decoded into pixels and encoded again as the game
// asks: the sizes and colours that come out, and the files that are not taken as photos.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/jpeg/jpeg.h"
#include "host/picker/image.h"
#include "unit/peak_memory.h"
#include "unit/photo_maker.h"
#include "unit/text_files.h"

namespace {

namespace fs = std::filesystem;
using tov::host::EncodedImage;
using tov::host::Image;
using tov::host::ImageType;
using tovtest::PngKind;
using tovtest::Rgba;

constexpr int32_t kWidth = 33, kHeight = 17;
constexpr Rgba kRed{200, 40, 40, 255}, kBlue{40, 40, 200, 128};

Rgba pixel(const Image &image, int32_t x, int32_t y) {
    const uint8_t *p = image.rgba + (static_cast<size_t>(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

bool near(Rgba a, Rgba b, int tolerance) {
    auto close = [tolerance](int x, int y) { return std::abs(x - y) <= tolerance; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b) && a.a == b.a;
}

std::string show(Rgba c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ", " + std::to_string(c.a) + ")";
}

// Left and right half of the picture as expected, within tolerance.
void expectHalves(const Image &image, Rgba left, Rgba right, int tolerance) {
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    EXPECT_TRUE(near(pixel(image, 4, 8), left, tolerance)) << show(pixel(image, 4, 8));
    EXPECT_TRUE(near(pixel(image, kWidth - 5, 8), right, tolerance))
        << show(pixel(image, kWidth - 5, 8));
}

TEST(PickedPhotos, EveryKindGivesItsPixelsAndConvertsToWhatTheGameAsks) {
    const auto halves = tovtest::halves(kWidth, kRed, kBlue);
    const Rgba opaqueBlue{40, 40, 200, 255};
    const struct {
        const char *name;
        std::string bytes;
        Rgba left, right;
        int tolerance;
    } cases[] = {
        {"PNG, RGBA", tovtest::pngBytes(kWidth, kHeight, {}, halves), kRed, kBlue, 0},
        {"PNG, RGB, interlaced",
         tovtest::pngBytes(kWidth, kHeight, {PNG_COLOR_TYPE_RGB, 8, true}, halves), kRed,
         opaqueBlue, 0},
        {"PNG, grey",
         tovtest::pngBytes(kWidth, kHeight, {PNG_COLOR_TYPE_GRAY, 8, false}, halves),
         {200, 200, 200, 255},
         {40, 40, 40, 255},
         0},
        {"PNG, grey and alpha, 16 bits",
         tovtest::pngBytes(kWidth, kHeight, {PNG_COLOR_TYPE_GRAY_ALPHA, 16, false}, halves),
         {200, 200, 200, 255},
         {40, 40, 40, 128},
         0},
        {"PNG, 1-bit palette with transparency",
         tovtest::pngBytes(kWidth, kHeight, {PNG_COLOR_TYPE_PALETTE, 1, false}, halves),
         {255, 255, 255, 0},
         {0, 0, 0, 255},
         0},
        {"JPEG", tovtest::jpegBytes(kWidth, kHeight, 3, false, halves), kRed, opaqueBlue, 12},
        {"JPEG, progressive", tovtest::jpegBytes(kWidth, kHeight, 3, true, halves), kRed,
         opaqueBlue, 12},
        {"JPEG, arithmetic-coded, progressive",
         tovtest::jpegArithmeticBytes(kWidth, kHeight, 3, true, halves), kRed, opaqueBlue, 12},
        {"JPEG, restarting every 2 units",
         tovtest::jpegRestarting(kWidth, kHeight, 2, false, halves), kRed, opaqueBlue, 12},
        {"JPEG, arithmetic-coded, restarting every unit",
         tovtest::jpegRestarting(kWidth, kHeight, 1, true, halves), kRed, opaqueBlue, 12},
        {"JPEG, progressive, restarting every 3 units",
         tovtest::jpegRestarting(kWidth, kHeight, 3, false, halves, true), kRed, opaqueBlue, 12},
        {"JPEG, arithmetic-coded, progressive, restarting every 3 units",
         tovtest::jpegRestarting(kWidth, kHeight, 3, true, halves, true), kRed, opaqueBlue, 12},
        {"JPEG, grey",
         tovtest::jpegBytes(kWidth, kHeight, 1, false, halves),
         {200, 200, 200, 255},
         {40, 40, 40, 255},
         4},
    };
    tovtest::TempDirectory directory("tovphoto");
    const fs::path file = directory.path() / "photo";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        tovtest::writeBytes(file, c.bytes);
        const bool jpeg = c.bytes[0] == '\xFF';
        EXPECT_EQ(tov::host::imageFileType(file.c_str()), jpeg ? ImageType::Jpeg : ImageType::Png);

        Image image{};
        ASSERT_TRUE(tov::host::decodeImageFile(file.c_str(), &image));
        expectHalves(image, c.left, c.right, c.tolerance);
        tov::host::releaseImage(image);
        ASSERT_TRUE(tov::host::decodeImage(reinterpret_cast<const uint8_t *>(c.bytes.data()),
                                           c.bytes.size(), &image));
        expectHalves(image, c.left, c.right, c.tolerance);
        tov::host::releaseImage(image);

        // As PNG every pixel stays as it was decoded; as JPEG alpha goes.
        for (ImageType encoding : {ImageType::Png, ImageType::Jpeg}) {
            EncodedImage encoded{};
            ASSERT_TRUE(tov::host::convertImageFile(file.c_str(), encoding, 90, &encoded));
            ASSERT_TRUE(tov::host::decodeImage(encoded.data, encoded.size, &image));
            if (encoding == ImageType::Png) {
                EXPECT_EQ(encoded.data[0], 0x89);
                expectHalves(image, c.left, c.right, c.tolerance);
            } else {
                EXPECT_EQ(encoded.data[0], 0xFF);
                Rgba left = c.left, right = c.right;
                left.a = right.a = 255;
                expectHalves(image, left, right, c.tolerance + 12);
            }
            tov::host::releaseImage(image);
            tov::host::releaseEncoded(encoded);
        }
    }
}

TEST(PickedPhotos, WhatIsNotAWholePhotoIsRefused) {
    tovtest::TempDirectory directory("tovphoto");
    const fs::path &root = directory.path();
    const std::string png =
        tovtest::pngBytes(kWidth, kHeight, {}, tovtest::halves(kWidth, kRed, kBlue));
    const std::string jpeg =
        tovtest::jpegBytes(kWidth, kHeight, 3, false, tovtest::halves(kWidth, kRed, kBlue));
    tovtest::writeText(root / "text.png", "not a photo at all");
    tovtest::writeBytes(root / "short.png", png.substr(0, png.size() / 2));
    tovtest::writeBytes(root / "short.jpg", jpeg.substr(0, 200));
    tovtest::writeBytes(root / "signature.png", png.substr(0, 8));
    fs::create_directory(root / "folder.png");
    ASSERT_EQ(mkfifo((root / "pipe.png").c_str(), 0600), 0);
    const struct {
        const char *name;
        ImageType type; // from the first bytes alone
    } cases[] = {
        {"text.png", ImageType::None},    {"folder.png", ImageType::None},
        {"pipe.png", ImageType::None}, // not waited on
        {"missing.png", ImageType::None}, {"short.png", ImageType::Png},
        {"short.jpg", ImageType::Jpeg},   {"signature.png", ImageType::Png},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (root / c.name).string();
        EXPECT_EQ(tov::host::imageFileType(path.c_str()), c.type);
        EncodedImage encoded{};
        EXPECT_FALSE(tov::host::convertImageFile(path.c_str(), ImageType::Png, 90, &encoded));
        EXPECT_EQ(encoded.data, nullptr);
        Image image{};
        EXPECT_FALSE(tov::host::decodeImageFile(path.c_str(), &image));
        EXPECT_EQ(image.rgba, nullptr);
    }
}

// What a photo says about itself in texts is no part of its picture: a small PNG whose compressed
// texts would inflate to gigabytes is converted in the memory its pixels need.
TEST(PickedPhotos, CompressedTextsOfAPngAreNotInflated) {
    tovtest::TempDirectory directory("tovphoto");
    const fs::path file = directory.path() / "texts.png";
    for (const char *type : {"zTXt", "iTXt"}) {
        SCOPED_TRACE(type);
        // 200 texts of 7.5 MB each, in 1.4 MB.
        const std::string bytes = tovtest::pngWithCompressedTexts(type, 200, 7'500'000);
        ASSERT_FALSE(bytes.empty());
        tovtest::writeBytes(file, bytes);
        const auto peaks = tovtest::peaksInChild([&] {
            EncodedImage encoded{};
            const bool ok = tov::host::convertImageFile(file.c_str(), ImageType::Png, 90, &encoded);
            tov::host::releaseEncoded(encoded);
            return int64_t{ok};
        });
        ASSERT_TRUE(peaks) << "the conversion did not end";
        EXPECT_EQ(peaks->result, 1);
        EXPECT_LT(peaks->resident, 100 * tovtest::kMegabyte);
        std::printf("conversion of a PNG with 200 %s texts: peak memory grew %.1f MB\n", type,
                    static_cast<double>(peaks->resident) / tovtest::kMegabyte);
    }
}

// A conversion that fails part-way, or is stopped, reports the failure and lets go once of the
// encoding it has written so far, whichever encoding that is.
int32_t g_stopAt; // the question the stop answers true to; 0: never
int32_t g_asked;
bool stopAtQuestion() noexcept {
    return ++g_asked == g_stopAt;
}

TEST(PickedPhotos, AConversionEndedPartWayFailsAndLetsGoOfWhatItHeld) {
    constexpr int32_t kSide = 512;
    const std::string png = tovtest::pngBytes(kSide, kSide, {}, tovtest::noise(kSide));
    const struct {
        const char *name;
        std::string bytes;
        int32_t stopAt;
    } cases[] = {
        {"a PNG damaged half-way", png.substr(0, png.size() / 2), 0},
        {"a PNG stopped at row 300", png, 300},
        {"a JPEG stopped at row 300",
         tovtest::jpegBytes(kSide, kSide, 3, false, tovtest::noise(kSide)), 300},
        {"a progressive JPEG stopped while its scans are read",
         tovtest::jpegBytes(kSide, kSide, 3, true, tovtest::noise(kSide)), 20},
    };
    tovtest::TempDirectory directory("tovphoto");
    const fs::path file = directory.path() / "photo";
    for (const auto &c : cases) {
        tovtest::writeBytes(file, c.bytes);
        for (ImageType encoding : {ImageType::Jpeg, ImageType::Png}) {
            SCOPED_TRACE(std::string(c.name) +
                         (encoding == ImageType::Jpeg ? ", to JPEG" : ", to PNG"));
            g_stopAt = c.stopAt;
            g_asked = 0;
            EncodedImage encoded{};
            EXPECT_FALSE(
                tov::host::convertImageFile(file.c_str(), encoding, 90, &encoded, stopAtQuestion));
            EXPECT_EQ(encoded.data, nullptr);
            if (!c.stopAt)
                continue;
            EXPECT_EQ(g_asked, c.stopAt) << "the conversion went on after the stop";
            g_stopAt = 0;
            EXPECT_TRUE(
                tov::host::convertImageFile(file.c_str(), encoding, 90, &encoded, stopAtQuestion));
            tov::host::releaseEncoded(encoded);
        }
    }
}

// Whether the first size bytes decode, from memory.
bool decodes(const std::string &bytes, size_t size) {
    Image image{};
    const bool ok =
        tov::host::decodeImage(reinterpret_cast<const uint8_t *>(bytes.data()), size, &image);
    tov::host::releaseImage(image);
    return ok;
}

// The bytes, written to the file, are refused as the picker reads the photo it is given: whole,
// and converted to either encoding.
void expectRefusedFromAFile(const fs::path &file, const std::string &bytes) {
    tovtest::writeBytes(file, bytes);
    Image image{};
    EXPECT_FALSE(tov::host::decodeImageFile(file.c_str(), &image));
    for (ImageType encoding : {ImageType::Jpeg, ImageType::Png}) {
        EncodedImage encoded{};
        EXPECT_FALSE(tov::host::convertImageFile(file.c_str(), encoding, 90, &encoded));
        EXPECT_EQ(encoded.data, nullptr);
        tov::host::releaseEncoded(encoded);
    }
    tov::host::releaseImage(image);
}

// A photo whose data ends before its last scan's does would come out grey where its data is
// missing: wherever it is cut, whatever its coding, it is refused, from memory, from a file and
// as it is converted. One missing only its end marker still decodes (arithmetic-coded data that
// ends there may not: the decoder reads on past it, as it would for data cut short).
TEST(PickedPhotos, APhotoWhoseDataEndsEarlyIsRefused) {
    constexpr int32_t kSide = 40;
    const auto rows = tovtest::noise(kSide);
    const struct {
        const char *name;
        std::string bytes;
        bool arithmetic;
    } cases[] = {
        {"baseline", tovtest::jpegBytes(kSide, kSide, 3, false, rows), false},
        {"progressive", tovtest::jpegBytes(kSide, kSide, 3, true, rows), false},
        {"arithmetic-coded", tovtest::jpegArithmeticBytes(kSide, kSide, 3, false, rows), true},
        {"arithmetic-coded, progressive", tovtest::jpegArithmeticBytes(kSide, kSide, 3, true, rows),
         true},
    };
    tovtest::TempDirectory directory("tovphoto");
    const fs::path file = directory.path() / "cut.jpg";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t end = c.bytes.size() - 2; // where the end marker begins
        ASSERT_EQ(c.bytes.substr(end), "\xFF\xD9");
        EXPECT_TRUE(decodes(c.bytes, c.bytes.size()));
        if (!c.arithmetic) {
            EXPECT_TRUE(decodes(c.bytes, end)) << "missing only its end marker";
        }
        size_t accepted = 0, first = 0;
        for (size_t cut = 3; cut < end; ++cut)
            if (decodes(c.bytes, cut) && accepted++ == 0)
                first = cut;
        EXPECT_EQ(accepted, 0u) << "of " << end - 3 << " cuts, the first at " << first;
        // Read as a file, whole and converted, as the picker reads the photo it is given.
        for (size_t cut : {end / 2, c.bytes.rfind("\xFF\xDA") + 40, end - 1}) {
            SCOPED_TRACE(cut);
            expectRefusedFromAFile(file, c.bytes.substr(0, cut));
        }
    }
}

// The most work any reading did while a case was read.
tov::host::jpeg::Work g_mostWork;
void recordWork(const tov::host::jpeg::Work &work) noexcept {
    g_mostWork.scans = std::max(g_mostWork.scans, work.scans);
    g_mostWork.blocks = std::max(g_mostWork.blocks, work.blocks);
    g_mostWork.rows = std::max(g_mostWork.rows, work.rows);
}

// Whether a cut at the offset falls within a scan's data, with a restart of it still to come:
// the next marker after the cut is a restart, and the last marker before it a scan's header
// that ends before it.
bool restartFollows(const std::string &jpeg, size_t cut) {
    const size_t scan = jpeg.rfind("\xFF\xDA", cut);
    if (scan == std::string::npos || cut < scan + 4)
        return false;
    const size_t header =
        static_cast<uint8_t>(jpeg[scan + 2]) << 8 | static_cast<uint8_t>(jpeg[scan + 3]);
    if (cut < scan + 2 + header)
        return false;
    for (size_t at = jpeg.find('\xFF', cut); at + 1 < jpeg.size(); at = jpeg.find('\xFF', at + 1)) {
        const auto code = static_cast<uint8_t>(jpeg[at + 1]);
        if (code != 0x00 && code != 0xFF)
            return code >= 0xD0 && code <= 0xD7;
    }
    return false;
}

// The JPEG with its restarts marked as other encoders may mark them: each restart marker after a
// fill byte (FF), and one more after the last interval of each scan, where none is due.
std::string withRestartsPadded(const std::string &jpeg) {
    std::string out;
    size_t done = 0;
    for (size_t scan = jpeg.find("\xFF\xDA"); scan != std::string::npos;
         scan = jpeg.find("\xFF\xDA", scan + 2)) {
        const size_t header =
            static_cast<uint8_t>(jpeg[scan + 2]) << 8 | static_cast<uint8_t>(jpeg[scan + 3]);
        for (size_t at = jpeg.find('\xFF', scan + 2 + header); at + 1 < jpeg.size();
             at = jpeg.find('\xFF', at + 2)) {
            const auto code = static_cast<uint8_t>(jpeg[at + 1]);
            if (code == 0x00)
                continue;
            out.append(jpeg, done, at - done);
            done = at;
            const bool restart = code >= 0xD0 && code <= 0xD7;
            out += restart ? "\xFF" : "\xFF\xD7";
            if (!restart)
                break;
        }
    }
    return out + jpeg.substr(done);
}

// Arithmetic-coded data may end at a marker long before its scan's last blocks: its encoder
// leaves out the zeros its decoder reads on with there, so that a flat picture's data ends after
// its first blocks, and data cut short and followed by an end marker reads just the same. Where
// the coding restarts, though, a marker other than the restart due there says the data ended
// early, whatever its coding: each cut within a scan's data before a restart of it is refused
// with an end marker after it, from memory, from a file and as it is converted, and a picture of
// 64 x 48 declaring 8192 x 8192 is refused before its first row. So is data that, read on with
// zeros, decodes to a code no encoder writes. Restarts themselves decode, also after fill bytes
// and with one more where none is due, and so does the flat picture.
TEST(PickedPhotos, APhotoCutShortBeforeARestartIsRefusedWithAnEndMarkerAfterTheCut) {
    constexpr int32_t kSide = 40;
    const auto rows = tovtest::noise(kSide);
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"baseline", tovtest::jpegRestarting(kSide, kSide, 2, false, rows)},
        {"progressive", tovtest::jpegRestarting(kSide, kSide, 2, false, rows, true)},
        {"arithmetic-coded", tovtest::jpegRestarting(kSide, kSide, 2, true, rows)},
        {"arithmetic-coded, progressive",
         tovtest::jpegRestarting(kSide, kSide, 2, true, rows, true)},
    };
    tovtest::TempDirectory directory("tovphoto");
    const fs::path file = directory.path() / "cut.jpg";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(decodes(c.bytes, c.bytes.size()));
        const std::string padded = withRestartsPadded(c.bytes);
        ASSERT_GE(padded.size(), c.bytes.size() + 6); // 4 restarts of 9 units, and one more
        EXPECT_TRUE(decodes(padded, padded.size()));
        std::vector<size_t> cuts;
        for (size_t cut = 3; cut < c.bytes.size(); ++cut)
            if (restartFollows(c.bytes, cut))
                cuts.push_back(cut);
        ASSERT_GT(cuts.size(), c.bytes.size() / 2);
        size_t accepted = 0, first = 0;
        for (size_t cut : cuts) {
            const std::string ended = c.bytes.substr(0, cut) + "\xFF\xD9";
            if (decodes(ended, ended.size()) && accepted++ == 0)
                first = cut;
        }
        EXPECT_EQ(accepted, 0u) << "of " << cuts.size() << " cuts, the first at " << first;
        for (size_t cut : {cuts.front(), cuts[cuts.size() / 2], cuts.back()}) {
            SCOPED_TRACE(cut);
            expectRefusedFromAFile(file, c.bytes.substr(0, cut) + "\xFF\xD9");
        }
    }

    // Its end marker stands where its 12th restart is due, in the first row of 512 units.
    const std::string declaring = tovtest::withDeclaredSize(
        tovtest::jpegRestarting(64, 48, 1, true, tovtest::noise(64)), 8192, 8192);
    tov::host::jpeg::setWorkWatchForTest(recordWork);
    g_mostWork = {};
    EXPECT_FALSE(decodes(declaring, declaring.size()));
    expectRefusedFromAFile(file, declaring);
    tov::host::jpeg::setWorkWatchForTest(nullptr);
    EXPECT_EQ(g_mostWork.rows, 0);
    EXPECT_LE(g_mostWork.blocks, 6 * (8192 / 16));

    // Read on with zeros past the data of its 16 x 16, the scan of its second coefficient
    // decodes to one beyond its band, a code no encoder writes.
    const std::string overflowing = tovtest::withDeclaredSize(
        tovtest::jpegInScans(16, 16, 1, tovtest::noise(16),
                             {{1, {0, 0, 0, 0}, 0, 0, 0, 0}, {1, {0, 0, 0, 0}, 1, 1, 0, 0}}, true),
        64, 64);
    EXPECT_FALSE(decodes(overflowing, overflowing.size()));
    expectRefusedFromAFile(file, overflowing);

    // A few hundred bytes for 4 Mi pixels: the decoder meets the end marker in the first of 128
    // rows of units.
    const std::string flat = tovtest::jpegArithmeticBytes(
        2048, 2048, 3, false, tovtest::halves(2048, {90, 120, 200, 255}, {90, 120, 200, 255}));
    Image image{};
    ASSERT_TRUE(tov::host::decodeImage(reinterpret_cast<const uint8_t *>(flat.data()), flat.size(),
                                       &image));
    EXPECT_TRUE(near(pixel(image, 2047, 2047), {90, 120, 200, 255}, 4))
        << show(pixel(image, 2047, 2047));
    tov::host::releaseImage(image);
}

// Each scan of a progressive JPEG is a pass over its picture (or over one component of it), and
// the scans are read before the first row: they are counted as the decoder reads them, however
// the file hides them, and neither more than encoders write nor more work than encoders' scans ask
// of a picture of the size declared is done, whatever the file's bytes or its components. The
// work is counted as it is done: no reading begins more than 1001 scans (the last of them
// refused), nor goes over more blocks (of 8 x 8 samples) than 128 passes over the picture and
// 1 Mi more.
TEST(PickedPhotos, AJpegIsReadNoFurtherThanItsScansAndItsSizeAllow) {
    constexpr const char *kTooManyScans = "more than 1000 scans";
    constexpr const char *kTooMuchWork = "more work than its size accounts for";
    constexpr const char *kEndsEarly = ""; // refused as damaged, without a word
    const auto flat = tovtest::halves(2048, {90, 120, 200, 255}, {90, 120, 200, 255});
    const struct {
        const char *name;
        std::string bytes;
        int32_t side;        // declared
        const char *refusal; // null: converts
    } cases[] = {
        {"300 scans", tovtest::jpegDeclaring(16, 16, true, 300), 16, nullptr},
        {"1000 scans", tovtest::jpegDeclaring(16, 16, true, 1000), 16, nullptr},
        {"1001 scans", tovtest::jpegDeclaring(16, 16, true, 1001), 16, kTooManyScans},
        // The marker they hide behind stands where a restart is due: the scan's data ended
        // early there, whatever its coding, and the decoder never looks past it for them.
        {"5001 scans hidden behind reserved markers", tovtest::jpegHidingScans(16, 5001, true), 16,
         kEndsEarly},
        {"5001 scans hidden behind reserved markers, of 2048 x 2048",
         tovtest::jpegHidingScans(2048, 5001, true), 2048, kEndsEarly},
        {"5001 scans hidden behind reserved markers, Huffman-coded, of 2048 x 2048",
         tovtest::jpegHidingScans(2048, 5001), 2048, kEndsEarly},
        // Huffman-coded scans of 16 x 16 declaring more end early.
        {"1000 scans of 8192 x 8192 that restart at every block, in 11 KB",
         tovtest::withRestartInterval(tovtest::jpegDeclaring(8192, 8192, true, 1000), 1), 8192,
         kEndsEarly},
        {"300 scans of 4096 x 4096, in 3.5 KB and 1 MB of zeros after its end",
         tovtest::jpegDeclaring(4096, 4096, true, 300) + std::string(1 << 20, '\0'), 4096,
         kEndsEarly},
        // What a file holds beyond its scans buys no work, nor do bytes of scans that,
        // arithmetic-coded, decode every coefficient of every block.
        {"1000 arithmetic-coded scans of 2048 x 2048, in 260 KB",
         tovtest::jpegArithmeticDeclaring(2048, 1000), 2048, kTooMuchWork},
        // Nor do more components: the bound is the picture's. (The scans of a flat picture
        // hold a few bytes each, their decoder reading on with zeros where they end.)
        {"380 arithmetic-coded scans of 2048 x 2048 of three components, one coefficient each",
         tovtest::jpegScanForEachCoefficient(2048, 2048, flat, 3, true), 2048, kTooMuchWork},
        {"a scan for each coefficient of three components, refined once",
         tovtest::jpegScanForEachCoefficient(2048, 2048, flat, 3), 2048, kTooMuchWork},
        // The most an encoder writes, of a picture its data cannot be smaller for.
        {"a scan for each coefficient of a flat grey picture, refined once",
         tovtest::jpegScanForEachCoefficient(2048, 2048, flat, 1), 2048, nullptr},
        {"three components in the scans encoders write",
         tovtest::jpegBytes(2048, 2048, 3, true, flat), 2048, nullptr},
    };
    tovtest::TempDirectory directory("tovphoto");
    const fs::path file = directory.path() / "scans.jpg";
    tov::host::jpeg::setWorkWatchForTest(recordWork);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        tovtest::writeBytes(file, c.bytes);
        g_mostWork = {};
        testing::internal::CaptureStderr();
        EncodedImage encoded{};
        EXPECT_EQ(tov::host::convertImageFile(file.c_str(), ImageType::Png, 90, &encoded),
                  c.refusal == nullptr);
        tov::host::releaseEncoded(encoded);
        Image image{};
        EXPECT_EQ(tov::host::decodeImage(reinterpret_cast<const uint8_t *>(c.bytes.data()),
                                         c.bytes.size(), &image),
                  c.refusal == nullptr);
        tov::host::releaseImage(image);
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.refusal) {
            EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
        }
        const int64_t pictureBlocks = int64_t{c.side / 8} * (c.side / 8);
        EXPECT_LE(g_mostWork.scans, 1001);
        EXPECT_LE(g_mostWork.blocks, 128 * pictureBlocks + (1 << 20));
        std::printf("%s (%zu bytes): %d scans begun, %lld blocks gone over\n", c.name,
                    c.bytes.size(), g_mostWork.scans, static_cast<long long>(g_mostWork.blocks));
    }
    tov::host::jpeg::setWorkWatchForTest(nullptr);
}

} // namespace
