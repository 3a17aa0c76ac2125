// The integer library against results precomputed with Python's integers
// (tests/fixtures/crypto/make-bigint-vectors.py), its sharing rules and its failures.
#include <functional>
#include <sstream>

#include "crypto_test_support.h"

namespace tov::crypto::test {
namespace {

// Every test starts the library and must leave no live number behind.
class Bigint : public CryptoTest {
  protected:
    // The base fixture runs first, so the thread's device record, error reporting and the crypto
    // module exist before the integer library starts.
    void SetUp() override {
        CryptoTest::SetUp();
        bint_initialize();
    }
    void TearDown() override {
        // Checked before bint_terminate: a number still live here means an operand or result was
        // made but never consumed or released, and bint_terminate then reports it as a failure as
        // well.
        EXPECT_EQ(bint_live_count(), 0);
        bint_terminate();
        EXPECT_EQ(takeError(), kNoError) << "the library reported a failure or a leak";
        CryptoTest::TearDown();
    }
};

// Parses signed hex as the vectors file writes it: an optional '-' and then big-endian hex digits.
// For example "-1f" gives the byte {0x1f}, which is read as 31 and then negated. The caller owns
// the single reference returned.
bigint_data *number(const std::string &text) {
    bool negative = !text.empty() && text[0] == '-';
    std::vector<uint8_t> bytes = unhex(negative ? text.substr(1) : text);
    bigint_data *x = huge_int_to_bi(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // bint_negate consumes x; its return value is the number to use from here on.
    return negative ? bint_negate(x) : x;
}

// The value as signed hex, checking the normal form on the way: digits in 0 .. 2^31 - 1, no
// leading zero digit, zero with sign +1. Does not consume.
std::string text(const bigint_data *x) {
    EXPECT_GE(x->count, 1);
    EXPECT_TRUE(x->sign == 1 || x->sign == -1);
    EXPECT_TRUE(x->count == 1 || x->digits[x->count - 1] != 0) << "leading zero digit";
    std::vector<uint8_t> little;
    uint64_t bits = 0;
    int held = 0;
    // Packs the 31-bit digits, least significant first, into little-endian bytes. Each digit adds
    // 31 bits to the buffer and whole bytes are flushed until fewer than 8 bits remain held. A
    // single digit 0x80 pushes 80, 00, 00 and keeps 7 bits.
    for (int32_t i = 0; i < x->count; ++i) {
        EXPECT_GE(x->digits[i], 0);
        EXPECT_LT(x->digits[i], int64_t{1} << 31);
        bits |= static_cast<uint64_t>(x->digits[i]) << held;
        for (held += 31; held >= 8; held -= 8, bits >>= 8)
            little.push_back(static_cast<uint8_t>(bits));
    }
    // Flushes the last partial byte. The trailing zero bytes left by the packing are trimmed next,
    // keeping at least one byte so that zero prints as "0".
    little.push_back(static_cast<uint8_t>(bits));
    while (little.size() > 1 && little.back() == 0)
        little.pop_back();
    std::vector<uint8_t> big(little.rbegin(), little.rend());
    std::string digits = hex(big.data(), big.size());
    // A byte's hex can begin with 0, as in "0f". Leading zeros are stripped but the last character
    // is kept, so "00" becomes "0" and "0f" becomes "f".
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    if (digits == "0") {
        EXPECT_EQ(x->sign, 1) << "zero must be positive";
    }
    return (x->sign < 0 ? "-" : "") + digits;
}

// Returns the text of x and then releases the reference, for results the caller owns.
std::string take(bigint_data *x) {
    std::string value = text(x);
    bint_release(x);
    return value;
}

// Reduces the comparison result to its sign, written the way the vectors file writes it.
std::string flag(int32_t v) {
    return v < 0 ? "-1" : v > 0 ? "1" : "0";
}

// Runs one line of the vectors file; returns the result as text.
std::string run(const std::string &op, std::vector<std::string> &args) {
    // Each call parses a fresh number, so every operand is a new reference that the operation must
    // consume; the only release here is the one inside take.
    auto big = [&](size_t i) { return number(args[i]); };
    // Integer operands are parsed as decimal long long and then narrowed per operation: to int32_t
    // for int_add and int_multiply, and to int64_t for int_divide.
    auto small = [&](size_t i) { return std::stoll(args[i]); };
    if (op == "add")
        return take(bint_add(big(0), big(1)));
    if (op == "subtract")
        return take(bint_subtract(big(0), big(1)));
    if (op == "multiply")
        return take(bint_multiply(big(0), big(1)));
    if (op == "divide")
        return take(bint_divide(big(0), big(1)));
    if (op == "mod")
        return take(bint_mod(big(0), big(1)));
    if (op == "mod_power")
        return take(bint_mod_power(big(0), big(1), big(2)));
    if (op == "int_add")
        return take(bint_int_add(big(0), static_cast<int32_t>(small(1))));
    if (op == "int_multiply")
        return take(bint_int_multiply(big(0), static_cast<int32_t>(small(1))));
    if (op == "int_divide")
        return take(bint_int_divide(big(0), static_cast<int64_t>(small(1))));
    if (op == "half")
        return take(bint_half(big(0)));
    if (op == "negate")
        return take(bint_negate(big(0)));
    // Only the sign of the comparison is checked. The live count checked after each line shows
    // that compare consumed both operands.
    if (op == "compare")
        return flag(bint_compare(big(0), big(1)));
    // An unknown name fails the case and returns an empty string, so the comparison with the
    // expected text fails too.
    ADD_FAILURE() << "unknown operation " << op;
    return {};
}

TEST_F(Bigint, OperationsMatchPrecomputedResults) {
    // Each non-empty line holds an operation name, its operands and, as the last word, the
    // expected result.
    std::vector<uint8_t> file = readFixture("bigint-vectors.txt");
    std::istringstream lines(std::string(file.begin(), file.end()));
    std::string line;
    int cases = 0;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        std::istringstream words(line);
        std::string op, word;
        std::vector<std::string> args;
        words >> op;
        while (words >> word)
            args.push_back(word);
        // The last word is the expected text; the words left in args are the operands in order.
        std::string expected = args.back();
        args.pop_back();
        // Long lines are cut to 120 characters in the failure trace.
        SCOPED_TRACE(line.substr(0, 120));
        EXPECT_EQ(run(op, args), expected);
        // Checked after every line, so a leak points to the operation that caused it rather than
        // showing up only in TearDown.
        EXPECT_EQ(bint_live_count(), 0) << "numbers left live";
        EXPECT_EQ(takeError(), kNoError);
        ++cases;
    }
    // Without this check, a missing or empty fixture would let the test pass having checked
    // nothing.
    EXPECT_GT(cases, 0) << "no vectors read";
}

// Bytes are read big-endian with leading zeros dropped, so empty input and all-zero input both
// give zero. 0x80000000 needs 32 bits and so spans two 31-bit digits.
TEST_F(Bigint, BytesBecomeNumbers) {
    const struct {
        std::vector<uint8_t> bytes;
        const char *value;
    } cases[] = {
        {{}, "0"},
        {{0, 0, 0}, "0"},
        {{0x7f, 0xff, 0xff, 0xff}, "7fffffff"},
        {{0x80, 0, 0, 0}, "80000000"},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "10203040506070809"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(take(huge_int_to_bi(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()))),
                  c.value);
}

// A number held twice must keep its value when an operation consumes one of the references;
// with the only reference the operation may reuse it.
TEST_F(Bigint, SharedNumbersAreNotChangedInPlace) {
    const char *kValue = "-123456789abcdef0123456789abcdef0123456789";
    const struct {
        const char *name;
        std::function<bigint_data *(bigint_data *)> apply;
    } operations[] = {
        {"add", [](bigint_data *x) { return bint_add(x, number("5")); }},
        {"subtract", [](bigint_data *x) { return bint_subtract(x, number("5")); }},
        {"multiply", [](bigint_data *x) { return bint_multiply(x, number("-5")); }},
        {"square", [](bigint_data *x) { return bint_multiply(x, bint_copy(x)); }},
        {"divide", [](bigint_data *x) { return bint_divide(x, number("12345678901")); }},
        {"mod", [](bigint_data *x) { return bint_mod(x, number("12345678901")); }},
        {"mod_power",
         [](bigint_data *x) { return bint_mod_power(x, number("3"), number("fffffffff1")); }},
        {"int_add", [](bigint_data *x) { return bint_int_add(x, 7); }},
        {"int_multiply", [](bigint_data *x) { return bint_int_multiply(x, -7); }},
        {"int_divide", [](bigint_data *x) { return bint_int_divide(x, 7); }},
        {"half", [](bigint_data *x) { return bint_half(x); }},
        {"negate", [](bigint_data *x) { return bint_negate(x); }},
    };
    for (const auto &op : operations) {
        SCOPED_TRACE(op.name);
        // kept holds one reference and the copy handed to apply holds a second, so the operation
        // sees a shared number and must build its result elsewhere.
        bigint_data *kept = number(kValue);
        bigint_data *result = op.apply(bint_copy(kept));
        // A result equal to kept would mean the shared number was changed in place.
        EXPECT_NE(result, kept);
        // text does not consume, so kept still needs its own release below.
        EXPECT_EQ(text(kept), kValue);
        bint_release(result);
        bint_release(kept);
        // Each operation must have consumed its operands, including the extra numbers created
        // inside the lambdas and the second copy in "square".
        EXPECT_EQ(bint_live_count(), 0);
    }
    // When it holds the only reference, int_add is allowed to return the same object with the new
    // value.
    bigint_data *only = number(kValue);
    bigint_data *result = bint_int_add(only, 1);
    EXPECT_EQ(result, only) << "the only reference is worked on in place";
    bint_release(result);
}

// Each case consumes its operands and returns a zero that the caller owns. It also records
// TOV_CRYPTO_ERR_FAILED at priority 1, which is checked and cleared per case.
TEST_F(Bigint, InvalidOperandsYieldZeroWithAnError) {
    const struct {
        const char *name;
        std::function<bigint_data *()> apply;
    } cases[] = {
        {"divide by zero", [] { return bint_divide(number("1234"), number("0")); }},
        {"int_divide by zero", [] { return bint_int_divide(number("1234"), 0); }},
        {"mod zero", [] { return bint_mod(number("1234"), number("0")); }},
        {"mod negative", [] { return bint_mod(number("1234"), number("-7")); }},
        {"negative exponent",
         [] { return bint_mod_power(number("2"), number("-3"), number("101")); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(take(c.apply()), "0");
        EXPECT_EQ(takeError(), Error(TOV_CRYPTO_ERR_FAILED, 1));
        EXPECT_EQ(bint_live_count(), 0);
    }
}

TEST_F(Bigint, ChecksCatchReleasedNumbersAndLeaks) {
    bigint_data *released = number("5");
    bint_release(released);
    EXPECT_EQ(takeError(), kNoError);
    // Still on the free list, so reading it is safe; the check reports the misuse.
    EXPECT_FALSE(bint_is_zero(released));
    // Reading a released number still returns a value; the library reports it as a failure rather
    // than stopping it.
    EXPECT_EQ(takeError(), Error(TOV_CRYPTO_ERR_FAILED, 1));

    bigint_data *leaked = number("7");
    // Exactly one number is live; bint_terminate reports it as a failure and frees it.
    EXPECT_EQ(bint_live_count(), 1);
    bint_terminate();
    EXPECT_EQ(takeError(), Error(TOV_CRYPTO_ERR_FAILED, 1));
    (void)leaked; // freed by bint_terminate
    // Restarts the library so that the live count and bint_terminate in TearDown run on a started
    // library.
    bint_initialize();
}

} // namespace
} // namespace tov::crypto::test
