// Crypto module: the SHA-1 context pool, the digest exports and the RSA signature check.
#include "crypto/crypto.h"

#include "error/error.h"
#include "image/image_seams.h"
#include "memory/memory.h"
#include "qa/qa.h"

namespace tov::crypto {

CryptoGlobals g_tovCryptoGlobals;

namespace {

constexpr uint32_t kInitialState[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                       0xC3D2E1F0u};
constexpr uint32_t kBlockSize = 64;
constexpr uint32_t kLengthOffset = 56; // where the bit length goes in the last block

// DER prefix of a SHA-1 DigestInfo, followed by room for the 20-byte digest: the prefix's
// place in the encoded block.
constexpr uint32_t kPrefixNumberLength = 35;
constexpr uint8_t kDigestInfoPrefix[kPrefixNumberLength] = {
    0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
// Bytes of a block besides its 0xFF padding and the digest: 00 01 .. 00, plus the prefix.
constexpr uint64_t kBareOverhead = 3;
constexpr uint64_t kDigestInfoOverhead = 18;

CryptoGlobals &globals() {
    return g_tovCryptoGlobals;
}

void setError(int32_t code, int32_t priority) {
    tovErrorSet_internal(TOV_DEVICE_ID_CRYPTO, code, priority);
}

// ---- SHA-1 contexts ----

void compress(uint32_t state[5], const uint8_t *data, size_t blocks) {
    if (!sha1BlocksAccelerated(state, data, blocks))
        sha1BlocksPortable(state, data, blocks);
}

int32_t poolIndex(const tovSHA1 *context) {
    CryptoGlobals &g = globals();
    for (int32_t i = 0; i < kContextCount; ++i)
        if (context == &g.contexts[i] && g.inUse[i])
            return i;
    return -1;
}

tovSHA1 *takeContext() {
    CryptoGlobals &g = globals();
    for (int32_t n = 0; n < kContextCount; ++n) {
        uint32_t i = (g.counter + n) % kContextCount;
        if (!g.inUse[i]) {
            g.inUse[i] = 1;
            ++g.counter;
            tovSHA1 &c = g.contexts[i];
            for (int k = 0; k < 5; ++k)
                c.state[k] = kInitialState[k];
            c.lengthLow = c.lengthHigh = 0;
            return &c;
        }
    }
    return nullptr;
}

void update(tovSHA1 &c, const uint8_t *data, uint32_t length) {
    uint32_t used = (c.lengthLow >> 3) % kBlockSize;
    uint64_t bits = (uint64_t{c.lengthHigh} << 32 | c.lengthLow) + uint64_t{length} * 8;
    c.lengthLow = static_cast<uint32_t>(bits);
    c.lengthHigh = static_cast<uint32_t>(bits >> 32);
    if (used > 0) {
        uint32_t take = kBlockSize - used < length ? kBlockSize - used : length;
        QaMemcpy(c.buffer + used, data, take);
        data += take;
        length -= take;
        if (used + take < kBlockSize)
            return;
        compress(c.state, c.buffer, 1);
    }
    compress(c.state, data, length / kBlockSize);
    data += length / kBlockSize * kBlockSize;
    QaMemcpy(c.buffer, data, length % kBlockSize);
}

void clear(void *block, size_t size) {
    auto *bytes = static_cast<volatile uint8_t *>(block);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

// Writes the digest (when asked), wipes the context and returns it to the pool.
void finish(int32_t index, uint8_t *digest) {
    CryptoGlobals &g = globals();
    tovSHA1 &c = g.contexts[index];
    uint32_t used = (c.lengthLow >> 3) % kBlockSize;
    c.buffer[used++] = 0x80;
    if (used > kLengthOffset) {
        QaMemset(c.buffer + used, 0, kBlockSize - used);
        compress(c.state, c.buffer, 1);
        used = 0;
    }
    QaMemset(c.buffer + used, 0, kLengthOffset - used);
    const uint32_t length[2] = {c.lengthHigh, c.lengthLow};
    for (int i = 0; i < 8; ++i)
        c.buffer[kLengthOffset + i] = static_cast<uint8_t>(length[i / 4] >> (24 - 8 * (i % 4)));
    compress(c.state, c.buffer, 1);
    if (digest) {
        for (int i = 0; i < TOV_CRYPTO_SHA1_DIGEST_SIZE; ++i)
            digest[i] = static_cast<uint8_t>(c.state[i / 4] >> (24 - 8 * (i % 4)));
    }
    // Compressing the cleared block once more overwrites what the last compression left on
    // the stack, so that nothing of the message stays behind.
    clear(&c, sizeof c);
    compress(c.state, c.buffer, 1);
    clear(&c, sizeof c);
    g.inUse[index] = 0;
}

// ---- RSA ----

// The number 00 01, padCount bytes FF, 00, then zero bytes up to blockLength bytes, built in
// a loader-heap block. Null (with the error recorded) when the block cannot be had.
bigint_data *paddingNumber(uint32_t blockLength, uint32_t padCount) {
    auto *block = static_cast<uint8_t *>(tovMallocLoader(blockLength));
    if (!block) {
        setError(TOV_CRYPTO_ERR_FAILED, 1);
        return nullptr;
    }
    QaMemset(block, 0, blockLength);
    block[1] = 0x01;
    QaMemset(block + 2, 0xFF, padCount);
    bigint_data *number = huge_int_to_bi(block, blockLength);
    tovFreeLoader(block);
    return number;
}

// Whether message equals padding + digest (+ the DigestInfo prefix). Consumes nothing.
bool matchesBlock(bigint_data *message, bigint_data *digest, uint32_t modulusLength,
                  uint32_t padCount, bool withPrefix) {
    bigint_data *expected = paddingNumber(modulusLength, padCount);
    if (!expected)
        return false;
    if (withPrefix)
        expected = bint_add(expected, huge_int_to_bi(kDigestInfoPrefix, kPrefixNumberLength));
    expected = bint_add(expected, bint_copy(digest));
    return bint_compare(bint_copy(message), expected) == 0;
}

} // namespace
} // namespace tov::crypto

using namespace tov::crypto;

namespace {

// The image reader hashes and verifies the game image through these, set before any thread runs.
[[maybe_unused]] const bool kImageHooksInstalled = [] {
    tov::image::seam::useCrypto(
        {tovCryptoSha1Init, tovCryptoSha1Update, tovCryptoSha1Final, tovCryptoVerifyRsa});
    return true;
}();

} // namespace

extern "C" int32_t tovCryptoInit() noexcept {
    tovInitGlobals(kGlobalsSlot, &g_tovCryptoGlobals, sizeof g_tovCryptoGlobals);
    return 0;
}

extern "C" void tovCryptoTerminate() noexcept {
    CryptoGlobals &g = g_tovCryptoGlobals;
    for (int32_t i = 0; i < kContextCount; ++i)
        if (g.inUse[i])
            finish(i, nullptr);
    clear(g.contexts, sizeof g.contexts);
    g.counter = 0;
    tovFreeGlobals(kGlobalsSlot, &g, sizeof g);
}

extern "C" tovResult tovCryptoSha1(const void *data, uint32_t length, uint8_t *digest) noexcept {
    if (!digest) {
        setError(TOV_CRYPTO_ERR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    tovSHA1 *context = takeContext();
    if (!context) {
        setError(TOV_CRYPTO_ERR_FAILED, 1);
        return TOV_RESULT_ERROR;
    }
    if (data && length)
        update(*context, static_cast<const uint8_t *>(data), length);
    finish(poolIndex(context), digest);
    return TOV_RESULT_SUCCESS;
}

extern "C" tovSHA1 *tovCryptoSha1Init() noexcept {
    tovSHA1 *context = takeContext();
    if (!context)
        setError(TOV_CRYPTO_ERR_NO_CONTEXT, 2);
    return context;
}

extern "C" tovResult tovCryptoSha1Update(tovSHA1 *context, const void *data,
                                         uint32_t length) noexcept {
    if (poolIndex(context) < 0) {
        setError(TOV_CRYPTO_ERR_BAD_ARGUMENT, 2);
        return TOV_RESULT_ERROR;
    }
    if (data && length)
        update(*context, static_cast<const uint8_t *>(data), length);
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovCryptoSha1Final(tovSHA1 *context, uint8_t *digest) noexcept {
    int32_t index = poolIndex(context);
    if (index < 0) {
        setError(TOV_CRYPTO_ERR_BAD_ARGUMENT, 2);
        return TOV_RESULT_ERROR;
    }
    finish(index, digest);
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovCryptoVerifyRsa(const uint8_t *signature, uint32_t signatureLength,
                                        const uint8_t *digest, uint32_t digestLength,
                                        const uint8_t *modulus, uint32_t modulusLength,
                                        const uint8_t *exponent, uint32_t exponentLength) noexcept {
    if (!signature || !digest || !modulus || !exponent || !signatureLength || !digestLength ||
        !modulusLength || !exponentLength) {
        setError(TOV_CRYPTO_ERR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    // Malformed input: a modulus with no room for even the bare block (its padding count would
    // be negative), or a signature or exponent longer than the modulus.
    if (modulusLength < digestLength + kBareOverhead || signatureLength > modulusLength ||
        exponentLength > modulusLength) {
        setError(TOV_CRYPTO_ERR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    bint_initialize();
    bigint_data *hash = huge_int_to_bi(digest, digestLength);
    bigint_data *message = bint_mod_power(huge_int_to_bi(signature, signatureLength),
                                          huge_int_to_bi(exponent, exponentLength),
                                          huge_int_to_bi(modulus, modulusLength));
    // First the block with the DigestInfo (when the modulus has room for it), then the bare one.
    bool valid =
        modulusLength >= digestLength + kDigestInfoOverhead &&
        matchesBlock(message, hash, modulusLength,
                     static_cast<uint32_t>(modulusLength - digestLength - kDigestInfoOverhead),
                     true);
    if (!valid)
        valid = matchesBlock(message, hash, modulusLength,
                             static_cast<uint32_t>(modulusLength - digestLength - kBareOverhead),
                             false);
    bint_release(message);
    bint_release(hash);
    bint_terminate();
    return valid ? TOV_RESULT_SUCCESS : TOV_RESULT_ERROR;
}
