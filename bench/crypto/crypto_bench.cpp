// SHA-1 throughput and RSA verification time, beside OpenSSL's in the same run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "crypto/crypto.h"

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

void Sha1_Tov(benchmark::State &state) {
    std::vector<uint8_t> data = randomBytes(kBlock);
    uint8_t digest[TOV_CRYPTO_SHA1_DIGEST_SIZE];
    for (auto _ : state) {
        tovCryptoSha1(data.data(), static_cast<uint32_t>(data.size()), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
}
BENCHMARK(Sha1_Tov);

// The compression without the processor's SHA instructions, for machines that lack them.
void Sha1_TovPortable(benchmark::State &state) {
    std::vector<uint8_t> data = randomBytes(kBlock);
    for (auto _ : state) {
        uint32_t words[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
        tov::crypto::sha1BlocksPortable(words, data.data(), kBlock / 64);
        benchmark::DoNotOptimize(words);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
}
BENCHMARK(Sha1_TovPortable);

void Sha1_OpenSsl(benchmark::State &state) {
    std::vector<uint8_t> data = randomBytes(kBlock);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
}
BENCHMARK(Sha1_OpenSsl);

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

void RsaVerify_Tov(benchmark::State &state) {
    Signed s = load(state.range(0));
    for (auto _ : state) {
        tovResult result =
            tovCryptoVerifyRsa(s.signature.data(), static_cast<uint32_t>(s.signature.size()),
                               s.digest.data(), static_cast<uint32_t>(s.digest.size()),
                               s.modulus.data(), static_cast<uint32_t>(s.modulus.size()),
                               s.exponent.data(), static_cast<uint32_t>(s.exponent.size()));
        if (result != 0) {
            state.SkipWithError("signature refused");
            break;
        }
    }
}
BENCHMARK(RsaVerify_Tov)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);

void RsaVerify_OpenSsl(benchmark::State &state) {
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
        for (auto _ : state) {
            if (EVP_PKEY_verify(context, s.signature.data(), s.signature.size(), s.digest.data(),
                                s.digest.size()) != 1) {
                state.SkipWithError("signature refused");
                break;
            }
        }
    }
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(key);
}
BENCHMARK(RsaVerify_OpenSsl)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);

} // namespace
