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

// SHA-1 of the same megabyte by the loader (with the processor's SHA instructions where it has
// them), by the loader's portable compression (for machines without them: the megabyte's
// blocks and the padded last block) and by OpenSSL, in turn (bench/paired). Reported: megabytes a
// second (tov_MBps, tov_portable_MBps, openssl_MBps) and the loader's two times over OpenSSL's.
void BM_Sha1PairedTovVsPortableVsOpenSsl(benchmark::State &state) {
    std::vector<uint8_t> data = randomBytes(kBlock);
    uint8_t padding[64] = {0x80};
    for (int i = 0; i < 8; ++i) // the length in bits, most significant byte first
        padding[63 - i] = static_cast<uint8_t>(uint64_t{kBlock} * 8 >> (8 * i));
    auto portable = [&](uint32_t(&words)[5]) {
        const uint32_t start[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
        std::copy(start, start + 5, words);
        tov::crypto::sha1BlocksPortable(words, data.data(), kBlock / 64);
        tov::crypto::sha1BlocksPortable(words, padding, 1);
    };
    // The three compute the same digest.
    uint8_t digest[TOV_CRYPTO_SHA1_DIGEST_SIZE];
    tovCryptoSha1(data.data(), static_cast<uint32_t>(data.size()), digest);
    uint32_t words[5];
    portable(words);
    for (int i = 0; i < TOV_CRYPTO_SHA1_DIGEST_SIZE; ++i)
        if (digest[i] != static_cast<uint8_t>(words[i / 4] >> (24 - 8 * (i % 4)))) {
            state.SkipWithError("the portable compression gives another digest");
            return;
        }
    tov::bench::compareInTurn(
        state, kBlock,
        {{"tov",
          [&] {
              tovCryptoSha1(data.data(), static_cast<uint32_t>(data.size()), digest);
              benchmark::DoNotOptimize(digest);
          }},
         {"tov_portable",
          [&] {
              portable(words);
              benchmark::DoNotOptimize(words);
          }},
         {"openssl",
          [&] {
              unsigned char out[EVP_MAX_MD_SIZE];
              unsigned int length = 0;
              EVP_Digest(data.data(), data.size(), out, &length, EVP_sha1(), nullptr);
              benchmark::DoNotOptimize(out);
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
// by OpenSSL, in turn (bench/paired), 10 checks a turn each. Reported: nanoseconds per check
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
        tov::bench::compareInTurn(
            state, kChecks,
            {{"tov",
              [&] {
                  for (int k = 0; k < kChecks; ++k)
                      if (tovCryptoVerifyRsa(
                              s.signature.data(), static_cast<uint32_t>(s.signature.size()),
                              s.digest.data(), static_cast<uint32_t>(s.digest.size()),
                              s.modulus.data(), static_cast<uint32_t>(s.modulus.size()),
                              s.exponent.data(), static_cast<uint32_t>(s.exponent.size())) != 0) {
                          state.SkipWithError("signature refused");
                          return;
                      }
              }},
             {"openssl", [&] {
                  for (int k = 0; k < kChecks; ++k)
                      if (EVP_PKEY_verify(context, s.signature.data(), s.signature.size(),
                                          s.digest.data(), s.digest.size()) != 1) {
                          state.SkipWithError("signature refused");
                          return;
                      }
              }}});
    }
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(key);
}
BENCHMARK(BM_RsaVerifyPairedTovVsOpenSsl)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);

} // namespace
