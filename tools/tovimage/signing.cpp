// Reads RSA keys, signs images with the loader's own SHA-1 and integer code, and installs
// public keys in loaders.
#include "signing.h"

#include <cstring>

#include "container.h"
#include "crypto/crypto.h"
#include "image/image.h"

namespace tov::tovimage {

namespace {

// installKey looks for these bytes, without the terminating NUL, to find the loader's key block.
constexpr char kKeyMarker[] = "__QA_KEY_SEARCH_STRING__";
// Size limits taken from the loader's KeyBlock fields. checkSizes enforces them before any key is
// used.
constexpr size_t kMaxModulus = sizeof(image::KeyBlock::modulus);
constexpr size_t kMaxExponent = sizeof(image::KeyBlock::exponent);
// DER of the SHA-1 DigestInfo up to the digest (PKCS #1).
constexpr uint8_t kDigestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                   0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
// rsaEncryption, 1.2.840.113549.1.1.1.
constexpr uint8_t kRsaOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};

bool fail(std::string *error, const std::string &why) {
    *error = why;
    return false;
}

// Accumulates 6 bits per symbol and emits a byte whenever 8 or more are pending. Bits shifted off
// the top of the 32-bit word are never needed again. For example, "TWE=" yields 0x4D then 0x61.
// Padding and whitespace are skipped, leftover bits under 8 are dropped, and bytes are appended to
// out without clearing it.
bool base64(const std::string &text, std::vector<uint8_t> *out) {
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=' || c == '\n' || c == '\r' || c == ' ' || c == '\t')
            continue;
        else
            return false;
        bits = bits << 6 | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out->push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return true;
}

// A DER reader over one element's content.
struct Der {
    const uint8_t *at;
    size_t size;

    // Reads one tag-length-value element, using either a short one-byte length or a long form with
    // 1 to 4 length bytes. For example, 30 82 01 0A gives length 0x010A after a 4-byte head. at
    // and size advance only on success.
    bool next(uint8_t tag, Der *content) {
        if (size < 2 || at[0] != tag)
            return false;
        size_t length = at[1], head = 2;
        if (length & 0x80) {
            size_t bytes = length & 0x7F;
            if (bytes == 0 || bytes > 4 || size < 2 + bytes)
                return false;
            length = 0;
            for (size_t i = 0; i < bytes; ++i)
                length = length << 8 | at[2 + i];
            head += bytes;
        }
        if (length > size - head)
            return false;
        *content = {at + head, length};
        at += head + length;
        size -= head + length;
        return true;
    }

    bool integer(std::vector<uint8_t> *out) {
        Der value;
        // Rejects empty and negative integers, then strips leading zero bytes while keeping at
        // least one. For example, content 00 C3 50 becomes C3 50.
        if (!next(0x02, &value) || value.size == 0 || (value.at[0] & 0x80))
            return false;
        while (value.size > 1 && value.at[0] == 0)
            ++value.at, --value.size;
        out->assign(value.at, value.at + value.size);
        return true;
    }

    // Consumes the whole algorithm sequence but checks only its first element, the OID. Any
    // parameters after it are ignored.
    bool rsaAlgorithm() {
        Der algorithm, oid;
        return next(0x30, &algorithm) && algorithm.next(0x06, &oid) &&
               oid.size == sizeof(kRsaOid) && std::memcmp(oid.at, kRsaOid, oid.size) == 0;
    }
};

// Reads version, modulus, public exponent and private exponent in that order. The version value is
// not checked, and elements after these four are ignored.
bool rsaPrivate(Der in, RsaKey *key) {
    Der sequence;
    std::vector<uint8_t> version;
    return in.next(0x30, &sequence) && sequence.integer(&version) &&
           sequence.integer(&key->modulus) && sequence.integer(&key->publicExponent) &&
           sequence.integer(&key->privateExponent);
}

bool rsaPublic(Der in, RsaKey *key) {
    Der sequence;
    return in.next(0x30, &sequence) && sequence.integer(&key->modulus) &&
           sequence.integer(&key->publicExponent);
}

// The big-endian bytes of a non-negative number, padded to length.
std::vector<uint8_t> bytesOf(const crypto::bigint_data *number, size_t length) {
    // Each digit contributes 31 bits, least significant digit first. Bytes are gathered
    // little-endian, trailing zeros are trimmed, and the result is reversed and left-padded with
    // zeros. A number wider than length is not truncated, so callers must check the size.
    std::vector<uint8_t> little;
    uint64_t pending = 0;
    int bits = 0;
    for (int32_t i = 0; i < number->count; ++i) {
        pending |= static_cast<uint64_t>(number->digits[i]) << bits;
        bits += 31;
        while (bits >= 8) {
            little.push_back(static_cast<uint8_t>(pending));
            pending >>= 8;
            bits -= 8;
        }
    }
    // Flushes the fewer than 8 bits still pending after the last digit.
    little.push_back(static_cast<uint8_t>(pending));
    while (!little.empty() && little.back() == 0)
        little.pop_back();
    std::vector<uint8_t> big(length > little.size() ? length - little.size() : 0, 0);
    big.insert(big.end(), little.rbegin(), little.rend());
    return big;
}

bool checkSizes(const RsaKey &key, std::string *error) {
    if (key.modulus.size() > kMaxModulus)
        return fail(error, "the key's modulus has " + std::to_string(key.modulus.size() * 8) +
                               " bits; the loader's key block holds at most 1024");
    // An empty exponent is rejected as well, since the loader block would then hold no exponent.
    if (key.publicExponent.empty() || key.publicExponent.size() > kMaxExponent)
        return fail(error, "the key's public exponent does not fit the loader's key block");
    return true;
}

} // namespace

// Tries the four labels in order and uses the first whose BEGIN and END markers both occur, END
// after BEGIN. A bad block of that kind fails at once without trying the later labels.
bool readKey(const std::string &pem, RsaKey *key, std::string *error) {
    static const char *const kLabels[] = {"RSA PRIVATE KEY", "PRIVATE KEY", "PUBLIC KEY",
                                          "RSA PUBLIC KEY"};
    for (int kind = 0; kind < 4; ++kind) {
        const std::string begin = std::string("-----BEGIN ") + kLabels[kind] + "-----";
        const std::string end = std::string("-----END ") + kLabels[kind] + "-----";
        size_t from = pem.find(begin);
        size_t to = pem.find(end);
        if (from == std::string::npos || to == std::string::npos || to < from)
            continue;
        std::vector<uint8_t> der;
        if (!base64(pem.substr(from + begin.size(), to - from - begin.size()), &der))
            return fail(error, "bad base64 in the key");
        *key = {};
        Der in{der.data(), der.size()};
        Der outer, inner, bits;
        std::vector<uint8_t> version;
        bool ok = false;
        // Kind 0 is a bare PKCS #1 private key. Kind 1 wraps one in a sequence of version,
        // algorithm and octet string. Kind 2 is an algorithm followed by a bit string whose
        // unused-bits byte must be 0. Kind 3 is a bare public key.
        switch (kind) {
        case 0:
            ok = rsaPrivate(in, key);
            break;
        case 1:
            ok = in.next(0x30, &outer) && outer.integer(&version) && outer.rsaAlgorithm() &&
                 outer.next(0x04, &inner) && rsaPrivate(inner, key);
            break;
        case 2:
            ok = in.next(0x30, &outer) && outer.rsaAlgorithm() && outer.next(0x03, &bits) &&
                 bits.size > 1 && bits.at[0] == 0 && rsaPublic({bits.at + 1, bits.size - 1}, key);
            break;
        default:
            ok = rsaPublic(in, key);
            break;
        }
        if (!ok)
            return fail(error, std::string("not an RSA key in the ") + kLabels[kind] + " block");
        return true;
    }
    return fail(error, "no RSA key in PEM form");
}

bool signImage(const std::vector<uint8_t> &fileForm, const RsaKey &key,
               std::vector<uint8_t> *signedForm, std::string *error) {
    if (key.privateExponent.empty())
        return fail(error, "signing needs a private key");
    if (!checkSizes(key, error))
        return false;
    const size_t length = key.modulus.size();
    // PKCS #1 padding needs 00 01, at least 8 FF bytes and 00, then the DigestInfo and the 20-byte
    // SHA-1 digest, which is 46 bytes in all.
    if (length < 3 + sizeof(kDigestInfo) + TOV_CRYPTO_SHA1_DIGEST_SIZE + 8)
        return fail(error, "the key's modulus is too short to sign with");
    // The block is added before hashing, so the covered header already states the signature size.
    std::vector<uint8_t> out = withSignatureBlock(fileForm, static_cast<uint32_t>(length));
    if (out.empty())
        return fail(error, "not an image container");
    const std::vector<uint8_t> covered = signedBytes(out);
    if (covered.empty())
        return fail(error, "the header places its sections outside the image file");
    uint8_t digest[TOV_CRYPTO_SHA1_DIGEST_SIZE];
    if (tovCryptoSha1(covered.data(), static_cast<uint32_t>(covered.size()), digest) != 0)
        return fail(error, "no SHA-1 context");

    // 00 01 FF .. FF 00, the DigestInfo, the digest.
    std::vector<uint8_t> block(length, 0xFF);
    // For a 128-byte modulus, tail is 35: bytes 0..1 are 00 01, bytes 2..91 are FF, byte 92 is 00,
    // bytes 93..107 hold the DigestInfo and bytes 108..127 the digest.
    block[0] = 0x00;
    block[1] = 0x01;
    const size_t tail = sizeof(kDigestInfo) + sizeof(digest);
    block[length - tail - 1] = 0x00;
    std::memcpy(&block[length - tail], kDigestInfo, sizeof(kDigestInfo));
    std::memcpy(&block[length - sizeof(digest)], digest, sizeof(digest));

    crypto::bint_initialize();
    // Computes block ^ privateExponent mod modulus, with the calls bracketed by bint_initialize
    // and bint_terminate.
    crypto::bigint_data *signature = crypto::bint_mod_power(
        crypto::huge_int_to_bi(block.data(), static_cast<uint32_t>(length)),
        crypto::huge_int_to_bi(key.privateExponent.data(),
                               static_cast<uint32_t>(key.privateExponent.size())),
        crypto::huge_int_to_bi(key.modulus.data(), static_cast<uint32_t>(length)));
    const std::vector<uint8_t> bytes = bytesOf(signature, length);
    crypto::bint_release(signature);
    crypto::bint_terminate();

    // The loader's own check must accept it.
    if (bytes.size() != length ||
        tovCryptoVerifyRsa(bytes.data(), static_cast<uint32_t>(length), digest, sizeof(digest),
                           key.modulus.data(), static_cast<uint32_t>(length),
                           key.publicExponent.data(),
                           static_cast<uint32_t>(key.publicExponent.size())) != 0)
        return fail(error, "the signature does not verify; is the key pair consistent?");
    // signedForm is assigned only after verification succeeds, so every failure leaves it
    // untouched.
    putSignature(&out, bytes);
    *signedForm = std::move(out);
    return true;
}

bool installKey(std::vector<uint8_t> *loader, const RsaKey &key, std::string *error) {
    if (!checkSizes(key, error))
        return false;
    const size_t markerLength = sizeof(kKeyMarker) - 1;
    size_t found = std::string::npos;
    // Scans every offset at which a whole KeyBlock still fits, so the copy-in and copy-out below
    // stay in bounds. A second match is an error because it is unclear which block the loader
    // reads.
    for (size_t at = 0; at + sizeof(image::KeyBlock) <= loader->size(); ++at) {
        if (std::memcmp(loader->data() + at, kKeyMarker, markerLength) != 0)
            continue;
        if (found != std::string::npos)
            return fail(error, "the loader holds the key marker more than once");
        found = at;
    }
    if (found == std::string::npos)
        return fail(error, "no key block in the loader");
    // Starts from the block already in the loader, so fields not assigned below keep their bytes.
    image::KeyBlock block{};
    std::memcpy(&block, loader->data() + found, sizeof(block));
    // The lengths fit in uint8_t because checkSizes bounded them by the field sizes. The zero fill
    // clears any longer earlier key.
    block.modulusLength = static_cast<uint8_t>(key.modulus.size());
    std::memset(block.modulus, 0, sizeof(block.modulus));
    std::memcpy(block.modulus, key.modulus.data(), key.modulus.size());
    block.exponentLength = static_cast<uint8_t>(key.publicExponent.size());
    std::memset(block.exponent, 0, sizeof(block.exponent));
    std::memcpy(block.exponent, key.publicExponent.data(), key.publicExponent.size());
    block.active = 1;
    std::memcpy(loader->data() + found, &block, sizeof(block));
    return true;
}

} // namespace tov::tovimage
