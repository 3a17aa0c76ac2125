// Arbitrary-precision integers for the RSA check: reference-counted numbers in base 2^31,
// operations that consume their arguments, split (Karatsuba) products and scaled long division.
#include <climits>

#include "crypto/crypto.h"
#include "error/error.h"
#include "memory/memory.h"

namespace tov::crypto {
namespace {

// Digits of 31 bits leave headroom in each 64-bit slot. A digit product is below 2^62, so a
// product, a running carry and a digit still fit in int64.
constexpr int kDigitBits = 31;
constexpr int64_t kMask = (int64_t{1} << kDigitBits) - 1;
// Products split when both numbers have more digits than this.
constexpr int32_t kKaratsubaThreshold = 11;
// A divisor whose top digit is below this (the square root of the base) is scaled by it, so
// that its two top digits estimate every quotient digit to within one.
constexpr int32_t kDivisorScale = 46340;
// This is the debug level at which check also walks the live list. bint_initialize starts at this
// level, so every check walks both lists.
constexpr int32_t kFullChecks = 3;
// This is the floor on a fresh number's digit array, so a small number can grow by a few digits
// before ensureCapacity reallocates.
constexpr int32_t kMinimumCapacity = 4;

// Indexes into BigintState::constants, in the order bint_initialize fills them.
enum Constant { kZero, kOne, kMinusOne, k256 };

// The library's single state block, held inside the crypto globals; nothing here locks it.
BigintState &lib() {
    return g_tovCryptoGlobals.bigint;
}

void fail() {
    tovErrorSet_internal(TOV_DEVICE_ID_CRYPTO, TOV_CRYPTO_ERR_FAILED, 1);
}

// Constants carry kPermanent references. Returning one hands out no counted reference, and
// releasing it does nothing.
bigint_data *constant(Constant which) {
    return &lib().constants[which];
}

// Only valid on normalised numbers, where zero is exactly one digit 0.
bool isZero(const bigint_data *x) {
    return x->count == 1 && x->digits[0] == 0;
}

// ---- digit arrays (every digit in 0 .. 2^31 - 1) ----

void clearDigits(int64_t *d, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        d[i] = 0;
}

void copyDigits(int64_t *to, const int64_t *from, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        to[i] = from[i];
}

// Returns 0 for an all-zero array; normalise then keeps one digit.
int32_t significant(const int64_t *d, int32_t n) {
    while (n > 0 && d[n - 1] == 0)
        --n;
    return n;
}

// dst[0, dn) += src[0, sn) with sn <= dn; the sum fits in dn digits.
void addDigits(int64_t *dst, int32_t dn, const int64_t *src, int32_t sn) {
    // With each digit below 2^31 the carry is only 0 or 1, and the second loop stops as soon as it
    // clears. Example: dst {2^31 - 1, 0} plus src {1} gives t = 2^31, so dst[0] = 0 and the carry
    // makes dst[1] = 1.
    int64_t carry = 0;
    int32_t i = 0;
    for (; i < sn; ++i) {
        int64_t t = dst[i] + src[i] + carry;
        dst[i] = t & kMask;
        carry = t >> kDigitBits;
    }
    for (; carry != 0 && i < dn; ++i) {
        int64_t t = dst[i] + carry;
        dst[i] = t & kMask;
        carry = t >> kDigitBits;
    }
}

// dst[0, dn) -= src[0, sn) with sn <= dn; the difference is not negative.
void subtractDigits(int64_t *dst, int32_t dn, const int64_t *src, int32_t sn) {
    // Arithmetic right shift turns a negative t into carry -1, the borrow. Example: dst {0, 1}
    // minus {1} gives t = -1, so dst[0] = 2^31 - 1 and the borrow leaves dst[1] = 0.
    int64_t carry = 0;
    int32_t i = 0;
    for (; i < sn; ++i) {
        int64_t t = dst[i] - src[i] + carry;
        dst[i] = t & kMask;
        carry = t >> kDigitBits;
    }
    for (; carry != 0 && i < dn; ++i) {
        int64_t t = dst[i] + carry;
        dst[i] = t & kMask;
        carry = t >> kDigitBits;
    }
}

// out[0, na + nb) = a * b, row by row; each carry stays below 2^31, so no slot overflows.
void multiplySchoolbook(const int64_t *a, int32_t na, const int64_t *b, int32_t nb, int64_t *out) {
    // Row i writes out[i + nb] directly, because earlier rows reach only out[i - 1 + nb], so that
    // slot still holds the zero cleared here. Each t is at most 2^31 - 1 + (2^31 - 1)^2 + 2^31 -
    // 1, below 2^62.
    clearDigits(out, int64_t{na} + nb);
    for (int32_t i = 0; i < na; ++i) {
        int64_t ai = a[i];
        if (ai == 0)
            continue;
        int64_t carry = 0;
        for (int32_t j = 0; j < nb; ++j) {
            int64_t t = out[i + j] + ai * b[j] + carry;
            out[i + j] = t & kMask;
            carry = t >> kDigitBits;
        }
        out[i + nb] = carry;
    }
}

// Scratch digits a split product of numbers with up to n digits needs, all levels together.
int64_t splitScratch(int32_t n) {
    // Each level takes sa and sb of h + 1 digits and z1 of 2h + 2, then recurses on h + 1 digits
    // past them. The halves z0 and z2 reuse the same scratch before sa is written. Example: n = 24
    // gives h = 12 (52 digits), then n = 13 gives h = 7 (32 more), then n = 8 stops, for 84 in
    // all.
    int64_t total = 0;
    while (n > kKaratsubaThreshold) {
        int32_t h = (n + 1) / 2;
        total += 4 * int64_t{h} + 4;
        n = h + 1;
    }
    return total;
}

// out[0, na + nb) = a * b. With a = a1 B^h + a0 and b = b1 B^h + b0:
// a b = z2 B^2h + (z1 - z2 - z0) B^h + z0 with z2 = a1 b1, z0 = a0 b0, z1 = (a1 + a0)(b1 + b0).
void multiplyDigits(const int64_t *a, int32_t na, const int64_t *b, int32_t nb, int64_t *out,
                    int64_t *scratch) {
    // The caller's full width is kept so every output slot above the significant product is zeroed
    // at the end.
    const int32_t outCount = na + nb;
    na = significant(a, na);
    nb = significant(b, nb);
    // The split point comes from the longer operand, so a is made the longer one.
    if (na < nb) {
        const int64_t *t = a;
        a = b;
        b = t;
        int32_t n = na;
        na = nb;
        nb = n;
    }
    if (nb <= kKaratsubaThreshold) {
        multiplySchoolbook(a, na, b, nb, out);
        clearDigits(out + na + nb, outCount - na - nb);
        return;
    }
    // h is half of a, rounded up. When b is shorter than h, b0 is all of b and b1 is empty, so z2
    // is zero.
    const int32_t h = (na + 1) / 2;
    const int32_t nb0 = nb < h ? nb : h;
    const int32_t nb1 = nb - nb0;
    const int32_t n = na + nb;

    // z0 in out[0, 2h), z2 in out[2h, n).
    multiplyDigits(a, h, b, nb0, out, scratch);
    // z0 fills only h + nb0 digits, so the gap up to 2h, where z2 begins, is cleared.
    clearDigits(out + h + nb0, h - nb0);
    if (nb1 > 0)
        multiplyDigits(a + h, na - h, b + h, nb1, out + 2 * h, scratch);
    else
        clearDigits(out + 2 * h, n - 2 * h);

    // Scratch layout: sa (h + 1), sb (h + 1), z1 (2h + 2), then the deeper levels' scratch.
    int64_t *sa = scratch;
    int64_t *sb = sa + h + 1;
    int64_t *z1 = sb + h + 1;
    // sa = a0 + a1 and sb = b0 + b1, each in h + 1 digits, since a1 and b1 have at most h digits.
    copyDigits(sa, a, h);
    sa[h] = 0;
    addDigits(sa, h + 1, a + h, na - h);
    copyDigits(sb, b, nb0);
    clearDigits(sb + nb0, h + 1 - nb0);
    addDigits(sb, h + 1, b + h, nb1);
    multiplyDigits(sa, h + 1, sb, h + 1, z1, z1 + 2 * h + 2);
    // Removing z0 and z2 leaves a1 b0 + a0 b1, which is not negative, as subtractDigits requires.
    subtractDigits(z1, 2 * h + 2, out, 2 * h);
    subtractDigits(z1, 2 * h + 2, out + 2 * h, n - 2 * h);
    // Only the middle term's significant digits are added. Its value is below B^(n - h), so they
    // fit in the n - h digits above offset h.
    addDigits(out + h, n - h, z1, significant(z1, 2 * h + 2));
    clearDigits(out + n, outCount - n);
}

// ---- numbers ----

int32_t grownCapacity(int32_t capacity, int32_t needed) {
    // Example: capacity 4 needing 5 gives 8, and needing 20 gives 20. Any doubling past INT32_MAX
    // also falls back to the exact need.
    int64_t doubled = int64_t{capacity} * 2;
    if (doubled < needed || doubled > INT32_MAX)
        return needed;
    return static_cast<int32_t>(doubled);
}

int64_t *allocateDigits(int32_t capacity) {
    return static_cast<int64_t *>(tovMallocOS(static_cast<size_t>(capacity) * sizeof(int64_t), 0));
}

// A number with room for `digits` digits (all 0), one reference, on the live list.
bigint_data *allocate(int32_t digits) {
    // A released number is reused from the free list before a new record is allocated. A too-small
    // digit array is replaced rather than copied, since every digit is cleared below. On failure
    // the error is recorded, null is returned and the free list is unchanged.
    BigintState &s = lib();
    if (digits < 1)
        digits = 1;
    bigint_data *x = s.free;
    if (x) {
        if (x->capacity < digits) {
            int32_t capacity = grownCapacity(x->capacity, digits);
            int64_t *d = allocateDigits(capacity);
            if (!d) {
                fail();
                return nullptr;
            }
            tovFreeOS(x->digits);
            x->digits = d;
            x->capacity = capacity;
        }
        s.free = x->next;
        --s.freeCount;
    } else {
        x = static_cast<bigint_data *>(tovMallocOS(sizeof(bigint_data), 0));
        int32_t capacity = digits > kMinimumCapacity ? digits : kMinimumCapacity;
        int64_t *d = x ? allocateDigits(capacity) : nullptr;
        if (!d) {
            tovFreeOS(x);
            fail();
            return nullptr;
        }
        x->digits = d;
        x->capacity = capacity;
    }
    // The new number starts positive with one reference and is pushed on the live list that check
    // and bint_terminate walk.
    x->references = 1;
    x->count = digits;
    x->sign = 1;
    clearDigits(x->digits, digits);
    x->next = s.live;
    s.live = x;
    ++s.liveCount;
    return x;
}

// Only the count digits in use are copied; slots above them are left unset for the caller to
// clear.
bool ensureCapacity(bigint_data *x, int32_t digits) {
    if (x->capacity >= digits)
        return true;
    int32_t capacity = grownCapacity(x->capacity, digits);
    int64_t *d = allocateDigits(capacity);
    if (!d) {
        fail();
        return false;
    }
    copyDigits(d, x->digits, x->count);
    tovFreeOS(x->digits);
    x->digits = d;
    x->capacity = capacity;
    return true;
}

void setZero(bigint_data *x) {
    x->count = 1;
    x->digits[0] = 0;
    x->sign = 1;
}

// Carries every digit's excess or borrow into the next one, growing at the top; a negative
// total flips the sign and complements the digits; leading zero digits are dropped.
void normalise(bigint_data *x) {
    // Digits may arrive here outside 0 .. 2^31 - 1, of either sign. Example: a single digit -5
    // with sign +1 leaves d[0] = 2^31 - 5 and carry -1. The negation then gives d[0] = 5 with
    // borrow -1, so carry = -1 - (-1) = 0 and the result is -5.
    int64_t *d = x->digits;
    int64_t carry = 0;
    for (int32_t i = 0; i < x->count; ++i) {
        int64_t t = d[i] + carry;
        d[i] = t & kMask;
        carry = t >> kDigitBits;
    }
    if (carry < 0) {
        // The value is carry * B^count + digits: negate it digit by digit.
        x->sign = -x->sign;
        int64_t borrow = 0;
        for (int32_t i = 0; i < x->count; ++i) {
            int64_t t = borrow - d[i];
            d[i] = t & kMask;
            borrow = t >> kDigitBits;
        }
        carry = borrow - carry;
    }
    // A leftover positive carry becomes new top digits. If growing fails the number becomes zero,
    // with the error already recorded.
    while (carry > 0) {
        if (!ensureCapacity(x, x->count + 1)) {
            setZero(x);
            return;
        }
        d = x->digits;
        d[x->count++] = carry & kMask;
        carry >>= kDigitBits;
    }
    // count never drops below one, and a zero is forced positive so zero has one form.
    int32_t n = significant(d, x->count);
    x->count = n > 0 ? n : 1;
    if (isZero(x))
        x->sign = 1;
}

// The consistency checks of the current debug level; a failure is recorded and work goes on.
void check(const bigint_data *x) {
    // Level 1 checks x's reference count. Level 2 checks that the free list holds only released
    // numbers and matches freeCount. Level 3 also checks that every live number is referenced and
    // that x is live or permanent. Each walk stops one past the recorded count, so a looped list
    // still ends.
    const BigintState &s = lib();
    if (s.debugLevel < 1)
        return;
    bool ok = x->references > 0;
    if (s.debugLevel >= 2) {
        int32_t n = 0;
        for (const bigint_data *f = s.free; f && n <= s.freeCount; f = f->next, ++n)
            ok = ok && f->references == 0;
        ok = ok && n == s.freeCount;
    }
    if (s.debugLevel >= kFullChecks) {
        bool found = x->references == kPermanent;
        int32_t n = 0;
        for (const bigint_data *l = s.live; l && n <= s.liveCount; l = l->next, ++n) {
            ok = ok && l->references > 0;
            found = found || l == x;
        }
        ok = ok && found && n == s.liveCount;
    }
    if (!ok)
        fail();
}

// A number holding the only reference to x's value, with room for `digits` digits (those
// above its count are 0): x itself when it holds the only reference, else a copy. Null after
// an allocation failure, with x released.
bigint_data *writable(bigint_data *x, int32_t digits) {
    // When x is shared, the copy takes the value and x loses the one reference the caller passed
    // in, so x's other holders keep the old value.
    if (x->references == 1) {
        if (!ensureCapacity(x, digits)) {
            bint_release(x);
            return nullptr;
        }
    } else {
        bigint_data *copy = allocate(digits > x->count ? digits : x->count);
        if (!copy) {
            bint_release(x);
            return nullptr;
        }
        copyDigits(copy->digits, x->digits, x->count);
        copy->count = x->count;
        copy->sign = x->sign;
        bint_release(x);
        x = copy;
    }
    // The slots between count and digits are zeroed so callers can add into them before normalise.
    clearDigits(x->digits + x->count, int64_t{digits} - x->count);
    return x;
}

// Counts decide first, which holds only for normalised numbers without leading zeros.
int compareMagnitude(const bigint_data *a, const bigint_data *b) {
    if (a->count != b->count)
        return a->count < b->count ? -1 : 1;
    for (int32_t i = a->count - 1; i >= 0; --i)
        if (a->digits[i] != b->digits[i])
            return a->digits[i] < b->digits[i] ? -1 : 1;
    return 0;
}

// a + bSign * b.
bigint_data *addSigned(bigint_data *a, bigint_data *b, int32_t bSign) {
    // Signs that agree add magnitudes. Otherwise b's digits are subtracted and may leave negative
    // digits, which normalise resolves, flipping the sign when |b| was larger. Example: 3 - 5 has
    // factor -1, digit 0 becomes -2, and normalise gives -2. One digit more than the longer
    // operand holds the carry.
    check(a);
    check(b);
    int32_t n = (a->count > b->count ? a->count : b->count) + 1;
    bigint_data *r = writable(a, n);
    if (!r) {
        bint_release(b);
        return constant(kZero);
    }
    int64_t factor = r->sign == b->sign * bSign ? 1 : -1;
    for (int32_t i = 0; i < b->count; ++i)
        r->digits[i] += factor * b->digits[i];
    r->count = n;
    normalise(r);
    bint_release(b);
    return r;
}

// |a| / |b| for |a| > |b| >= B with b's top digit at least kDivisorScale: long division with
// each quotient digit estimated from the top three digits of the remainder and the top two of
// the divisor, which is never too small and at most one too large.
bigint_data *longDivide(const bigint_data *a, const bigint_data *b) {
    // u is the running remainder with one extra top digit, and the quotient has m + 1 digits.
    // Needs n >= 2, since both estimates read the digit two places below the top.
    const int32_t n = b->count;
    const int32_t m = a->count - n;
    int64_t *u = allocateDigits(a->count + 1);
    bigint_data *q = u ? allocate(m + 1) : nullptr;
    if (!q) {
        tovFreeOS(u);
        fail();
        return nullptr;
    }
    copyDigits(u, a->digits, a->count);
    u[a->count] = 0;
    const int64_t *v = b->digits;
    const uint64_t top2 = (static_cast<uint64_t>(v[n - 1]) << kDigitBits) | v[n - 2];
    for (int32_t j = m; j >= 0; --j) {
        unsigned __int128 top3 = (static_cast<unsigned __int128>(u[j + n]) << (2 * kDigitBits)) |
                                 (static_cast<unsigned __int128>(u[j + n - 1]) << kDigitBits) |
                                 static_cast<unsigned __int128>(u[j + n - 2]);
        unsigned __int128 estimate = top3 / top2;
        // A quotient digit cannot exceed kMask, so a larger estimate is capped.
        int64_t qhat = estimate > static_cast<unsigned __int128>(kMask)
                           ? kMask
                           : static_cast<int64_t>(estimate);
        // u[j, j + n] -= qhat * v
        int64_t carry = 0;
        int64_t borrow = 0;
        for (int32_t i = 0; i < n; ++i) {
            // qhat * v[i] is below 2^62, so p fits. Its low digit is subtracted and its high part
            // carried, while borrow stays 0 or -1.
            int64_t p = qhat * v[i] + carry;
            carry = p >> kDigitBits;
            int64_t t = u[j + i] - (p & kMask) + borrow;
            u[j + i] = t & kMask;
            borrow = t >> kDigitBits;
        }
        int64_t top = u[j + n] - carry + borrow;
        // A negative top means qhat was too large, so v is added back and qhat lowered until the
        // remainder is not negative.
        while (top < 0) {
            --qhat;
            int64_t c = 0;
            for (int32_t i = 0; i < n; ++i) {
                int64_t t = u[j + i] + v[i] + c;
                u[j + i] = t & kMask;
                c = t >> kDigitBits;
            }
            top += c;
        }
        // The remainder is not read afterwards; only the quotient digits are returned.
        u[j + n] = top;
        q->digits[j] = qhat;
    }
    tovFreeOS(u);
    normalise(q);
    return q;
}

} // namespace

// Resetting the state forgets any lists. The four constants point at their own digit slots in the
// globals, with -1 stored as digit 1 and sign -1, and checks start at the full level.
void bint_initialize() noexcept {
    BigintState &s = lib();
    s = BigintState{};
    s.debugLevel = kFullChecks;
    const int64_t values[4] = {0, 1, 1, 256};
    const int32_t signs[4] = {1, 1, -1, 1};
    for (int i = 0; i < 4; ++i) {
        s.constantDigits[i] = values[i];
        s.constants[i] = bigint_data{kPermanent, nullptr, 1, 1, signs[i], &s.constantDigits[i]};
    }
}

// Both lists are counted with walks bounded one past their recorded counts. Leftover live numbers
// or disagreeing counts are recorded as an error, then at most the counted entries of each list
// are freed.
void bint_terminate() noexcept {
    BigintState &s = lib();
    // The constants live in the globals: nothing to release for them.
    int32_t liveSeen = 0;
    for (bigint_data *x = s.live; x && liveSeen <= s.liveCount; x = x->next)
        ++liveSeen;
    int32_t freeSeen = 0;
    for (bigint_data *x = s.free; x && freeSeen <= s.freeCount; x = x->next)
        ++freeSeen;
    if (s.liveCount != 0 || liveSeen != s.liveCount || freeSeen != s.freeCount)
        fail();
    bigint_data *lists[2] = {s.live, s.free};
    int32_t limits[2] = {liveSeen, freeSeen};
    for (int l = 0; l < 2; ++l) {
        bigint_data *x = lists[l];
        for (int32_t i = 0; x && i < limits[l]; ++i) {
            bigint_data *next = x->next;
            tovFreeOS(x->digits);
            tovFreeOS(x);
            x = next;
        }
    }
    s.live = s.free = nullptr;
    s.liveCount = s.freeCount = 0;
}

int32_t bint_live_count() noexcept {
    return lib().liveCount;
}

// Bytes are read most significant first: the loop starts at the last byte and shifts each into the
// low end. Example: four 0xFF bytes hold 32 bits, so digit 0 is 2^31 - 1 and the leftover bit
// makes digit 1 = 1, giving 2^32 - 1.
bigint_data *huge_int_to_bi(const uint8_t *bytes, uint32_t length) noexcept {
    if (!bytes)
        length = 0;
    // Digits needed: length * 8 bits divided by 31, rounded up. A null or empty input gives 0
    // here, which allocate raises to one zero digit.
    uint64_t digits = (uint64_t{length} * 8 + kDigitBits - 1) / kDigitBits;
    // Keeping the count at most INT32_MAX / 2 means the sum of two such counts, as in
    // bint_multiply, stays in int32.
    if (digits > INT32_MAX / 2) {
        fail();
        return constant(kZero);
    }
    bigint_data *x = allocate(static_cast<int32_t>(digits));
    if (!x)
        return constant(kZero);
    uint64_t bits = 0;
    // held never exceeds 31 + 7 bits, so the 64-bit buffer cannot overflow.
    int held = 0;
    int32_t k = 0;
    for (uint32_t i = length; i-- > 0;) {
        bits |= static_cast<uint64_t>(bytes[i]) << held;
        held += 8;
        if (held >= kDigitBits) {
            x->digits[k++] = static_cast<int64_t>(bits) & kMask;
            bits >>= kDigitBits;
            held -= kDigitBits;
        }
    }
    if (held > 0)
        x->digits[k] = static_cast<int64_t>(bits);
    normalise(x);
    return x;
}

bigint_data *bint_copy(bigint_data *number) noexcept {
    // Adds a reference to the same number; no digits are duplicated. Permanent constants are left
    // uncounted.
    check(number);
    if (number->references != kPermanent)
        ++number->references;
    return number;
}

void bint_release(bigint_data *number) noexcept {
    // Null, permanent and already released numbers are ignored. At zero the number is unlinked
    // from the live list by a linear search and pushed on the free list, keeping its digit array
    // for reuse.
    if (!number || number->references == kPermanent || number->references <= 0)
        return;
    if (--number->references > 0)
        return;
    BigintState &s = lib();
    for (bigint_data **link = &s.live; *link; link = &(*link)->next) {
        if (*link == number) {
            *link = number->next;
            --s.liveCount;
            break;
        }
    }
    number->next = s.free;
    s.free = number;
    ++s.freeCount;
}

bigint_data *bint_add(bigint_data *a, bigint_data *b) noexcept {
    return addSigned(a, b, 1);
}

bigint_data *bint_subtract(bigint_data *a, bigint_data *b) noexcept {
    return addSigned(a, b, -1);
}

bigint_data *bint_multiply(bigint_data *a, bigint_data *b) noexcept {
    // Scratch is needed only when the longer operand has more than kKaratsubaThreshold digits,
    // since splitScratch returns 0 otherwise. Both arguments are released whether or not
    // allocation succeeds.
    check(a);
    check(b);
    int32_t larger = a->count > b->count ? a->count : b->count;
    int64_t scratchDigits = splitScratch(larger);
    int64_t *scratch = nullptr;
    bigint_data *r = allocate(a->count + b->count);
    if (r && scratchDigits > 0) {
        scratch = static_cast<int64_t *>(
            tovMallocOS(static_cast<size_t>(scratchDigits) * sizeof(int64_t), 0));
        if (!scratch) {
            fail();
            bint_release(r);
            r = nullptr;
        }
    }
    if (r) {
        multiplyDigits(a->digits, a->count, b->digits, b->count, r->digits, scratch);
        // The sign is set before normalise, which turns a zero product positive.
        r->sign = a->sign * b->sign;
        normalise(r);
    }
    tovFreeOS(scratch);
    bint_release(a);
    bint_release(b);
    return r ? r : constant(kZero);
}

bigint_data *bint_divide(bigint_data *a, bigint_data *b) noexcept {
    // Magnitudes are compared first: a smaller |a| gives 0 and an equal one gives 1 or -1, so
    // longDivide only ever sees |a| > |b|.
    check(a);
    check(b);
    if (isZero(b)) {
        fail();
        bint_release(a);
        bint_release(b);
        return constant(kZero);
    }
    const int32_t sign = a->sign * b->sign;
    int order = compareMagnitude(a, b);
    if (order <= 0) {
        bint_release(a);
        bint_release(b);
        if (order < 0)
            return constant(kZero);
        return constant(sign > 0 ? kOne : kMinusOne);
    }
    // A one-digit divisor goes to bint_int_divide with its sign applied.
    if (b->count == 1) {
        int64_t divisor = b->digits[0] * b->sign;
        bint_release(b);
        return bint_int_divide(a, divisor);
    }
    // Scaling both by 46340 leaves the quotient unchanged and lifts the top digit to at least
    // 46340 without adding a digit. 46339 * 46340 plus a carry below 46340 stays under 2^31.
    if (b->digits[b->count - 1] < kDivisorScale) {
        a = bint_int_multiply(a, kDivisorScale);
        b = bint_int_multiply(b, kDivisorScale);
    }
    bigint_data *q = nullptr;
    if (b->count >= 2 && compareMagnitude(a, b) > 0)
        q = longDivide(a, b); // anything else here is the aftermath of a failed allocation
    bint_release(a);
    bint_release(b);
    if (!q)
        return constant(kZero);
    q->sign = isZero(q) ? 1 : sign;
    return q;
}

bigint_data *bint_mod(bigint_data *a, bigint_data *m) noexcept {
    check(a);
    check(m);
    if (m->sign < 0 || isZero(m)) {
        fail();
        bint_release(a);
        bint_release(m);
        return constant(kZero);
    }
    // The quotient is truncated, so r = a - q m has a's sign. Example: a = -7, m = 3 gives q = -2
    // and r = -1, then -1 + 3 = 2.
    bigint_data *q = bint_divide(bint_copy(a), bint_copy(m));
    bigint_data *r = bint_subtract(a, bint_multiply(q, bint_copy(m)));
    if (bint_is_negative(bint_copy(r)))
        return bint_add(r, m);
    bint_release(m);
    return r;
}

bigint_data *bint_mod_power(bigint_data *base, bigint_data *exponent,
                            bigint_data *modulus) noexcept {
    check(base);
    check(exponent);
    check(modulus);
    // Negative exponents are refused with the failure error and a zero result.
    if (bint_is_negative(bint_copy(exponent))) {
        fail();
        bint_release(base);
        bint_release(exponent);
        bint_release(modulus);
        return constant(kZero);
    }
    // This is right-to-left square and multiply: each odd exponent bit multiplies the result by
    // the current base, which is then squared. Example: exponent 5 (binary 101) multiplies in
    // base, then after two halvings base^4, giving base^5. An exponent of 0 leaves the result at
    // 1.
    bigint_data *result = constant(kOne);
    for (;;) {
        if (bint_is_odd(bint_copy(exponent)))
            result = bint_mod(bint_multiply(result, bint_copy(base)), bint_copy(modulus));
        exponent = bint_half(exponent);
        if (bint_is_zero(bint_copy(exponent)) || bint_is_negative(bint_copy(exponent)))
            break;
        base = bint_mod(bint_multiply(base, bint_copy(base)), bint_copy(modulus));
    }
    bint_release(base);
    bint_release(exponent);
    bint_release(modulus);
    return result;
}

bigint_data *bint_int_add(bigint_data *number, int32_t k) noexcept {
    check(number);
    bigint_data *r = writable(number, number->count + 1);
    if (!r)
        return constant(kZero);
    // k is applied to the magnitude with the number's sign, so the value changes by k. Example: -3
    // + 5 puts -2 in digit 0, and normalise makes the result +2.
    r->digits[0] += r->sign > 0 ? int64_t{k} : -int64_t{k};
    ++r->count;
    normalise(r);
    return r;
}

bigint_data *bint_int_multiply(bigint_data *number, int32_t k) noexcept {
    check(number);
    bigint_data *r = writable(number, number->count + 1);
    if (!r)
        return constant(kZero);
    // Each digit times |k| is below 2^62. With |k| at most 2^31, the product fits in count + 1
    // digits, the extra one added below. A zero product is made positive again by normalise.
    int64_t magnitude = k < 0 ? -int64_t{k} : int64_t{k};
    for (int32_t i = 0; i < r->count; ++i)
        r->digits[i] *= magnitude;
    ++r->count;
    if (k < 0)
        r->sign = -r->sign;
    normalise(r);
    return r;
}

bigint_data *bint_int_divide(bigint_data *number, int64_t k) noexcept {
    check(number);
    if (k == 0) {
        fail();
        bint_release(number);
        return constant(kZero);
    }
    bigint_data *r = writable(number, number->count);
    if (!r)
        return constant(kZero);
    // Negating through uint64_t gives the magnitude even for INT64_MIN.
    uint64_t divisor = k < 0 ? 0 - static_cast<uint64_t>(k) : static_cast<uint64_t>(k);
    int64_t *d = r->digits;
    // Below 2^32 the remainder stays under 2^32, so shifting it by 31 bits still fits in 64;
    // larger divisors take the 128-bit path. Digits are divided from the top down, and the final
    // remainder is discarded, so the quotient truncates toward zero.
    if (divisor <= UINT32_MAX) {
        uint64_t rest = 0;
        for (int32_t i = r->count - 1; i >= 0; --i) {
            uint64_t part = (rest << kDigitBits) | static_cast<uint64_t>(d[i]);
            d[i] = static_cast<int64_t>(part / divisor);
            rest = part % divisor;
        }
    } else {
        unsigned __int128 rest = 0;
        for (int32_t i = r->count - 1; i >= 0; --i) {
            unsigned __int128 part = (rest << kDigitBits) | static_cast<uint64_t>(d[i]);
            d[i] = static_cast<int64_t>(part / divisor);
            rest = part % divisor;
        }
    }
    if (k < 0)
        r->sign = -r->sign;
    normalise(r);
    return r;
}

bigint_data *bint_half(bigint_data *number) noexcept {
    // Shifts the magnitude right one bit, each digit taking the low bit of the one above, so odd
    // negatives move toward zero: -3 gives -1. Example: {0, 1} (2^31) becomes {2^30, 0}, then
    // normalise drops the top digit.
    check(number);
    bigint_data *r = writable(number, number->count);
    if (!r)
        return constant(kZero);
    int64_t *d = r->digits;
    for (int32_t i = 0; i < r->count; ++i) {
        int64_t high = i + 1 < r->count ? (d[i + 1] & 1) << (kDigitBits - 1) : 0;
        d[i] = (d[i] >> 1) | high;
    }
    normalise(r);
    return r;
}

bigint_data *bint_negate(bigint_data *number) noexcept {
    // Zero keeps sign +1.
    check(number);
    bigint_data *r = writable(number, number->count);
    if (!r)
        return constant(kZero);
    if (!isZero(r))
        r->sign = -r->sign;
    return r;
}

bool bint_is_negative(bigint_data *number) noexcept {
    // Each of these predicates consumes one reference of its argument, which is why callers pass
    // bint_copy.
    check(number);
    bool result = number->sign < 0 && !isZero(number);
    bint_release(number);
    return result;
}

bool bint_is_zero(bigint_data *number) noexcept {
    check(number);
    bool result = isZero(number);
    bint_release(number);
    return result;
}

bool bint_is_odd(bigint_data *number) noexcept {
    check(number);
    // Looks at the magnitude's low bit, so -3 counts as odd.
    bool result = (number->digits[0] & 1) != 0;
    bint_release(number);
    return result;
}

int32_t bint_compare(bigint_data *a, bigint_data *b) noexcept {
    // Differing signs decide alone, and since zero is positive, zero compares above every
    // negative. With equal signs the magnitude order is reversed for negatives.
    check(a);
    check(b);
    int32_t result;
    if (a->sign != b->sign)
        result = a->sign > b->sign ? 1 : -1;
    else
        result = compareMagnitude(a, b) * a->sign;
    bint_release(a);
    bint_release(b);
    return result;
}

} // namespace tov::crypto
