// RSA signature checks: signatures made by the openssl command-line tool
// (tests/fixtures/crypto/make-fixtures.sh), hand-built blocks, and refused input.
#include "crypto_test_support.h"

namespace tov::crypto::test {
namespace {

using RsaVerify = CryptoTest;

// The public exponent 65537 as three big-endian bytes.
const std::vector<uint8_t> kExponent65537 = {0x01, 0x00, 0x01};

// Hashes data with the module under test; a failing hash is flagged as a test failure here.
std::vector<uint8_t> sha1Of(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> digest(TOV_CRYPTO_SHA1_DIGEST_SIZE);
    EXPECT_EQ(tovCryptoSha1(data.data(), static_cast<uint32_t>(data.size()), digest.data()), 0);
    return digest;
}

// Passes each vector with its length and returns what the module returns: 0 for a signature that
// matches and 1 otherwise, as the cases below expect.
int32_t verify(const std::vector<uint8_t> &signature, const std::vector<uint8_t> &digest,
               const std::vector<uint8_t> &modulus, const std::vector<uint8_t> &exponent) {
    return tovCryptoVerifyRsa(signature.data(), static_cast<uint32_t>(signature.size()),
                              digest.data(), static_cast<uint32_t>(digest.size()), modulus.data(),
                              static_cast<uint32_t>(modulus.size()), exponent.data(),
                              static_cast<uint32_t>(exponent.size()));
}

// Selects how a case spoils a valid fixture signature before it is verified; kNone keeps the
// signature valid.
enum class Change { kNone, kFlipSignatureBit, kFlipDigestBit, kTruncateSignature, kOtherKey };

TEST_F(RsaVerify, OpenSslSignatures) {
    const struct {
        int bits;
        const char *form;
        Change change;
        int32_t result;
    } cases[] = {
        {1024, "digestinfo", Change::kNone, 0},
        {1024, "digestinfo", Change::kFlipSignatureBit, 1},
        {1024, "digestinfo", Change::kFlipDigestBit, 1},
        {1024, "digestinfo", Change::kTruncateSignature, 1},
        {1024, "digestinfo", Change::kOtherKey, 1},
        {1024, "bare", Change::kNone, 0},
        {1024, "bare", Change::kFlipSignatureBit, 1},
        {1024, "bare", Change::kFlipDigestBit, 1},
        {2048, "digestinfo", Change::kNone, 0},
        {2048, "digestinfo", Change::kFlipSignatureBit, 1},
        {2048, "digestinfo", Change::kTruncateSignature, 1},
        {2048, "bare", Change::kNone, 0},
        {2048, "bare", Change::kFlipDigestBit, 1},
    };
    // Every signature fixture signs the same message.txt, so one digest serves all cases.
    const std::vector<uint8_t> digest = sha1Of(readFixture("message.txt"));
    for (const auto &c : cases) {
        std::string key = "rsa" + std::to_string(c.bits);
        // The change is printed as its enum index.
        SCOPED_TRACE(key + " " + c.form + " change " + std::to_string(int(c.change)));
        std::vector<uint8_t> signature = readFixture(key + "-" + c.form + ".sig");
        std::vector<uint8_t> modulus = readFixture(key + ".modulus");
        std::vector<uint8_t> hash = digest;
        // Each fixture signature is exactly as long as its modulus; kTruncateSignature relies on
        // this to make the signature one byte short.
        ASSERT_EQ(signature.size(), modulus.size());
        switch (c.change) {
        case Change::kNone:
            break;
        case Change::kFlipSignatureBit:
            // Flips one bit in the middle of the signature.
            signature[signature.size() / 2] ^= 0x08;
            break;
        case Change::kFlipDigestBit:
            // Flips one bit in the last byte of the 20-byte digest.
            hash[19] ^= 0x01;
            break;
        case Change::kTruncateSignature:
            signature.pop_back();
            break;
        case Change::kOtherKey:
            // Checks the signature against the other key size's modulus, so the lengths differ as
            // well as the values.
            modulus = readFixture(c.bits == 1024 ? "rsa2048.modulus" : "rsa1024.modulus");
            break;
        }
        EXPECT_EQ(verify(signature, hash, modulus, kExponent65537), c.result);
        // No failure inside, and no number left behind by the integer library.
        EXPECT_EQ(takeError(), kNoError);
    }
}

// With exponent 1 and a modulus of all 0xFF bytes the signature is its own message, so the
// expected blocks can be written out directly.
std::vector<uint8_t> block(size_t ffCount, bool digestInfo, const std::vector<uint8_t> &digest) {
    // Lays out 00 01, then ffCount bytes of FF, then 00, then, if digestInfo is set, the 15-byte
    // prefix, then the digest. With a 20-byte digest the block is ffCount + 38 bytes with the
    // prefix and ffCount + 23 without; for example 90 + 38 = 128 and 105 + 23 = 128.
    std::vector<uint8_t> b = {0x00, 0x01};
    b.insert(b.end(), ffCount, 0xFF);
    b.push_back(0x00);
    if (digestInfo) {
        const uint8_t prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                  0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
        b.insert(b.end(), prefix, prefix + sizeof prefix);
    }
    b.insert(b.end(), digest.begin(), digest.end());
    return b;
}

// Each case picks ffCount so the block exactly matches modulusLength. The cases with no FF bytes
// must verify, so a padding run of length zero is accepted. The 37-byte case is one short of the
// smallest DigestInfo block, so only the bare form fits it.
TEST_F(RsaVerify, PaddingBlocks) {
    const std::vector<uint8_t> digest = sha1Of({'x'});
    const struct {
        const char *name;
        size_t modulusLength;
        size_t ffCount;
        bool digestInfo;
        void (*spoil)(std::vector<uint8_t> &);
        int32_t result;
    } cases[] = {
        {"DigestInfo, 128 bytes", 128, 90, true, nullptr, 0},
        {"bare, 128 bytes", 128, 105, false, nullptr, 0},
        {"DigestInfo, 64 bytes", 64, 26, true, nullptr, 0},
        {"DigestInfo, no room for padding", 38, 0, true, nullptr, 0},
        {"bare, too short for DigestInfo", 37, 14, false, nullptr, 0},
        {"bare, no room for padding", 23, 0, false, nullptr, 0},
        {"block type 2", 128, 90, true, [](std::vector<uint8_t> &b) { b[1] = 2; }, 1},
        {"a padding byte FE", 128, 90, true, [](std::vector<uint8_t> &b) { b[50] = 0xFE; }, 1},
        {"no separator", 128, 105, false, [](std::vector<uint8_t> &b) { b[107] = 0xFF; }, 1},
        {"another prefix", 128, 90, true, [](std::vector<uint8_t> &b) { b[100] ^= 1; }, 1},
    };
    // With 90 FF bytes the padding runs from index 2 to 91, the separator sits at 92 and the
    // prefix at 93 to 107. So index 50 is a padding byte and index 100 a prefix byte. With 105 FF
    // bytes the separator sits at 107.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> signature = block(c.ffCount, c.digestInfo, digest);
        ASSERT_EQ(signature.size(), c.modulusLength);
        if (c.spoil)
            c.spoil(signature);
        // The modulus has the same length as the block, and with exponent {0x01} the module
        // compares the block as written.
        std::vector<uint8_t> modulus(c.modulusLength, 0xFF);
        EXPECT_EQ(verify(signature, digest, modulus, {0x01}), c.result);
        // A rejected block still records no error: a mismatch is reported only as the return value
        // 1.
        EXPECT_EQ(takeError(), kNoError);
    }
}

// Each case keeps the valid inputs but breaks one argument. Every case must return 1 and record
// TOV_CRYPTO_ERR_BAD_ARGUMENT at priority 1, unlike a mismatch, which records nothing.
TEST_F(RsaVerify, BadInputIsRefused) {
    const std::vector<uint8_t> digest = sha1Of(readFixture("message.txt"));
    const std::vector<uint8_t> signature = readFixture("rsa1024-digestinfo.sig");
    const std::vector<uint8_t> modulus = readFixture("rsa1024.modulus");
    const uint8_t *s = signature.data();
    const uint8_t *h = digest.data();
    const uint8_t *n = modulus.data();
    const uint8_t *e = kExponent65537.data();
    // Leading zero bytes: the same values, longer than the modulus.
    std::vector<uint8_t> longer = {0};
    longer.insert(longer.end(), signature.begin(), signature.end());
    // modulus.size() - 2 zeros plus three bytes gives 129 bytes, one more than the 128-byte
    // modulus, while the value is still 65537.
    std::vector<uint8_t> longExponent(modulus.size() - 2, 0);
    longExponent.insert(longExponent.end(), kExponent65537.begin(), kExponent65537.end());
    const struct {
        const char *name;
        const uint8_t *s;
        uint32_t sLen;
        const uint8_t *h;
        uint32_t hLen;
        const uint8_t *n;
        uint32_t nLen;
        const uint8_t *e;
        uint32_t eLen;
    } cases[] = {
        {"null signature", nullptr, 128, h, 20, n, 128, e, 3},
        {"null digest", s, 128, nullptr, 20, n, 128, e, 3},
        {"null modulus", s, 128, h, 20, nullptr, 128, e, 3},
        {"null exponent", s, 128, h, 20, n, 128, nullptr, 3},
        {"empty signature", s, 0, h, 20, n, 128, e, 3},
        {"empty digest", s, 128, h, 0, n, 128, e, 3},
        {"empty modulus", s, 128, h, 20, n, 0, e, 3},
        {"empty exponent", s, 128, h, 20, n, 128, e, 0},
        {"modulus too short for any block", s, 22, h, 20, n, 22, e, 3},
        {"digest length beyond any modulus", s, 128, h, 0xFFFFFFFFu, n, 128, e, 3},
        {"signature longer than modulus", longer.data(), 129, h, 20, n, 128, e, 3},
        {"exponent longer than modulus", s, 128, h, 20, n, 128, longExponent.data(), 129},
    };
    // 22 bytes is one less than 23, the shortest bare block with no padding. 0xFFFFFFFF is a
    // digest length no 128-byte block can hold.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tovCryptoVerifyRsa(c.s, c.sLen, c.h, c.hLen, c.n, c.nLen, c.e, c.eLen), 1);
        EXPECT_EQ(takeError(), Error(TOV_CRYPTO_ERR_BAD_ARGUMENT, 1));
    }
    // The same inputs, well formed, verify.
    EXPECT_EQ(tovCryptoVerifyRsa(s, 128, h, 20, n, 128, e, 3), 0);
}

} // namespace
} // namespace tov::crypto::test
