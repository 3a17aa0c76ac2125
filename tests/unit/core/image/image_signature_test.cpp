// An executable whose key block holds the test key: every image must carry a signature made
// with the matching private key over the bytes the reader hashes.
#include <gtest/gtest.h>

#include <cstring>

#include "config/config.h"
#include "image/image.h"
#include "image_test_support.h"
#include "memory/memory.h"
#include "start/start.h"

namespace tov::image::test {
namespace {

constexpr uint32_t kHeaderAt = 0x30;

TEST(ImageKey, InstalledKeyIsActive) {
    EXPECT_EQ(tovLoaderKeyIsActive(), 1);
    EXPECT_EQ(tovLoaderKeyGetModulusLength(), 128);
    ASSERT_EQ(tovLoaderKeyGetExponentLength(), 3);
    const uint8_t f4[] = {0x01, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(tovLoaderKeyGetExponent(), f4, 3), 0);
    EXPECT_NE(tovLoaderKeyGetModulus()[0], 0);
}

// A change to an image and whether the reader still accepts it (empty message) or refuses it.
struct SignatureCase {
    const char *name;
    const char *image;
    void (*change)(Pieces *p);
    const char *message;
};

void none(Pieces *) {}

uint32_t signatureAt(const Pieces &p) {
    return get32(p.meta, 32);
}

// Moves the first rebased word of the image four bytes on: the image would still load, with
// another of its words rewritten.
void moveFirstRebase(Pieces *p) {
    uint32_t at = get32(p->meta, 24);
    const uint32_t end = at + get32(p->meta, kHeaderAt + 16);
    while (at < end && get32(p->meta, at) != kSectionRebase)
        at += get32(p->meta, at + 4);
    ASSERT_LT(at, end) << "the image has no rebasing section";
    ASSERT_GT(get32(p->meta, at + 8), 0u);
    put32(&p->meta, at + 12, get32(p->meta, at + 12) + 4);
}

const SignatureCase kCases[] = {
    {"SignedWithTheKey", "image_basic_signed", none, ""},
    {"Unsigned", "image_basic", none, "Signature required on tov file"},
    {"SizeMarksUnsigned", "image_basic_signed",
     [](Pieces *p) { put32(&p->meta, kHeaderAt + 36, 0xFFFFFFFF); },
     "Signature required on tov file"},
    {"SignedWithAnotherKey", "image_basic_other_key", none, "Incorrect signature in tov file"},
    {"HeaderChanged", "image_basic_signed", [](Pieces *p) { p->meta[kHeaderAt + 40] ^= 1; },
     "Incorrect signature in tov file"},
    {"ExtensionChanged", "image_basic_signed", [](Pieces *p) { p->meta[0x70] ^= 4; },
     "Incorrect signature in tov file"},
    {"FirstRelocationWordChanged", "image_basic_signed",
     [](Pieces *p) { p->meta[get32(p->meta, 24) + 3] ^= 0x80; }, "Incorrect signature in tov file"},
    {"CodeChanged", "image_basic_signed", [](Pieces *p) { p->code[17] ^= 1; },
     "Incorrect signature in tov file"},
    {"DataChanged", "image_basic_signed", [](Pieces *p) { p->data.back() ^= 1; },
     "Incorrect signature in tov file"},
    {"TailBecomesData", "image_basic_signed",
     [](Pieces *p) {
         // The same header, but the tail's first word now comes from the data bytes.
         p->data.resize(p->data.size() + 4, 0);
         p->data.back() = 1;
         p->tail -= 4;
     },
     "Incorrect signature in tov file"},
    {"SignatureChanged", "image_basic_signed",
     [](Pieces *p) { p->meta[signatureAt(*p) + 8 + 60] ^= 1; }, "Incorrect signature in tov file"},
    {"SignatureShorterThanItsFrame", "image_basic_signed",
     [](Pieces *p) { put32(&p->meta, kHeaderAt + 36, 8); }, "Incorrect signature in tov file"},
    {"RelocationWordChanged", "image_basic_signed", moveFirstRebase,
     "Incorrect signature in tov file"},
    {"ConfigurationChanged", "image_basic_signed",
     [](Pieces *p) { p->meta[get32(p->meta, 8)] ^= 1; }, "Incorrect signature in tov file"},
};

class Signatures : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(Signatures, AreCheckedAgainstTheInstalledKey) {
    const SignatureCase &c = GetParam();
    Environment env;
    Pieces p = piecesOf(readImage(c.image));
    ASSERT_FALSE(p.meta.empty());
    c.change(&p);
    ASSERT_TRUE(map(p));
    QaTOV *record = QaTOVRead(nullptr, nullptr, nullptr, 1);
    EXPECT_EQ(record != nullptr, *c.message == '\0');
    EXPECT_EQ(env.allMessages(), *c.message ? std::string(c.message) + "\n" : "");
    tovFreeLoader(record);
}

INSTANTIATE_TEST_SUITE_P(Changes, Signatures, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The start-up reads the image's own configuration before the game runs: only an image the
// reader accepts may change a setting.
TEST(ImageKey, OnlyTheConfigurationOfAnAcceptedImageIsApplied) {
    const struct {
        const char *name;
        void (*change)(Pieces *p);
        bool applied;
    } cases[] = {
        {"signed", none, true},
        {"configuration changed", [](Pieces *p) { p->meta[get32(p->meta, 8) + 1] ^= 1; }, false},
        {"code changed", [](Pieces *p) { p->code[17] ^= 1; }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Environment env;
        ASSERT_EQ(tovConfigInit(), 0);
        Pieces p = piecesOf(readImage("image_basic_signed"));
        ASSERT_FALSE(p.meta.empty());
        c.change(&p);
        ASSERT_TRUE(map(p));
        EXPECT_EQ(tovExecReadConfigFromTOVFiles(), 0);
        int32_t memory = 0;
        EXPECT_EQ(tovConfigGetInt("TOV", "MemSize0", &memory) == TOV_RESULT_SUCCESS, c.applied);
        EXPECT_EQ(env.allMessages(), ""); // the read that refuses the image says why
        tovConfigTerminate();
    }
}

} // namespace
} // namespace tov::image::test
