// Crypto module: random numbers, the SHA-1 context pool and RSA signature checks, with the
// small arbitrary-precision integer library the checks are built on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tov/tov_crypto.h"

extern "C" {
// Registers the module's globals (every context free); returns 0.
int32_t tovCryptoInit() noexcept;
// Finishes every context still in use (the digests are discarded) and releases the globals.
void tovCryptoTerminate() noexcept;
}

namespace tov::crypto {

// Slot of the module's globals block in the memory registry.
constexpr int32_t kGlobalsSlot = 24;
constexpr int32_t kContextCount = 4;

// One number of the integer library. Digits are base 2^31, least significant first, each in
// 0 .. 2^31 - 1 once normalised; the 64-bit slots hold sums and products before that.
struct bigint_data {
    int32_t references; // released at 0; kPermanent marks a constant that is never counted
    bigint_data *next;  // link in the live list or the free list
    int32_t count;      // digits in use (at least one)
    int32_t capacity;   // digits allocated
    int32_t sign;       // +1 or -1; zero is +1
    int64_t *digits;
};

constexpr int32_t kPermanent = 123456789;

// The integer library's process-wide state.
struct BigintState {
    int32_t debugLevel;
    int32_t liveCount;
    int32_t freeCount;
    bigint_data constants[4]; // 0, 1, -1 and 256
    int64_t constantDigits[4];
    bigint_data *live;
    bigint_data *free;
};

struct CryptoGlobals {
    uint8_t inUse[kContextCount];
    tovSHA1 contexts[kContextCount];
    uint32_t counter; // where the search for a free context starts, modulo 4
    BigintState bigint;
};

extern CryptoGlobals g_tovCryptoGlobals;

// SHA-1 compression of whole 64-byte blocks into state. The accelerated form uses the
// processor's SHA instructions and returns false (doing nothing) where there are none.
void sha1BlocksPortable(uint32_t state[5], const uint8_t *data, size_t blocks) noexcept;
bool sha1BlocksAccelerated(uint32_t state[5], const uint8_t *data, size_t blocks) noexcept;

// The integer library. Each operation takes over one reference of each number it is given
// and returns a number holding one reference; it works in place on its first argument when
// that holds the only reference. After a failure (recorded as Crypto error 6) an operation
// yields zero. The library lives from bint_initialize to bint_terminate, on one thread.
void bint_initialize() noexcept;
void bint_terminate() noexcept;
// Live numbers, not counting the constants.
int32_t bint_live_count() noexcept;

bigint_data *huge_int_to_bi(const uint8_t *bytes, uint32_t length) noexcept;
bigint_data *bint_copy(bigint_data *number) noexcept;
void bint_release(bigint_data *number) noexcept;

bigint_data *bint_add(bigint_data *a, bigint_data *b) noexcept;
bigint_data *bint_subtract(bigint_data *a, bigint_data *b) noexcept;
bigint_data *bint_multiply(bigint_data *a, bigint_data *b) noexcept;
// Quotient truncated toward zero.
bigint_data *bint_divide(bigint_data *a, bigint_data *b) noexcept;
// Result in 0 .. m - 1; m must be above 0.
bigint_data *bint_mod(bigint_data *a, bigint_data *m) noexcept;
bigint_data *bint_mod_power(bigint_data *base, bigint_data *exponent,
                            bigint_data *modulus) noexcept;
bigint_data *bint_int_add(bigint_data *number, int32_t k) noexcept;
bigint_data *bint_int_multiply(bigint_data *number, int32_t k) noexcept;
bigint_data *bint_int_divide(bigint_data *number, int64_t k) noexcept;
bigint_data *bint_half(bigint_data *number) noexcept;
bigint_data *bint_negate(bigint_data *number) noexcept;

bool bint_is_negative(bigint_data *number) noexcept;
bool bint_is_zero(bigint_data *number) noexcept;
bool bint_is_odd(bigint_data *number) noexcept;
// -1, 0 or 1.
int32_t bint_compare(bigint_data *a, bigint_data *b) noexcept;

} // namespace tov::crypto
