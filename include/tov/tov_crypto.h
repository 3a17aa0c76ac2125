/* Crypto: random numbers, SHA-1 digests and the check of an RSA signature over a digest.
 * tovCryptoGetError and tovCryptoGetErrorString are declared in tov_error.h. */
#ifndef TOV_CRYPTO_H
#define TOV_CRYPTO_H

#include "tov_error.h"
#include "tov_types.h"

TOV_BEGIN_DECLS

/* Length of a SHA-1 digest in bytes. */
#define TOV_CRYPTO_SHA1_DIGEST_SIZE 20

/* A SHA-1 context from the module's pool of four. */
typedef struct tovSHA1 {
    uint32_t state[5];   /* the five chaining words */
    uint32_t lengthLow;  /* message length in bits, low word */
    uint32_t lengthHigh; /* message length in bits, high word */
    uint8_t buffer[64];  /* the block being filled */
} tovSHA1;

TOV_STATIC_ASSERT(sizeof(tovSHA1) == 92, "tovSHA1 is 92 bytes");

/* Error codes of the Crypto module (error slot 22). */
enum { TOV_CRYPTO_ERR_BAD_ARGUMENT = 1, TOV_CRYPTO_ERR_NO_CONTEXT = 2, TOV_CRYPTO_ERR_FAILED = 6 };

/* 32 bits from the system's cryptographic random source. */
uint32_t tovCryptoRand(void) TOV_NOEXCEPT;

/* The digest of length bytes at data (null data or a length of 0: the empty message) into
 * digest, which holds TOV_CRYPTO_SHA1_DIGEST_SIZE bytes. */
tovResult tovCryptoSha1(const void *data, uint32_t length, uint8_t *digest) TOV_NOEXCEPT;

/* A free context of the pool, or null when all four are in use. */
tovSHA1 *tovCryptoSha1Init(void) TOV_NOEXCEPT;

/* Adds length bytes at data to the digest; null data or a length of 0 does nothing. */
tovResult tovCryptoSha1Update(tovSHA1 *context, const void *data, uint32_t length) TOV_NOEXCEPT;

/* Writes the digest (unless digest is null), wipes the context and returns it to the pool. */
tovResult tovCryptoSha1Final(tovSHA1 *context, uint8_t *digest) TOV_NOEXCEPT;

/* 0 when signature is a PKCS #1 v1.5 signature of digest under the public key (modulus,
 * exponent), with or without the SHA-1 DigestInfo; 1 otherwise. Numbers are big-endian. */
tovResult tovCryptoVerifyRsa(const uint8_t *signature, uint32_t signatureLength,
                             const uint8_t *digest, uint32_t digestLength, const uint8_t *modulus,
                             uint32_t modulusLength, const uint8_t *exponent,
                             uint32_t exponentLength) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
