// SHA-1 digests, the pool of four contexts and the random source.
#include <algorithm>
#include <random>
#include <set>

#include "crypto_test_support.h"

namespace tov::crypto::test {
namespace {

using Sha1 = CryptoTest;

// A named message and its expected digest in lowercase hex, as hex() prints it.
struct Vector {
    const char *name;
    std::string message;
    const char *digest;
};

// Padding adds one 0x80 byte and an 8-byte length. So 55 + 1 + 8 = 64 fits one block, 56 needs
// two, 64 needs two, and 119 + 9 = 128 just fills two.
const Vector kVectors[] = {
    {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
     "opqrsmnopqrstnopqrstu",
     "a49b2446a02c645bf419f995b67091253a04a259"},
    // Lengths where the padding just fits the last block or needs one more.
    {"55 a", std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
    {"56 a", std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
    {"64 a", std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    {"119 a", std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
    {"million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

// Feeds message through one pool context in pieces of piece bytes, with the last piece possibly
// shorter; 10 bytes in pieces of 3 go in as 3, 3, 3, 1. An empty message makes no update calls at
// all. Final is called even if an earlier step failed.
std::string digestInPieces(const std::string &message, size_t piece) {
    tovSHA1 *context = tovCryptoSha1Init();
    EXPECT_NE(context, nullptr);
    for (size_t at = 0; at < message.size(); at += piece) {
        size_t n = std::min(piece, message.size() - at);
        EXPECT_EQ(tovCryptoSha1Update(context, message.data() + at, static_cast<uint32_t>(n)), 0);
    }
    uint8_t digest[TOV_CRYPTO_SHA1_DIGEST_SIZE] = {};
    EXPECT_EQ(tovCryptoSha1Final(context, digest), 0);
    return hex(digest, sizeof digest);
}

TEST_F(Sha1, DigestsMatchReferenceVectorsWholeAndInPieces) {
    // Piece sizes fall below, at and just past the 64-byte block, plus one larger than most
    // messages.
    const size_t pieces[] = {1, 3, 55, 63, 64, 65, 1000};
    for (const Vector &v : kVectors) {
        SCOPED_TRACE(v.name);
        uint8_t digest[TOV_CRYPTO_SHA1_DIGEST_SIZE] = {};
        // The one-shot digest and every piecewise digest must both equal the expected value.
        ASSERT_EQ(tovCryptoSha1(v.message.data(), static_cast<uint32_t>(v.message.size()), digest),
                  0);
        EXPECT_EQ(hex(digest, sizeof digest), v.digest);
        for (size_t piece : pieces) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(digestInPieces(v.message, piece), v.digest);
        }
    }
    EXPECT_EQ(takeError(), kNoError);
}

TEST_F(Sha1, UnevenPiecesGiveTheWholeDigest) {
    // Pieces of changing sizes start and end at every offset within a block.
    std::string message(5000, '\0');
    // Fixed seeds keep the message and the piece sizes the same on every run.
    std::mt19937 random(7);
    for (char &c : message)
        c = static_cast<char>(random());
    uint8_t whole[TOV_CRYPTO_SHA1_DIGEST_SIZE];
    ASSERT_EQ(tovCryptoSha1(message.data(), static_cast<uint32_t>(message.size()), whole), 0);
    tovSHA1 *context = tovCryptoSha1Init();
    for (size_t at = 0, n = 0; at < message.size(); at += n) {
        // Piece sizes range from 0 to 149, so zero-length updates are included; the last piece is
        // cut to what remains.
        n = std::min<size_t>(random() % 150, message.size() - at);
        ASSERT_EQ(tovCryptoSha1Update(context, message.data() + at, static_cast<uint32_t>(n)), 0);
    }
    uint8_t pieces[TOV_CRYPTO_SHA1_DIGEST_SIZE];
    ASSERT_EQ(tovCryptoSha1Final(context, pieces), 0);
    EXPECT_EQ(hex(pieces, sizeof pieces), hex(whole, sizeof whole));
}

TEST_F(Sha1, InstructionAndPortableCompressionAgree) {
    uint8_t probe[64] = {};
    uint32_t state[5] = {};
    // A call with zero blocks only asks whether the instruction path exists; if it does not, the
    // test is skipped.
    if (!sha1BlocksAccelerated(state, probe, 0))
        GTEST_SKIP() << "no SHA instructions on this processor";
    std::vector<uint8_t> data(64 * 9);
    std::mt19937 random(11);
    for (uint8_t &b : data)
        b = static_cast<uint8_t>(random());
    for (size_t blocks : {1, 2, 9}) {
        // Both paths start from the same five words and process the same random data, over 1, 2
        // and 9 blocks.
        uint32_t portable[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
        uint32_t accelerated[5];
        std::copy(portable, portable + 5, accelerated);
        sha1BlocksPortable(portable, data.data(), blocks);
        ASSERT_TRUE(sha1BlocksAccelerated(accelerated, data.data(), blocks));
        EXPECT_TRUE(std::equal(portable, portable + 5, accelerated)) << blocks << " blocks";
    }
}

// Four Init calls must give four distinct contexts; the fifth returns null and records
// TOV_CRYPTO_ERR_NO_CONTEXT at priority 2.
TEST_F(Sha1, PoolHoldsFourContexts) {
    tovSHA1 *open[4];
    for (tovSHA1 *&context : open) {
        context = tovCryptoSha1Init();
        ASSERT_NE(context, nullptr);
    }
    EXPECT_EQ(std::set<tovSHA1 *>(open, open + 4).size(), 4u);
    EXPECT_EQ(tovCryptoSha1Init(), nullptr);
    EXPECT_EQ(takeError(), Error(TOV_CRYPTO_ERR_NO_CONTEXT, 2));

    // tovCryptoSha1 needs a context of its own too.
    uint8_t digest[TOV_CRYPTO_SHA1_DIGEST_SIZE];
    // With the pool full, the one-shot hash cannot run and records TOV_CRYPTO_ERR_FAILED at
    // priority 1.
    EXPECT_EQ(tovCryptoSha1("abc", 3, digest), 1);
    EXPECT_EQ(takeError(), Error(TOV_CRYPTO_ERR_FAILED, 1));

    // Finishing without a digest frees the context for the next taker.
    EXPECT_EQ(tovCryptoSha1Final(open[2], nullptr), 0);
    // open[2] is the only free context, so it is the one handed out.
    EXPECT_EQ(tovCryptoSha1Init(), open[2]);
    // Finishes all four, including open[2] taken again above, so every context is free at the end.
    for (tovSHA1 *context : open)
        EXPECT_EQ(tovCryptoSha1Final(context, nullptr), 0);
    EXPECT_EQ(takeError(), kNoError);
}

// With every other context free, Init does not return the one just finished.
TEST_F(Sha1, AFinishedContextIsNotHandedOutAgainAtOnce) {
    tovSHA1 *first = tovCryptoSha1Init();
    ASSERT_EQ(tovCryptoSha1Final(first, nullptr), 0);
    tovSHA1 *second = tovCryptoSha1Init();
    EXPECT_NE(second, first);
    EXPECT_EQ(tovCryptoSha1Final(second, nullptr), 0);
}

TEST_F(Sha1, ContextsOutsideThePoolAreRefused) {
    tovSHA1 *live = tovCryptoSha1Init();
    tovSHA1 *finished = tovCryptoSha1Init();
    ASSERT_EQ(tovCryptoSha1Final(finished, nullptr), 0);
    tovSHA1 foreign = {};
    // A pointer 4 bytes into a live context; it must not be accepted as a context itself.
    auto *inside = reinterpret_cast<tovSHA1 *>(reinterpret_cast<uint8_t *>(live) + 4);
    // A finished context, a local struct, null and a pointer into a live context must each be
    // refused by Update and Final with TOV_CRYPTO_ERR_BAD_ARGUMENT at priority 2.
    tovSHA1 *const refused[] = {finished, &foreign, nullptr, inside};
    uint8_t digest[TOV_CRYPTO_SHA1_DIGEST_SIZE];
    for (tovSHA1 *context : refused) {
        EXPECT_EQ(tovCryptoSha1Update(context, "abc", 3), 1);
        EXPECT_EQ(takeError(), Error(TOV_CRYPTO_ERR_BAD_ARGUMENT, 2));
        // A refused context is checked before the data, so empty data is refused too.
        EXPECT_EQ(tovCryptoSha1Update(context, nullptr, 0), 1);
        EXPECT_EQ(takeError(), Error(TOV_CRYPTO_ERR_BAD_ARGUMENT, 2));
        EXPECT_EQ(tovCryptoSha1Final(context, digest), 1);
        EXPECT_EQ(takeError(), Error(TOV_CRYPTO_ERR_BAD_ARGUMENT, 2));
    }
    // live was never refused, so it finishes normally and frees its place in the pool.
    EXPECT_EQ(tovCryptoSha1Final(live, nullptr), 0);
}

TEST_F(Sha1, EmptyInputIsTheEmptyMessage) {
    const char *empty = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    uint8_t digest[TOV_CRYPTO_SHA1_DIGEST_SIZE];
    // A null pointer with a non-zero length, and data with a length of zero, both hash as the
    // empty message.
    ASSERT_EQ(tovCryptoSha1(nullptr, 100, digest), 0);
    EXPECT_EQ(hex(digest, sizeof digest), empty);
    ASSERT_EQ(tovCryptoSha1("abc", 0, digest), 0);
    EXPECT_EQ(hex(digest, sizeof digest), empty);

    tovSHA1 *context = tovCryptoSha1Init();
    EXPECT_EQ(tovCryptoSha1Update(context, nullptr, 10), 0);
    EXPECT_EQ(tovCryptoSha1Update(context, "abc", 0), 0);
    ASSERT_EQ(tovCryptoSha1Final(context, digest), 0);
    EXPECT_EQ(hex(digest, sizeof digest), empty);
    EXPECT_EQ(takeError(), kNoError);
}

TEST_F(Sha1, MissingDigestBufferIsAnError) {
    // The one-shot call reports a missing buffer at priority 1, where the context calls use
    // priority 2.
    EXPECT_EQ(tovCryptoSha1("abc", 3, nullptr), 1);
    EXPECT_EQ(takeError(), Error(TOV_CRYPTO_ERR_BAD_ARGUMENT, 1));
}

TEST_F(Sha1, NothingOfTheMessageStaysInTheContext) {
    tovSHA1 *context = tovCryptoSha1Init();
    std::string secret(100, 's');
    ASSERT_EQ(tovCryptoSha1Update(context, secret.data(), static_cast<uint32_t>(secret.size())), 0);
    uint8_t digest[TOV_CRYPTO_SHA1_DIGEST_SIZE];
    ASSERT_EQ(tovCryptoSha1Final(context, digest), 0);
    // The finished context is still readable as pool memory, and every byte of it must be zero.
    const auto *bytes = reinterpret_cast<const uint8_t *>(context);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(tovSHA1), [](uint8_t b) { return b == 0; }));
}

TEST_F(Sha1, TerminateFinishesOpenContexts) {
    tovSHA1 *a = tovCryptoSha1Init();
    tovSHA1 *b = tovCryptoSha1Init();
    ASSERT_EQ(tovCryptoSha1Update(a, "secret", 6), 0);
    ASSERT_EQ(tovCryptoSha1Update(b, "secret", 6), 0);
    // Terminate runs with two contexts in use; afterwards their bytes must be zero and updates to
    // them refused.
    tovCryptoTerminate();
    for (tovSHA1 *context : {a, b}) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(context);
        EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(tovSHA1), [](uint8_t x) { return x == 0; }));
        EXPECT_EQ(tovCryptoSha1Update(context, "x", 1), 1);
    }
    // After the restart all four contexts are free again; the fixture's TearDown then terminates
    // the module once more.
    ASSERT_EQ(tovCryptoInit(), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(tovCryptoSha1Init(), nullptr) << "context " << i;
}

// A plain TEST without the fixture, so the module is not started here. ones collects every bit
// seen set and zeros every bit seen clear; after 64 draws both must cover all 32 bits.
TEST(CryptoRand, EveryBitVaries) {
    uint32_t ones = 0;
    uint32_t zeros = 0;
    for (int i = 0; i < 64; ++i) {
        uint32_t value = tovCryptoRand();
        ones |= value;
        zeros |= ~value;
    }
    EXPECT_EQ(ones, 0xFFFFFFFFu);
    EXPECT_EQ(zeros, 0xFFFFFFFFu);
}

} // namespace
} // namespace tov::crypto::test
