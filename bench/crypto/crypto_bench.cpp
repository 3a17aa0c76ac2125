// SHA-1 throughput and RSA verification time, beside OpenSSL's, the two run in turn.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "paired.h"

namespace {

constexpr size_t kBlock = 1 << 20;

std::vector<uint8_t> randomBytes(size_t n) {
    std::vector<uint8_t> data(n);
    std::mt19937 random(1);
    for (uint8_t &b : data)
        b = static_cast<uint8_t>(random());
    return data;
}

std::vector<uint8_t> fixture(const std::string &name) {
    std::ifstream in(std::string(TOV_FIXTURES_DIR) + "/crypto/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The SHA-1 digest of randomBytes(kBlock), as every side must give it.
constexpr char kDigestHex[] = "d04bcadcc7de6caf999142ddc84a36655425f208";

// What is wrong with a side's digest (empty when nothing).
std::string wrongDigest(const uint8_t *digest) {
    char hex[2 * TOV_CRYPTO_SHA1_DIGEST_SIZE + 1];
    for (int i = 0; i < TOV_CRYPTO_SHA1_DIGEST_SIZE; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex) == kDigestHex ? std::string()
                                          : "digest " + std::string(hex) + ", not " + kDigestHex;
}

// SHA-1 of the same megabyte by the loader (with the processor's SHA instructions where it has
// them), by the loader's portable compression (for machines without them: the megabyte's
// blocks and the padded last block) and by OpenSSL, in turn (bench/paired); each side's digest
// is checked once against the megabyte's. Reported: megabytes a second (tov_MBps,
// tov_portable_MBps, openssl_MBps) and the loader's two times over OpenSSL's.
void BM_Sha1PairedTovVsPortableVsOpenSsl(benchmark::State &state) {
    std::vector<uint8_t> data = randomBytes(kBlock);
    uint8_t padding[64] = {0x80};
    for (int i = 0; i < 8; ++i) // the length in bits, most significant byte first
        padding[63 - i] = static_cast<uint8_t>(uint64_t{kBlock} * 8 >> (8 * i));
    uint8_t digest[TOV_CRYPTO_SHA1_DIGEST_SIZE];
    uint32_t words[5];
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    tov::bench::compareInTurn(
        state, kBlock,
        {{.name = "tov",
          .work =
              [&] {
                  tovCryptoSha1(data.data(), static_cast<uint32_t>(data.size()), digest);
                  benchmark::DoNotOptimize(digest);
              },
          .check = [&] { return wrongDigest(digest); }},
         {.name = "tov_portable",
          .work =
              [&] {
                  const uint32_t start[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                             0xC3D2E1F0u};
                  std::copy(start, start + 5, words);
                  tov::crypto::sha1BlocksPortable(words, data.data(), kBlock / 64);
                  tov::crypto::sha1BlocksPortable(words, padding, 1);
                  benchmark::DoNotOptimize(words);
              },
          .check =
              [&] {
                  uint8_t bytes[TOV_CRYPTO_SHA1_DIGEST_SIZE];
                  for (int i = 0; i < TOV_CRYPTO_SHA1_DIGEST_SIZE; ++i)
                      bytes[i] = static_cast<uint8_t>(words[i / 4] >> (24 - 8 * (i % 4)));
                  return wrongDigest(bytes);
              }},
         {.name = "openssl",
          .work =
              [&] {
                  length = 0;
                  EVP_Digest(data.data(), data.size(), out, &length, EVP_sha1(), nullptr);
                  benchmark::DoNotOptimize(out);
              },
          .check =
              [&] {
                  return length == TOV_CRYPTO_SHA1_DIGEST_SIZE ? wrongDigest(out)
                                                               : std::string("no digest");
              }}},
        tov::bench::Per::Byte);
}
BENCHMARK(BM_Sha1PairedTovVsPortableVsOpenSsl);

struct Signed {
    std::vector<uint8_t> signature, digest, modulus;
    const std::vector<uint8_t> exponent = {0x01, 0x00, 0x01};
    std::string key;
};

Signed load(int64_t bits) {
    Signed s;
    s.key = std::string(TOV_FIXTURES_DIR) + "/crypto/rsa" + std::to_string(bits) + ".pem";
    std::string stem = "rsa" + std::to_string(bits);
    s.signature = fixture(stem + "-digestinfo.sig");
    s.modulus = fixture(stem + ".modulus");
    std::vector<uint8_t> message = fixture("message.txt");
    s.digest.resize(TOV_CRYPTO_SHA1_DIGEST_SIZE);
    tovCryptoSha1(message.data(), static_cast<uint32_t>(message.size()), s.digest.data());
    return s;
}

// The check of one signature of a SHA-1 digest (PKCS #1 v1.5, exponent 65537) by the loader and
// by OpenSSL, in turn (bench/paired), 10 checks a turn each; each side's turn is checked once to
// have accepted the signature 10 times and refused a damaged one. Reported: nanoseconds per check
// (tov_ns, openssl_ns) and the loader's time over OpenSSL's.
void BM_RsaVerifyPairedTovVsOpenSsl(benchmark::State &state) {
    Signed s = load(state.range(0));
    FILE *file = std::fopen(s.key.c_str(), "r");
    EVP_PKEY *key = file ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
    if (file)
        std::fclose(file);
    EVP_PKEY_CTX *context = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    if (!context || EVP_PKEY_verify_init(context) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context, EVP_sha1()) != 1) {
        state.SkipWithError("no key");
    } else {
        constexpr int kChecks = 10;
        auto byTov = [&](const std::vector<uint8_t> &signature) {
            return tovCryptoVerifyRsa(signature.data(), static_cast<uint32_t>(signature.size()),
                                      s.digest.data(), static_cast<uint32_t>(s.digest.size()),
                                      s.modulus.data(), static_cast<uint32_t>(s.modulus.size()),
                                      s.exponent.data(),
                                      static_cast<uint32_t>(s.exponent.size())) == 0;
        };
        auto byOpenSsl = [&](const std::vector<uint8_t> &signature) {
            return EVP_PKEY_verify(context, signature.data(), signature.size(), s.digest.data(),
                                   s.digest.size()) == 1;
        };
        std::vector<uint8_t> damaged = s.signature;
        damaged[damaged.size() / 2] ^= 0x10;
        // A side's turn: its accepted checks counted.
        int accepted[2] = {};
        auto side = [&](const char *name, int k, auto verify) {
            return tov::bench::Side{.name = name,
                                    .work =
                                        [&, k, verify] {
                                            accepted[k] = 0;
                                            for (int i = 0; i < kChecks; ++i)
                                                accepted[k] += verify(s.signature) ? 1 : 0;
                                        },
                                    .check =
                                        [&, k, verify] {
                                            if (accepted[k] != kChecks)
                                                return "accepted the signature " +
                                                       std::to_string(accepted[k]) + " times in " +
                                                       std::to_string(kChecks);
                                            return verify(damaged)
                                                       ? std::string("accepted a damaged signature")
                                                       : std::string();
                                        }};
        };
        tov::bench::compareInTurn(state, kChecks,
                                  {side("tov", 0, byTov), side("openssl", 1, byOpenSsl)});
    }
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(key);
}
BENCHMARK(BM_RsaVerifyPairedTovVsOpenSsl)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);

} // namespace
