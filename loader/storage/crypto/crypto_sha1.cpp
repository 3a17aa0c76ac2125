// SHA-1 block compression: a portable form and one on the processor's SHA instructions.
#include <cpuid.h>
#include <immintrin.h>

#include "crypto/crypto.h"

namespace tov::crypto {
namespace {

// Called with n of 1, 5 and 30.
inline uint32_t rotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// SHA-1 reads message words most significant byte first.
inline uint32_t loadBigEndian(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// CPUID leaf 1 reports SSSE3 and SSE4.1 in ECX, and leaf 7 subleaf 0 reports the SHA extensions in
// EBX. The answer is computed once and cached in a function-local static.
bool haveShaInstructions() {
    static const bool have = [] {
        unsigned a, b, c, d;
        if (!__get_cpuid(1, &a, &b, &c, &d))
            return false;
        const bool sse = (c & bit_SSSE3) && (c & bit_SSE4_1);
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
            return false;
        return sse && (b & bit_SHA);
    }();
    return have;
}

// The target attribute lets only the functions marked with it use the SHA and SSE instructions;
// they run only after haveShaInstructions has agreed.
#define TOV_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds with round function F; `previous` keeps the state they started from, whose A
// gives the E of the next four.
template <int F>
TOV_SHA_TARGET inline void fourRounds(__m128i &abcd, __m128i &previous, __m128i wordsAndE) {
    // F picks the round function and constant; each value covers twenty rounds, five calls in all.
    previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, wordsAndE, F);
}

// The next four schedule words from the sixteen before them (w4 oldest).
TOV_SHA_TARGET inline __m128i schedule(__m128i w4, __m128i w3, __m128i w2, __m128i w1) {
    // msg1 and the XOR with w2 combine the words sixteen, fourteen and eight places back; msg2
    // then folds in the newest words from w1 and rotates.
    return _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w4, w3), w2), w1);
}

// Four message words, most significant byte first.
TOV_SHA_TARGET inline __m128i loadWords(const uint8_t *data, __m128i byteOrder) {
    // The shuffle reverses all sixteen bytes, so each word becomes big-endian and the first word
    // lands in lane 3.
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data)), byteOrder);
}

TOV_SHA_TARGET void sha1BlocksSha(uint32_t state[5], const uint8_t *data, size_t blocks) {
    // Lanes hold words most significant first: A in lane 3 .. D in lane 0, E in lane 3.
    const __m128i byteOrder = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // 0x1B reverses the four lanes, putting A in lane 3 as the instructions expect.
    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1B);
    __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcdStart = abcd;
        const __m128i eStart = e;
        __m128i w0 = loadWords(data, byteOrder);
        __m128i w1 = loadWords(data + 16, byteOrder);
        __m128i w2 = loadWords(data + 32, byteOrder);
        __m128i w3 = loadWords(data + 48, byteOrder);
        __m128i previous;
        // The first four rounds add E to the words directly. Later ones use sha1nexte, which
        // derives E by rotating the previous A left 30 and adds it.
        fourRounds<0>(abcd, previous, _mm_add_epi32(e, w0));
        fourRounds<0>(abcd, previous, _mm_sha1nexte_epu32(previous, w1));
        fourRounds<0>(abcd, previous, _mm_sha1nexte_epu32(previous, w2));
        fourRounds<0>(abcd, previous, _mm_sha1nexte_epu32(previous, w3));
#define TOV_SHA_STEP(F, a, b, c, d)                                                                \
    a = schedule(a, b, c, d);                                                                      \
    fourRounds<F>(abcd, previous, _mm_sha1nexte_epu32(previous, a))
        // Each step replaces the oldest group of four words with the next four schedule words, so
        // the four registers take turns.
        TOV_SHA_STEP(0, w0, w1, w2, w3);
        TOV_SHA_STEP(1, w1, w2, w3, w0);
        TOV_SHA_STEP(1, w2, w3, w0, w1);
        TOV_SHA_STEP(1, w3, w0, w1, w2);
        TOV_SHA_STEP(1, w0, w1, w2, w3);
        TOV_SHA_STEP(1, w1, w2, w3, w0);
        TOV_SHA_STEP(2, w2, w3, w0, w1);
        TOV_SHA_STEP(2, w3, w0, w1, w2);
        TOV_SHA_STEP(2, w0, w1, w2, w3);
        TOV_SHA_STEP(2, w1, w2, w3, w0);
        TOV_SHA_STEP(2, w2, w3, w0, w1);
        TOV_SHA_STEP(3, w3, w0, w1, w2);
        TOV_SHA_STEP(3, w0, w1, w2, w3);
        TOV_SHA_STEP(3, w1, w2, w3, w0);
        TOV_SHA_STEP(3, w2, w3, w0, w1);
        TOV_SHA_STEP(3, w3, w0, w1, w2);
#undef TOV_SHA_STEP
        // The final E comes from the A saved before the last four rounds, added to the block's
        // starting E; the other four words are added directly below.
        e = _mm_sha1nexte_epu32(previous, eStart);
        abcd = _mm_add_epi32(abcd, abcdStart);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

} // namespace

void sha1BlocksPortable(uint32_t state[5], const uint8_t *data, size_t blocks) noexcept {
    // w is a ring of the last sixteen words: at round t, slot t & 15 still holds word t - 16 until
    // it is overwritten.
    uint32_t w[16];
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        // f is evaluated by each call with the current b, c and d, before the registers shift.
        auto round = [&](int t, uint32_t f, uint32_t k) {
            uint32_t word;
            if (t < 16) {
                word = loadBigEndian(data + 4 * t);
            } else {
                word =
                    rotateLeft(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
            }
            w[t & 15] = word;
            uint32_t next = rotateLeft(a, 5) + f + e + k + word;
            e = d;
            d = c;
            c = rotateLeft(b, 30);
            b = a;
            a = next;
        };
        for (int t = 0; t < 20; ++t)
            round(t, (b & c) | (~b & d), 0x5A827999u);
        for (int t = 20; t < 40; ++t)
            round(t, b ^ c ^ d, 0x6ED9EBA1u);
        for (int t = 40; t < 60; ++t)
            round(t, (b & c) | (b & d) | (c & d), 0x8F1BBCDCu);
        for (int t = 60; t < 80; ++t)
            round(t, b ^ c ^ d, 0xCA62C1D6u);
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

bool sha1BlocksAccelerated(uint32_t state[5], const uint8_t *data, size_t blocks) noexcept {
    // The instruction check is cached, so repeated calls cost only a load.
    if (!haveShaInstructions())
        return false;
    sha1BlocksSha(state, data, blocks);
    return true;
}

} // namespace tov::crypto
