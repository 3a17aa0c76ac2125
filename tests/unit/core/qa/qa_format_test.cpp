/*
 * Tests the formatting and scanning functions: QaSprintf, QaSnprintf, QaSscanf, the integer writer
 * number() and tov::qa::strtod. Each test holds a table of cases and runs them through one loop
 * that checks the returned count, the stored text or values, and that nothing was written past the
 * expected end. Output buffers are filled with '#' and scan destinations with kFill first, so any
 * stray byte shows up. The AllocatedGrowth fixture swaps the scanner's reallocation function
 * through a test seam, and clears that hook again in TearDown because it applies beyond a single
 * test.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "memory/memory.h"
#include "qa/qa.h"
#include "qa/qa_format_seam.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Output

struct Printed {
    // Kept only to label a failing case in the messages.
    std::string format;
    std::function<int(char *)> run;
};

// Captures the format and the arguments by value, so each table entry can be built once and run
// later against a fresh buffer.
template <class... A> Printed print(const char *format, A... args) {
    // The arguments are copies, so any pointer arguments must point at literals or static arrays
    // such as kWideAccent that outlive the table.
    return {format, [=](char *out) { return QaSprintf(out, format, args...); }};
}

// One call paired with the text it must produce; its return value must equal strlen(expected).
struct OutputCase {
    Printed call;
    const char *expected;
};

// The 0x0141 unit is above 0xFF. The expected "h\xE9\x41o" shows that only its low byte, 0x41, is
// printed, just as "%c" of 0x141 prints 'A'.
const char16_t kWideAccent[] = {u'h', 0x00E9, 0x0141, u'o', 0};

// Worked examples from the table: "%5.3d" of 7 pads to precision 3 as "007", then to width 5 as "
// 007". "%p" pads to at least eight hex digits, and with a width the padding goes after the "0x".
// "%f" of 1e10 or infinity clamps to 2147483647, and NaN prints 0.
TEST(QaFormatOutput, ConversionsFlagsWidthsAndModifiers) {
    const OutputCase cases[] = {
        // Widths, precisions and flags.
        {print("%d", 123), "123"},
        {print("%d", INT32_MIN), "-2147483648"},
        {print("%i|%u", -5, -1), "-5|4294967295"},
        {print("%5.3d", 7), "  007"},
        {print("%-5d|", 7), "7    |"},
        {print("%+d", 5), "+5"},
        {print("% d", 5), " 5"},
        {print("%+ d", 5), "+5"},
        {print("%05d", -42), "-0042"},
        {print("%-05d|", 42), "42   |"},
        {print("%*d|%*d|", 4, 7, -4, 7), "   7|7   |"},
        {print("%.*d|%.d|%.0u", -3, 7, 0, 0u), "7|0|0"},
        {print("%3d", 12345), "12345"},
        // Bases and the special form.
        {print("%#x", 255), "0xff"},
        {print("%#X", 255), "0XFF"},
        {print("%#o", 8), "010"},
        {print("%08x", 26), "0000001a"},
        {print("%#08x", 26), "0x00001a"},
        {print("%#10x|%-#6x|", 255, 255), "      0xff|0xff  |"},
        {print("%b|%#b", 5, 5), "101|101"},
        {print("%X", 0xDEADBEEFu), "DEADBEEF"},
        // A single 'l' is 32-bit; 'll', 'L', 'hl' and I64 are 64-bit; 'h' changes nothing.
        {print("%x|%lx", -1, -1), "ffffffff|ffffffff"},
        {print("%llx", -1LL), "ffffffffffffffff"},
        {print("%lld", INT64_MIN), "-9223372036854775808"},
        {print("%Lu", UINT64_MAX), "18446744073709551615"},
        {print("%I64d|%hld", 5000000000LL, -5000000000LL), "5000000000|-5000000000"},
        {print("%llu", 1ULL << 63), "9223372036854775808"},
        {print("%hd|%Zd|%wd", 70000, 5, 6), "70000|5|6"},
        // 'I' without 64 and 'Z' before a non-integer are unknown conversions.
        {print("%I32d|%Zs|"), "%I32d|%Zs|"},
        // Pointers, and e/E/g/G which print the same way.
        {print("%p", reinterpret_cast<void *>(255)), "0x000000ff"},
        {print("%10p", reinterpret_cast<void *>(255)), "0x        ff"},
        {print("%-6p|", reinterpret_cast<void *>(255)), "0xff    |"},
        {print("%p", reinterpret_cast<void *>(0x7FFF12345678)), "0x7fff12345678"},
        {print("%#p", reinterpret_cast<void *>(255)), "0x000000ff"},
        {print("%e|%G", reinterpret_cast<void *>(1), reinterpret_cast<void *>(0xAB)),
         "0x00000001|0x000000ab"},
        // Characters and texts.
        {print("%s", static_cast<const char *>(nullptr)), "<NULL>"},
        {print("%.2s|%5s|%-5s|", "abc", "ab", "ab"), "ab|   ab|ab   |"},
        {print("%5c|%-3c|%05c|", 'A', 'A', 'A'), "    A|A  |    A|"},
        {print("%c%lc", 0x141, 0x142), "AB"},
        {print("%ls|%.2ws|%S", kWideAccent, kWideAccent, u"ab"), "h\xE9\x41o|h\xE9|ab"},
        {print("%hS|%ls", "narrow", static_cast<const char16_t *>(nullptr)), "narrow|<NULL>"},
        {print("%6S|", u"ab"), "    ab|"},
        // The fixed form truncates; flags, width and precision are ignored.
        {print("%f|%f|%f", -2.5, 3.0, 2.5), "-2.5|3|2.5"},
        {print("%f|%f", 0.125, 0.75), "0.1249|0.7500"},
        {print("%.1f|%10f", 2.71828, 1.5), "2.7182|1.5"},
        // Just below 0.1 the second product rounds up to 10: the digit stays 9.
        {print("%f|%f", -0.5, 0.09999999999999999), "-0.5|0.0999"},
        {print("%f|%f|%f", 1e10, -1e10, std::nan("")), "2147483647|-2147483647|0"},
        {print("%f", std::numeric_limits<double>::infinity()), "2147483647"},
        // Percent forms.
        {print("%q|%-5.2lq"), "%q|%q"},
        {print("%5%|%%"), "%|%"},
        {print("abc%"), "abc%"},
        {print("x%-5"), "x%"},
        {print("Name%dID %s", 3, "ram://x"), "Name3ID ram://x"},
    };
    // The longest expected text fits well inside 128 bytes, so the byte after the terminator is
    // always inside the buffer.
    for (const auto &c : cases) {
        char buffer[128];
        std::memset(buffer, '#', sizeof buffer);
        const int result = c.call.run(buffer);
        EXPECT_STREQ(buffer, c.expected) << c.call.format;
        EXPECT_EQ(result, int(std::strlen(c.expected))) << c.call.format;
        // This byte still being '#' proves that only the text and its terminator were written.
        EXPECT_EQ(buffer[std::strlen(c.expected) + 1], '#') << c.call.format;
    }
}

// Unlike the C library, "%n" stores 0 here rather than the count of characters written so far, and
// adds nothing to the output.
TEST(QaFormatOutput, PercentNStoresZeroAndPrintsNothing) {
    char buffer[16];
    int stored = 99;
    EXPECT_EQ(QaSprintf(buffer, "ab%ncd", &stored), 4);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(stored, 0);
}

struct BoundedCase {
    size_t size;
    const char *format;
    int value;
    const char *expected; // null: nothing written
    // The expected return value: the number of characters actually written, not the length the
    // full output would have had.
    int result;
};

// Size 0 writes nothing and returns -1. Size 1 writes only the terminator. Otherwise the output is
// cut to size-1 characters, so "%d" of 123 with size 3 gives "12" and returns 2.
TEST(QaFormatOutput, BoundedOutputCutsToSizeAndNeverWritesPast) {
    const BoundedCase cases[] = {
        {0, "%d", 123, nullptr, -1},
        {1, "%d", 123, "", 0},
        {3, "%d", 123, "12", 2},
        {4, "%d", 123, "123", 3},
        {5, "%d", 123, "123", 3},
        {4, "ab%dcd", 5, "ab5", 3},
        {6, "%08x", 26, "00000", 5},
        {6, "%-8d|", 7, "7    ", 5},
        {5, "%5c", 'A', "    ", 4},
        // Padding far beyond the buffer is dropped without running through it.
        {8, "%2000000000d", 1, "       ", 7},
        {8, "%.2000000000d", 1, "0000000", 7},
    };
    for (const auto &c : cases) {
        char buffer[32];
        std::memset(buffer, '#', sizeof buffer);
        const int result = QaSnprintf(buffer, c.size, c.format, c.value);
        EXPECT_EQ(result, c.result) << c.format << " size " << c.size;
        if (c.expected) {
            EXPECT_STREQ(buffer, c.expected) << c.format << " size " << c.size;
        }
        // Every byte from index size onward must still be '#'. For size 0 this covers the whole
        // buffer.
        for (size_t i = c.size; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], '#') << c.format << " size " << c.size << " at " << i;
    }
}

// Calls number() directly through the seam header, writing into an unbounded InternalFile record.
// Base 1 and base 37 produce nothing. 71 in base 36 is 1*36+35, giving "1z", and kLarge selects
// upper case. kSigned reads 1<<63 as INT64_MIN. With kSpecial and kZeroPad, base 2 gets no prefix
// and base 8 gets one leading zero before the padding.
TEST(QaFormatOutput, IntegerWriter) {
    using namespace tov::qa;
    struct Case {
        uint64_t value;
        int base, width, precision;
        unsigned flags;
        const char *expected;
    };
    const Case cases[] = {
        {35, 1, 0, -1, 0, ""},
        {35, 37, 0, -1, 0, ""},
        {35, 36, 0, -1, kLarge, "Z"},
        {71, 36, 0, -1, 0, "1z"},
        {1ULL << 63, 10, 0, -1, kSigned, "-9223372036854775808"},
        {1ULL << 63, 10, 0, -1, 0, "9223372036854775808"},
        {0, 10, 0, 0, 0, "0"},
        {5, 2, 6, -1, kSpecial | kZeroPad, "000101"},
        {8, 8, 5, -1, kSpecial | kZeroPad, "00010"},
        {255, 16, 8, -1, kSpecial | kLeft | kLarge, "0XFF    "},
        {7, 10, 6, 3, kSigned | kPlus | kZeroPad, "+00007"},
        {7, 10, 6, 3, kSigned | kPlus, "  +007"},
    };
    for (const auto &c : cases) {
        char buffer[80];
        std::memset(buffer, '#', sizeof buffer);
        // Only count and cur are checked after the call; count starts at 0.
        InternalFile record{buffer, 0, 0, QA_FILE_UNBOUNDED, -1};
        number(&record, c.value, c.base, c.width, c.precision, c.flags);
        EXPECT_EQ(std::string(buffer, record.count), c.expected) << c.value << " base " << c.base;
        // The writer must advance cur and count together.
        EXPECT_EQ(record.cur, buffer + record.count);
    }
}

// ---------------------------------------------------------------------------------------------
// Input

// Destinations are raw slots filled with 0xAA, so that a conversion that stores too wide a value
// or a missing terminator shows. Slot types: i int32, U uint32, h int16, q int64, p pointer,
// f float, d double, s narrow text, c narrow characters (no terminator), w wide text,
// W wide characters, a allocated narrow text, A allocated wide text.
constexpr unsigned char kFill = 0xAA;

// alignas(8) lets render read int64, double and pointer values in place. The 1024 bytes hold the
// 893-character scanset conversion plus its terminator.
struct Slot {
    alignas(8) unsigned char raw[1024];
};

// True when all n bytes still hold kFill, that is, nothing was stored there.
bool untouched(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != kFill)
            return false;
    return true;
}

// Prints 32-bit units as U+hex until a zero or the fill pattern. It appends "~" when the text is
// unterminated or the slot kind has no terminator, so a "%lc" that stored U+E9 renders as "U+E9~".
std::string wideText(const uint32_t *w, bool terminated) {
    std::ostringstream out;
    size_t i = 0;
    for (; w[i] && w[i] != 0xAAAAAAAAu; ++i)
        out << (i ? " " : "") << "U+" << std::hex << std::uppercase << w[i];
    if (!terminated || w[i] != 0)
        out << "~";
    return out.str();
}

// The narrow counterpart of wideText, with the same "~" rule.
std::string narrowText(const unsigned char *s, bool terminated) {
    std::string text;
    size_t i = 0;
    for (; s[i] && s[i] != kFill; ++i)
        text += char(s[i]);
    if (!terminated || s[i] != 0)
        text += "~";
    return text;
}

// Renders one slot; "-" when nothing was stored, "!" when a store spilled past its width.
std::string render(char type, Slot &slot) {
    const unsigned char *raw = slot.raw;
    std::ostringstream out;
    // Checks that the bytes from the stored width up to 8 still hold kFill. A 16-bit 'h' slot that
    // received a 4-byte store therefore renders as "!". The 8-byte kinds need no such check.
    auto spilled = [&](size_t width) { return !untouched(raw + width, 8 - width); };
    switch (type) {
    case 'i':
    case 'U':
    case 'f':
        if (untouched(raw, 4))
            return "-";
        if (spilled(4))
            return "!";
        if (type == 'i')
            out << *reinterpret_cast<int32_t *>(slot.raw);
        else if (type == 'U')
            out << *reinterpret_cast<uint32_t *>(slot.raw);
        else
            out << *reinterpret_cast<float *>(slot.raw);
        return out.str();
    case 'h':
        if (untouched(raw, 2))
            return "-";
        return spilled(2) ? "!" : std::to_string(*reinterpret_cast<int16_t *>(slot.raw));
    case 'q':
    case 'p':
    case 'd':
        if (untouched(raw, 8))
            return "-";
        if (type == 'q')
            out << *reinterpret_cast<int64_t *>(slot.raw);
        else if (type == 'p')
            out << "0x" << std::hex << *reinterpret_cast<uintptr_t *>(slot.raw);
        else
            out << *reinterpret_cast<double *>(slot.raw);
        return out.str();
    case 's':
    case 'c':
        return untouched(raw, 1) ? "-" : narrowText(raw, type == 's');
    case 'w':
    case 'W':
        return untouched(raw, 4) ? "-"
                                 : wideText(reinterpret_cast<uint32_t *>(slot.raw), type == 'w');
    // The slot holds the pointer that the scanner allocated. A null pointer means the scanner set
    // it to null on failure, which is distinct from "-" for a slot left untouched.
    case 'a':
    case 'A': {
        if (untouched(raw, sizeof(void *)))
            return "-";
        void *block = *reinterpret_cast<void **>(slot.raw);
        if (!block)
            return "null";
        std::string text = type == 'a' ? narrowText(static_cast<unsigned char *>(block), true)
                                       : wideText(static_cast<uint32_t *>(block), true);
        // Each allocated block is freed here, once it has been rendered.
        tovFreeLoader(block);
        return text;
    }
    }
    // Reached only for a type letter that the table does not define.
    return "?";
}

struct ScanCase {
    const char *format;
    const char *input;
    const char *types;
    int result;
    const char *stored; // slots joined by '|'
};

TEST(QaFormatInput, ConversionsStoreAndCount) {
    const ScanCase cases[] = {
        {"%d%s", "  42abc", "is", 2, "42|abc"},
        {"%d", "", "i", 0, "-"},
        {"%d", "   ", "i", 0, "-"},
        {"%d %d", "1\n\t2", "ii", 2, "1|2"},
        {"%3d%d", "12345", "ii", 2, "123|45"},
        {"%d", "-", "i", 0, "-"},
        {"%d", "+x", "i", 0, "-"},
        {"%d", "-17", "i", 1, "-17"},
        // Bases: 'i' takes it from the text; 'd' stops at the x of a 0x prefix.
        {"%i", "0x1A", "i", 1, "26"},
        {"%i", "010", "i", 1, "8"},
        {"%i", "10", "i", 1, "10"},
        {"%i", "-0x1A", "i", 1, "-26"},
        {"%i%d", "08", "ii", 2, "0|8"},
        {"%x", "0x1A", "i", 1, "26"},
        {"%X%o", "fF 17", "ii", 2, "255|15"},
        {"%d%s", "0x1A", "is", 2, "0|x1A"},
        {"%u", "4294967295", "U", 1, "4294967295"},
        // Sizes: 'h' stores 16 bits, 'll' 64 bits, 'p' a pointer; 'hh' is refused.
        {"%hd", "70000", "h", 1, "4464"},
        {"%lld", "-9000000000", "q", 1, "-9000000000"},
        {"%p", "7fffdeadbeef", "p", 1, "0x7fffdeadbeef"},
        {"%hhd", "5", "i", 0, "-"},
        {"%lhd", "5", "i", 0, "-"},
        {"%llld", "5", "i", 0, "-"},
        // Flags, positions and literal matching.
        {"%'d%s", "1,234x", "is", 2, "1|x"},
        {"%'d", ",5", "i", 0, "-"},
        {"%*d %d", "1 2", "i", 1, "2"},
        {"%1$d", "7", "i", 1, "7"},
        {"%d,%d", "1, 2", "ii", 2, "1|2"},
        {"%d,%d", "1 ,2", "ii", 1, "1|-"},
        {"a %d", "a   5", "i", 1, "5"},
        {"a%d", "b5", "i", 0, "-"},
        {"%d%%%d", "1 % 2", "ii", 2, "1|2"},
        {"%d%n %n", "42 ", "iii", 1, "42|2|-"},
        {"%d%hn", "42", "ih", 1, "42|2"},
        {"%y%d", " 5", "i", 1, "5"},
        // Texts.
        {"%5s", "abcdefg", "s", 1, "abcde"},
        {"%5s%s", "abcdefg", "ss", 2, "abcde|fg"},
        {"%s", "ab cd", "s", 1, "ab"},
        {"%3c", "ab", "c", 1, "ab~"},
        {"%c", " x", "c", 1, " ~"},
        {" %c", " x", "c", 1, "x~"},
        {"%*s%s", "skip keep", "s", 1, "keep"},
        // Scansets.
        {"%[a-c]", "abcd", "s", 1, "abc"},
        {"%[]a]", "]a]b", "s", 1, "]a]"},
        {"%[^]]", "xy]z", "s", 1, "xy"},
        {"%[abc", "abc", "s", 0, "-"},
        {"%2[=<>!]", ">=x", "s", 1, ">="},
        {"%[z-a]", "-az", "s", 1, "-az"},
        {"%[a-]x", "a-x", "s", 1, "a-"},
        {"%[a]%s", "ba", "ss", 0, "-|-"},
        {"%[^,],%s", "key,value", "ss", 2, "key|value"},
        // The configuration-line form.
        {" %127[^= ] = %893[^}]", "  FileExtraDrive0ID = ram://saves}", "ss", 2,
         "FileExtraDrive0ID|ram://saves"},
        {" %127[^= ] = %893[^}]", "MemSize0=12000000", "ss", 2, "MemSize0|12000000"},
        {" %127[^= ] = %893[^}]", "Flag", "ss", 1, "Flag|-"},
        // Floats.
        {"%f", "1.5e3", "f", 1, "1500"},
        {"%lf", "-2.25", "d", 1, "-2.25"},
        {"%Lf", "0.5", "d", 1, "0.5"},
        {"%e", "+2.5", "f", 1, "2.5"},
        {"%f", "-e5", "f", 0, "-"},
        {"%f", ".", "f", 0, "-"},
        {"%f", ".5", "f", 1, "0.5"},
        {"%f%s", "1e+x", "fs", 2, "1|x"},
        {"%3f%d", "1.2345", "fi", 2, "1.2|345"},
        {"%f%s", "1.2.3", "fs", 2, "1.2|.3"},
        {"%'lf", "1,5", "d", 1, "1"},
        // Wide texts read UTF-8 and store 32-bit values.
        {"%ls", "h\xC3\xA9llo w", "w", 1, "U+68 U+E9 U+6C U+6C U+6F"},
        {"%S", "\xE2\x82\xAC\xF0\x9D\x84\x9E", "w", 1, "U+20AC U+1D11E"},
        {"%lc", "\xC3\xA9z", "W", 1, "U+E9~"},
        {"%2C", "a\xC3\xA9z", "W", 1, "U+61 U+E9~"},
        {"%ls", "\x80", "w", 0, "-"},
        {"%ls", "\xFE", "w", 0, "-"},
        {"%ls", "\xC3(", "w", 0, "-"},
        {"%ls", "\xE2\x82", "w", 0, "-"},
        {"%l[^x]", "a\xE2\x82\xACx", "w", 1, "U+61 U+20AC"},
        {"%2l[a-z]", "abc", "w", 1, "U+61 U+62"},
        // A character that ends a wide set is given back whole.
        {"%l[a-z]%s", "ab\xC3\xA9!", "ws", 2, "U+61 U+62|\xC3\xA9!"},
        // Allocated texts; a failed conversion leaves no buffer behind.
        {"%as", "hello world", "a", 1, "hello"},
        {"%a[a-z]", "123", "a", 0, "null"},
        {"%al[a-z]", "h\xC3\xA9", "A", 1, "U+68"},
        {"%aS", "h\xC3\xA9", "A", 1, "U+68 U+E9"},
        {"%ac", "x", "s", 0, "-"},
        {"%las", "x", "a", 0, "-"},
    };
    // Three filled slots are passed every time, even when the format uses fewer, so a conversion
    // that stores more than expected is caught by the "-" rendering.
    for (const auto &c : cases) {
        std::vector<Slot> slots(3);
        for (auto &slot : slots)
            std::memset(slot.raw, kFill, sizeof slot.raw);
        // Traces: "%hd" of 70000 stores 70000 mod 65536 = 4464. For "%d%n %n" on "42 ", the first
        // "%n" stores 2; the input then ends, so the second "%n" stores nothing, and "%n" never
        // adds to the result of 1.
        const int result = QaSscanf(c.input, c.format, slots[0].raw, slots[1].raw, slots[2].raw);
        std::string stored;
        for (size_t i = 0; c.types[i]; ++i) {
            if (i)
                stored += '|';
            stored += render(c.types[i], slots[i]);
        }
        EXPECT_EQ(result, c.result) << c.format << " of \"" << c.input << "\"";
        EXPECT_EQ(stored, c.stored) << c.format << " of \"" << c.input << "\"";
    }
}

// A null destination for an allocating conversion stops the scan with a result of 0.
TEST(QaFormatInput, NullAllocationAddressEndsTheScan) {
    EXPECT_EQ(QaSscanf("abc", "%as", static_cast<char **>(nullptr)), 0);
}

// Growth of an allocated text, with reallocations that can be made to fail.
class AllocatedGrowth : public ::testing::Test {
  protected:
    // Static because failingRealloc is passed as a plain function pointer and cannot reach a
    // fixture object.
    static inline int failures = 0;
    static inline std::vector<size_t> sizes;

    // Records every requested size, then returns nullptr while failures remain, otherwise passes
    // the request on to tovReallocLoader.
    static void *failingRealloc(void *block, size_t size) noexcept {
        sizes.push_back(size);
        if (failures > 0) {
            --failures;
            return nullptr;
        }
        return tovReallocLoader(block, size);
    }
    void SetUp() override {
        failures = 0;
        sizes.clear();
        // Every reallocation made by the scanner goes through failingRealloc until TearDown clears
        // the hook with nullptr.
        tov::qa::setScanReallocForTest(&AllocatedGrowth::failingRealloc);
    }
    void TearDown() override { tov::qa::setScanReallocForTest(nullptr); }
};

// For 250 characters, the requested sizes are 200 and then 400. When the 200 fails, 101 is tried
// next, and doubling then goes on from there: 202, 404. When both 200 and 101 fail, 99 characters
// stay, the text counts toward the result, and number keeps its -1. The wide form requests four
// times as many bytes: 800, then 1600.
TEST_F(AllocatedGrowth, DoublesThenAddsOneThenCutsTheText) {
    const std::string text(250, 'x');
    const std::string input = text + " 7";
    struct Case {
        const char *format;
        int failures;
        int result;
        std::string stored;
        int number; // the conversion after the text
        std::vector<size_t> sizes;
    };
    const Case cases[] = {
        {"%as %d", 0, 2, text, 7, {200, 400}},
        {"%as %d", 1, 2, text, 7, {200, 101, 202, 404}},
        // Both growths fail: 99 characters stay, counted, and the scan ends.
        {"%as %d", 2, 1, std::string(99, 'x'), -1, {200, 101}},
        {"%aS %d", 0, 2, text, 7, {800, 1600}},
    };
    for (const auto &c : cases) {
        failures = c.failures;
        sizes.clear();
        void *block = nullptr;
        int number = -1;
        EXPECT_EQ(QaSscanf(input.c_str(), c.format, &block, &number), c.result) << c.format;
        // An assertion, because the block is read and freed below.
        ASSERT_NE(block, nullptr);
        std::string stored;
        // Character 2 of the format is 'S' only for "%aS", whose block holds 32-bit units. These
        // are narrowed to char here, which works because the text is ASCII.
        if (c.format[2] == 'S') {
            for (const uint32_t *w = static_cast<uint32_t *>(block); *w; ++w)
                stored += char(*w);
        } else {
            stored = static_cast<char *>(block);
        }
        tovFreeLoader(block);
        EXPECT_EQ(stored, c.stored) << c.format << " failures " << c.failures;
        EXPECT_EQ(number, c.number) << c.format << " failures " << c.failures;
        EXPECT_EQ(sizes, c.sizes) << c.format << " failures " << c.failures;
    }
}

// ---------------------------------------------------------------------------------------------
// Decimal conversion

TEST(QaFormatStrtod, ValuesAndEndPositions) {
    // used is how many characters strtod consumed, as measured from end.
    struct Case {
        const char *text;
        double value;
        ptrdiff_t used;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // End-position examples: "1e+" and "1ex" stop after the "1" because the exponent is
    // incomplete. "-" consumes one character and gives 0, "." consumes none, and " e5" consumes
    // only the space.
    const Case cases[] = {
        {"2e1000", DBL_MAX, 6},
        {"-2e1000", -DBL_MAX, 7},
        {"2e-1000", 0, 7},
        {"1e400", inf, 5},
        {"1e-400", 0, 6},
        {"1e99999999999999999999", DBL_MAX, 22},
        {"1.5x", 1.5, 3},
        {"1e+", 1, 1},
        {"1ex", 1, 1},
        {"  -12.5e1z", -125, 9},
        {"\t+3E-2", 0.03, 6},
        {"5.", 5, 2},
        {".25", 0.25, 3},
        {".", 0, 0},
        {"-", 0, 1},
        {" e5", 0, 1},
        {"0.1234567890123456789", 0.1234567890123456789, 21},
        {"123456789012", 123456789012.0, 12},
    };
    for (const auto &c : cases) {
        char *end = nullptr;
        const double value = tov::qa::strtod(c.text, &end);
        // Infinity, zero and DBL_MAX must match exactly. The other values may differ by the few
        // units in the last place that EXPECT_DOUBLE_EQ allows.
        if (std::isinf(c.value) || c.value == 0 || std::fabs(c.value) == DBL_MAX)
            EXPECT_EQ(value, c.value) << c.text;
        else
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        EXPECT_EQ(end - c.text, c.used) << c.text;
    }
    // Minus zero gives plus zero.
    EXPECT_FALSE(std::signbit(tov::qa::strtod("-0", nullptr)));
    EXPECT_FALSE(std::signbit(tov::qa::strtod("-0e-5000", nullptr)));
}

} // namespace
