// String, memory and path functions.
#include "qa/qa.h"
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Tests the qa memory, character, text, number-parsing, UTF-8, path and hash functions against
// tables of exact expected results. The Guarded buffer fills its unused bytes with '#', so a call
// that writes past the size it was given leaves a changed guard that untouchedFrom reports.
// allShortTexts builds every text of up to four bytes over a small alphabet, so the order tests
// can check the comparison functions exhaustively instead of by example. Each TEST stands alone
// and shares no state with the others.
int sign(int v) {
    return (v > 0) - (v < 0);
}

// A buffer with guard bytes, to see that nothing is written past the size given.
struct Guarded {
    // Every destination and source used with Guarded fits in these 64 bytes, including the
    // terminator.
    static constexpr size_t kCapacity = 64;
    std::array<char, kCapacity> bytes;
    // The buffer is first filled with guards and then receives the text with its terminator, so
    // the text must be shorter than kCapacity. Tests that want no terminator at all fill the
    // buffer again after construction.
    explicit Guarded(const char *text) {
        bytes.fill('#');
        std::memcpy(bytes.data(), text, std::strlen(text) + 1);
    }
    char *data() { return bytes.data(); }
    // Checks only the indices that are at least offset and also past textLength, which skips the
    // original text and its terminator. For example, untouchedFrom(0, 4) checks indices 5 to 63,
    // and untouchedFrom(0, 0) never looks at index 0.
    bool untouchedFrom(size_t offset, size_t textLength) const {
        for (size_t i = offset; i < kCapacity; i++)
            if (i > textLength && bytes[i] != '#')
                return false;
        return true;
    }
};

TEST(QaMemory, FillCopyMoveAndCompare) {
    char buffer[8] = "abcdefg";
    // QaMemset returns its destination and fills only the first three bytes.
    EXPECT_EQ(QaMemset(buffer, 'x', 3), buffer);
    EXPECT_STREQ(buffer, "xxxdefg");

    // The expected string after these calls requires that a zero or negative count writes nothing.
    QaBzero(buffer, 0);
    QaBzero(buffer, -5);
    EXPECT_STREQ(buffer, "xxxdefg");
    QaBzero(buffer + 1, 2);
    // memcmp is used because the zeroed bytes would stop a string comparison at index 1.
    EXPECT_EQ(std::memcmp(buffer, "x\0\0defg", 8), 0);

    char words[9] = "12345678";
    EXPECT_EQ(QaMemcpy(words, "abcdefgh", 8), words);
    EXPECT_STREQ(words, "abcdefgh");
    // The areas overlap with the destination after the source: "abcde" moves two places right,
    // giving "ab" + "abcde" + "h".
    EXPECT_EQ(QaMemmove(words + 2, words, 5), words + 2);
    EXPECT_STREQ(words, "ababcdeh");
    // Overlap in the other direction: "bcdeh" moves to the front, and the last three bytes keep
    // "deh".
    QaMemmove(words, words + 3, 5);
    EXPECT_STREQ(words, "bcdehdeh");

    // QaMemcmp returns the difference of the first differing bytes, read as unsigned (0xff - 'a'
    // is positive). It does not stop at a zero byte, as the "a\0x" case shows, and a count of zero
    // gives 0.
    struct {
        const char *a, *b;
        size_t n;
        int expected;
    } const cases[] = {
        {"abc", "abd", 3, 'c' - 'd'},   {"abc", "abd", 2, 0}, {"\xff", "a", 1, 0xff - 'a'},
        {"a\0x", "a\0y", 3, 'x' - 'y'}, {"x", "y", 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QaMemcmp(c.a, c.b, c.n), c.expected) << c.a << " " << c.b << " " << c.n;
}

TEST(QaMemory, CaseFoldingIsAsciiOnly) {
    // Only A–Z and a–z change. The neighbours '@', '[', '`' and '{' sit one step outside those
    // ranges, and Latin-1 letters, -1 and values above 255 come back unchanged.
    struct {
        int c, upper, lower;
    } const cases[] = {
        {'a', 'A', 'a'},    {'Z', 'Z', 'z'},
        {'@', '@', '@'},    {'[', '[', '['},
        {'`', '`', '`'},    {'{', '{', '{'},
        {0xe9, 0xe9, 0xe9}, {0xc9, 0xc9, 0xc9},
        {-1, -1, -1},       {'a' + 256, 'a' + 256, 'a' + 256},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QaToupper(c.c), c.upper) << c.c;
        EXPECT_EQ(QaTolower(c.c), c.lower) << c.c;
    }
}

TEST(QaText, Lengths) {
    EXPECT_EQ(QaStrlen(""), 0u);
    EXPECT_EQ(QaStrlen("abc"), 3u);
    // QaStrnlen stops at the limit, so the two-byte array without a terminator gives 2.
    EXPECT_EQ(QaStrnlen("abc", 2), 2u);
    EXPECT_EQ(QaStrnlen("abc", 9), 3u);
    char unterminated[2] = {'a', 'b'};
    EXPECT_EQ(QaStrnlen(unterminated, 2), 2u);
    // QaWcslen counts the 16-bit units of a u"" literal, so three characters give 3.
    EXPECT_EQ(QaWcslen(u""), 0u);
    EXPECT_EQ(QaWcslen(u"a\u00e9\u4e2d"), 3u);
}

// Exact results of the listing order, including the cases where one text ends.
TEST(QaStrcmp, ListingOrderValues) {
    // When the lengths are equal, the result is the difference of the first differing unsigned
    // bytes. When one text ends first, it sorts first, and the result is the byte of the longer
    // text at the point where the shorter ends, negated if the first text is the shorter. For
    // example, "ad" against "acd" gives -'d' even though 'd' > 'c' at index 1.
    struct {
        const char *a, *b;
        int expected;
    } const cases[] = {
        {"abc", "abc", 0},         {"", "", 0},
        {"ab", "abc", -'c'},                            // first text ends where the second goes on
        {"abc", "ab", 'c'},                             // second text ends where the first goes on
        {"", "a", -'a'},           {"ad", "acd", -'d'}, // only the first ends after the difference
        {"acd", "ad", 'd'},                             // only the second ends after the difference
        {"a", "bx", -'x'},         {"ax", "b", 'x'},
        {"ab", "ac", 'b' - 'c'},   // both end after the difference
        {"abx", "acy", 'b' - 'c'}, // both go on after the difference
        {"\xff", "a", 0xff - 'a'}, // bytes are unsigned
    };
    for (const auto &c : cases)
        EXPECT_EQ(QaStrcmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(QaStrcmp, NLimitsTheComparedTexts) {
    struct {
        const char *a, *b;
        size_t n;
        int expected;
    } const cases[] = {
        {"abc", "abd", 2, 0},        {"abc", "abd", 3, 'c' - 'd'}, {"abc", "abd", 0, 0},
        {"acd", "ad", 2, 'c' - 'd'}, {"acd", "ad", 3, 'd'},        {"ab", "abc", 2, 0},
        {"ab", "abc", 5, -'c'},      {"abc", "abc", 99, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QaStrncmp(c.a, c.b, c.n), c.expected) << c.a << " vs " << c.b << " n=" << c.n;
}

std::vector<std::string> allShortTexts() {
    // '\xe0' may be a negative char, so it checks that the comparisons read bytes unsigned.
    const char alphabet[] = {'a', 'b', '\xe0'};
    std::vector<std::string> texts{""};
    // The list is built breadth first: each text shorter than four bytes gets each letter appended
    // in turn. The loop stops at the first four-byte text, leaving 1 + 3 + 9 + 27 + 81 = 121
    // distinct texts.
    for (size_t from = 0; texts[from].size() < 4; from++)
        for (char c : alphabet)
            texts.push_back(texts[from] + c);
    return texts;
}

// Directory listings sort with this order, so it must be a strict total order.
TEST(QaStrcmp, IsAConsistentSortOrder) {
    // All 121 texts are distinct, so a zero result is allowed only on the diagonal.
    const std::vector<std::string> texts = allShortTexts();
    const size_t n = texts.size();
    // order[i * n + j] holds the sign of comparing text i with text j, so each pair is compared
    // once and looked up afterwards.
    std::vector<int> order(n * n);
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < n; j++) {
            order[i * n + j] = sign(QaStrcmp(texts[i].c_str(), texts[j].c_str()));
            ASSERT_EQ(order[i * n + j] == 0, i == j) << texts[i] << " vs " << texts[j];
        }
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < n; j++) {
            // Antisymmetry: swapping the two arguments must flip the sign.
            ASSERT_EQ(order[i * n + j], -order[j * n + i]) << texts[i] << " vs " << texts[j];
            if (order[i * n + j] >= 0)
                continue;
            // Transitivity: whenever i sorts before j and j sorts before k, i must sort before k.
            // This is checked over all 121 × 121 × 121 triples.
            for (size_t k = 0; k < n; k++) {
                if (order[j * n + k] < 0) {
                    ASSERT_LT(order[i * n + k], 0)
                        << texts[i] << " " << texts[j] << " " << texts[k];
                }
            }
        }
}

TEST(QaStrcmp, NCompareOrdersTheCutTexts) {
    const std::vector<std::string> texts = allShortTexts();
    // substr past the end of a text returns the whole text, so n up to 5 also covers limits larger
    // than every four-byte text.
    for (const auto &a : texts)
        for (const auto &b : texts)
            for (size_t n = 0; n <= 5; n++)
                ASSERT_EQ(sign(QaStrncmp(a.c_str(), b.c_str(), n)),
                          sign(QaStrcmp(a.substr(0, n).c_str(), b.substr(0, n).c_str())))
                    << a << " vs " << b << " n=" << n;
}

TEST(QaStrcmpi, EqualExactlyWhenEqualIgnoringAsciiCase) {
    struct {
        const char *a, *b;
        size_t n;
        bool equal, equalInN;
    } const cases[] = {
        {"Data.CFG", "data.cfg", 3, true, true},
        {"abc", "abd", 2, false, true},
        {"ab", "abc", 2, false, true},
        {"abc", "ab", 3, false, false},
        {"\xc9", "\xe9", 1, false, false},
        {"@", "`", 1, false, false},
        {"", "", 0, true, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QaStrcmpi(c.a, c.b) == 0, c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(QaStrncmpi(c.a, c.b, c.n) == 0, c.equalInN) << c.a << " vs " << c.b;
    }
}

// One parse case: the input text, the base, the expected result as 32 bits, and the offset where
// the end pointer must stop.
struct NumberCase {
    const char *text;
    int base;
    uint32_t value;
    size_t end;
};

TEST(QaStrtoul, Table) {
    const NumberCase cases[] = {
        {"0x1G", 0, 1, 3},        {"0xG", 0, 0, 1},          {"-10", 10, 4294967286u, 3},
        {"ff", 16, 255, 2},       {"0xff", 16, 0, 1},        {"0XfF", 0, 255, 4},
        {" \t\n+42z", 10, 42, 6}, {"017", 0, 15, 3},         {"089", 0, 0, 1},
        {"123", 0, 123, 3},       {"4294967296", 10, 0, 10}, {"4294967297", 10, 1, 10},
        {"z", 36, 0, 0},          {"  -x", 10, 0, 0},        {"", 10, 0, 0},
        {"1011", 2, 11, 4},       {"12", 2, 1, 1},
    };
    for (const auto &c : cases) {
        char *end = nullptr;
        EXPECT_EQ(QaStrtoul(c.text, &end, c.base), c.value) << c.text << " base " << c.base;
        EXPECT_EQ(end, c.text + c.end) << c.text << " base " << c.base;
        // A null end pointer is allowed and gives the same value.
        EXPECT_EQ(QaStrtoul(c.text, nullptr, c.base), c.value);
    }
}

TEST(QaStrtol, Table) {
    const NumberCase cases[] = {
        {"z", 36, 35, 1},
        {"Zz", 36, 35 * 36 + 35, 2},
        {"0x1A", 0, 26, 4},
        {"0x1A", 16, 26, 4},
        {"1A", 16, 26, 2},
        {"0X1A", 16, 0, 1}, // only a lower-case x makes a prefix
        {"0X1A", 0, 0, 1},
        {"0x", 0, 0, 1},
        {"017", 0, 15, 3},
        {"-+5", 10, static_cast<uint32_t>(-5), 3},
        {"+-5", 10, 0, 0},
        {" \n-12abc", 10, static_cast<uint32_t>(-12), 5},
        {"2147483648", 10, 0x80000000u, 10},
        {"4294967295", 10, 0xffffffffu, 10},
        {"9", 8, 0, 0},
        {"g", 16, 0, 0},
        {"", 10, 0, 0},
    };
    for (const auto &c : cases) {
        char *end = nullptr;
        // The expected values are stored unsigned, so they are cast to int32_t for the comparison.
        EXPECT_EQ(QaStrtol(c.text, &end, c.base), static_cast<int32_t>(c.value))
            << c.text << " base " << c.base;
        EXPECT_EQ(end, c.text + c.end) << c.text << " base " << c.base;
    }
}

TEST(QaText, SearchCorners) {
    const char *abcb = "abcb";
    const char *high = "a\xe9z";
    const char *empty = "";
    struct {
        const char *found, *expected;
    } const cases[] = {
        {QaStrchr(abcb, 'b'), abcb + 1},
        {QaStrchr(abcb, 0), abcb + 4},
        {QaStrchr(abcb, 'x'), nullptr},
        {QaStrchr(high, 0xe9), high + 1},
        {QaStrrchr(abcb, 'b'), abcb + 3},
        {QaStrrchr(abcb, 'a'), abcb},
        {QaStrrchr(abcb, 0), nullptr}, // the terminator is never found
        {QaStrrchr(abcb, 'x'), nullptr},
        {QaStrrchr(empty, 'a'), nullptr},
        {QaStrrchr(high, 0xe9), high + 1},
        {QaStrrchr(high, 0xe9 + 256), nullptr}, // compared as an int, not cut to a byte
        {QaStrrchr(high, 'z' + 256), nullptr},
        {QaStrstr(empty, ""), nullptr}, // an empty text holds nothing, not even ""
        {QaStrstr(empty, "a"), nullptr},
        {QaStrstr(abcb, ""), abcb},
        {QaStrstr(abcb, "cb"), abcb + 2},
        {QaStrstr(abcb, "cbx"), nullptr},
        {QaStrstr(abcb, "abcbx"), nullptr},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        EXPECT_EQ(cases[i].found, cases[i].expected) << "case " << i;
    // After a partial match fails, the search must resume at the next position. "abc" at index 1
    // fails on its third byte, so "abd" is only found at index 4.
    const char *repeated = "aabcabd";
    EXPECT_EQ(QaStrstr(repeated, "abd"), repeated + 4);
    EXPECT_EQ(QaStrstr(repeated, "ab"), repeated + 1);
}

TEST(QaText, CopyAndAppend) {
    char buffer[16] = "ab";
    // QaStrcat and QaStrcpy return their destination, and appending "" changes nothing.
    EXPECT_EQ(QaStrcat(buffer, "cd"), buffer);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(QaStrcpy(buffer, "x"), buffer);
    EXPECT_STREQ(buffer, "x");
    EXPECT_EQ(QaStrcat(buffer, ""), buffer);
    EXPECT_STREQ(buffer, "x");
}

TEST(QaText, StrncpyPadsAndMayLeaveNoTerminator) {
    struct {
        const char *source;
        size_t n;
        const char *expected; // n bytes
    } const cases[] = {
        {"ab", 4, "ab\0\0"}, {"abcd", 4, "abcd"}, {"abcdef", 3, "abc"},
        {"", 2, "\0\0"},     {"ab", 0, ""},
    };
    for (const auto &c : cases) {
        Guarded buffer("");
        // The second fill overwrites the terminator left by the constructor, so every byte
        // QaStrncpy does not write stays '#'.
        buffer.bytes.fill('#');
        EXPECT_EQ(QaStrncpy(buffer.data(), c.source, c.n), buffer.data());
        // Short sources are padded with zeros up to n. A source of n or more bytes leaves no
        // terminator, and the byte at n must still be a guard.
        EXPECT_EQ(std::memcmp(buffer.data(), c.expected, c.n), 0) << c.source << " n=" << c.n;
        EXPECT_EQ(buffer.bytes[c.n], '#') << c.source << " n=" << c.n;
    }
}

TEST(QaText, StrncatAppendsAtMostNAndTerminates) {
    struct {
        const char *destination, *source;
        size_t n;
        const char *expected;
    } const cases[] = {
        {"xy", "abc", 2, "xyab"}, {"xy", "abc", 3, "xyabc"}, {"xy", "abc", 9, "xyabc"},
        {"xy", "abc", 0, "xy"},   {"", "abc", 1, "a"},
    };
    for (const auto &c : cases) {
        // QaStrncat appends at most n bytes and then one terminator. For example, "xy" + "abc"
        // with n=2 gives "xyab" with the terminator at index 4, and indices 5 to 63 stay guards.
        Guarded buffer(c.destination);
        EXPECT_EQ(QaStrncat(buffer.data(), c.source, c.n), buffer.data());
        EXPECT_STREQ(buffer.data(), c.expected);
        EXPECT_TRUE(buffer.untouchedFrom(0, std::strlen(c.expected)));
    }
}

TEST(QaText, StrlcpyReturnsSourceLengthAndStaysInSize) {
    struct {
        const char *source;
        size_t size, result;
        const char *expected;
    } const cases[] = {
        {"abc", 10, 3, "abc"}, {"abc", 4, 3, "abc"}, {"abc", 3, 3, "ab"},
        {"abc", 1, 3, ""},     {"", 5, 0, ""},
    };
    for (const auto &c : cases) {
        Guarded buffer("");
        buffer.bytes.fill('#');
        // QaStrlcpy returns the full source length whatever the size is. It copies at most size-1
        // bytes and terminates them: "abc" with size 3 gives "ab" and returns 3.
        EXPECT_EQ(tov::qa::strlcpy(buffer.data(), c.source, c.size), c.result);
        EXPECT_STREQ(buffer.data(), c.expected) << c.source << " size " << c.size;
        EXPECT_TRUE(buffer.untouchedFrom(c.size, 0)) << c.source << " size " << c.size;
    }
    Guarded untouched("");
    untouched.bytes.fill('#');
    // With size 0 the result is still the source length. The check covers the bytes from index 1
    // on.
    EXPECT_EQ(tov::qa::strlcpy(untouched.data(), "abc", 0), 3u);
    EXPECT_TRUE(untouched.untouchedFrom(0, 0));
}

TEST(QaText, StrlcatReturnsTheLengthItTriedToCreate) {
    struct {
        const char *destination, *source;
        size_t size, result;
        const char *expected;
    } const cases[] = {
        {"ab", "cd", 10, 4, "abcd"},
        {"ab", "cd", 5, 4, "abcd"},
        {"ab", "cd", 4, 4, "abc"},
        {"ab", "cd", 3, 4, "ab"},
        {"", "cd", 2, 2, "c"},
        {"ab", "cd", 2, 4, nullptr}, // no terminator within size: nothing written
        {"ab", "cd", 0, 2, nullptr},
    };
    for (const auto &c : cases) {
        Guarded buffer(c.destination);
        EXPECT_EQ(tov::qa::strlcat(buffer.data(), c.source, c.size), c.result)
            << c.destination << "+" << c.source << " size " << c.size;
        // A null expected entry means the destination must be left as it was.
        EXPECT_STREQ(buffer.data(), c.expected ? c.expected : c.destination);
        // Guards are checked from whichever is later: size, or just past the original destination
        // and its terminator.
        EXPECT_TRUE(buffer.untouchedFrom(c.size, std::strlen(c.destination)));
    }
}

TEST(QaText, Utf8WellFormedAndCutAtACharacter) {
    const struct {
        std::string text;
        bool wellFormed;
        size_t cut, kept; // utf8Prefix(text, cut)
    } cases[] = {
        {"", true, 0, 0},
        {std::string("a\0b", 3), true, 3, 3},
        {"Zo\xC3\xAB", true, 4, 4},
        {"Zo\xC3\xAB", true, 3, 2},       // splits the e with diaeresis
        {"\xE2\x9C\x93!", true, 2, 0},    // splits a three-byte character
        {"\xF0\x9F\x98\x80", true, 3, 0}, // and a four-byte one
        {"\xF0\x9F\x98\x80", true, 4, 4},
        {"Caf\xE9", false, 4, 3},          // Latin-1: its last byte looks like a start
        {"\xC0\xAF", false, 2, 2},         // overlong '/'
        {"\xED\xA0\x80", false, 3, 3},     // a surrogate
        {"\xF4\x90\x80\x80", false, 4, 4}, // past U+10FFFF
        {"\x80", false, 1, 1},             // a lone continuation byte
        {"ab\xC3", false, 3, 2},           // ends inside a character
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(tov::qa::isUtf8(c.text.data(), c.text.size()), c.wellFormed);
        EXPECT_EQ(tov::qa::utf8Prefix(c.text.data(), c.cut), c.kept);
    }
}

TEST(QaPath, Norm) {
    struct {
        const char *path, *expected;
    } const cases[] = {
        {"", ""},
        {"c:\\dir\\..\\x", "c:/x"},
        {"c:/../x", "c:/../x"},
        {"c:/d:/../x", "c:/d:/../x"},
        {"a/b:/../c", "a/c"},
        {"../../a", "../../a"},
        {"a//b///", "a/b"},
        {"./", "."},
        {".", "."},
        {"./.", "."},
        {"/", "/"},
        {"//", "/"},
        {"a/./b", "a/b"},
        {"a/././b", "a/b"},
        {"a/.", "a"},
        {"./a", "a"},
        {".//a", "a"}, // stays relative
        {"a/..", "."},
        {"a/b/../c", "a/c"},
        {"a/b/c/../../d", "a/d"},
        {"a/b/../..", "."},
        {"a/../../b", "../b"},
        {"/a/../b", "/b"},
        {"/a/..", "/"},
        {"/../a", "/../a"},
        {"..a/../b", "b"},
        {"a/..b", "a/..b"},
        {"a/.hidden/", "a/.hidden"},
        {"a\\b\\", "a/b"},
        {"a/b \t\r\n\v\f/", "a/b"},
        {"ram://a/../b", "ram://b"},
        {"ram://", "ram://"},
        {"ram://a/..", "ram://"},
        {"ram://./x/./y//", "ram://x/y"},
        {"ram://c:\\..\\x", "ram://c:/../x"},
        {"ram:///a", "ram:///a"},
    };
    for (const auto &c : cases) {
        char buffer[64];
        std::strcpy(buffer, c.path);
        // QaPathNorm works in place and returns the buffer.
        EXPECT_EQ(QaPathNorm(buffer, 0), buffer);
        EXPECT_STREQ(buffer, c.expected) << "path: " << c.path;
        // The buffer is copied again because the first call changed it. Both values of the second
        // argument must give the same text for these paths.
        std::strcpy(buffer, c.path);
        EXPECT_STREQ(QaPathNorm(buffer, 1), c.expected) << "path: " << c.path;
    }
}

TEST(QaPath, Drive) {
    struct {
        const char *path;
        int hasDrive;
        const char *stripped;
    } const cases[] = {
        {"rom://a/b", 1, "a/b"}, {"a:/b", 0, "a:/b"}, {"x://y://z", 1, "y://z"},
        {"://a", 1, "a"},        {"ram://", 1, ""},   {"", 0, ""},
    };
    for (const auto &c : cases) {
        char buffer[32];
        std::strcpy(buffer, c.path);
        EXPECT_EQ(QaPathHasDrive(c.path), c.hasDrive) << c.path;
        EXPECT_EQ(QaPathStripDrive(buffer), buffer);
        EXPECT_STREQ(buffer, c.stripped) << c.path;
    }
}

TEST(QaPath, GetFilename) {
    struct {
        const char *path;
        const char *withExtension, *withoutExtension;
    } const cases[] = {
        {"a/b/c.txt", "c.txt", "c"},
        {"a\\b.tar.gz", "b.tar.gz", "b"},
        {"dir/.cfg", ".cfg", ""},
        {"name", "name", "name"},
        {"a/", "", ""},
        {"rom://x.y", "x.y", "x"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        char destination[QA_PATH_FILENAME_SIZE];
        QaPathGetFilename(c.path, destination, 1);
        EXPECT_STREQ(destination, c.withExtension) << c.path;
        QaPathGetFilename(c.path, destination, 0);
        EXPECT_STREQ(destination, c.withoutExtension) << c.path;
    }
}

TEST(QaPath, GetFilenameFitsTheDestination) {
    // The name is 300 bytes long, and the destination has 8 guard bytes beyond
    // QA_PATH_FILENAME_SIZE.
    const std::string path = "dir/" + std::string(300, 'n');
    std::array<char, QA_PATH_FILENAME_SIZE + 8> destination;
    destination.fill('#');
    QaPathGetFilename(path.c_str(), destination.data(), 1);
    // The name is cut to QA_PATH_FILENAME_SIZE - 1 bytes plus a terminator, and every byte after
    // that must still be '#'.
    EXPECT_EQ(std::string(destination.data()), std::string(QA_PATH_FILENAME_SIZE - 1, 'n'));
    for (size_t i = QA_PATH_FILENAME_SIZE; i < destination.size(); i++)
        EXPECT_EQ(destination[i], '#');
}

TEST(QaPath, GetDirname) {
    struct {
        const char *path, *expected;
    } const cases[] = {
        {"rom://x", "rom:"}, {"a//b", "a"},   {"/a", ""},      {"x", ""}, {"a/b/c", "a/b"},
        {"//a", "/"},        {"a\\\\b", "a"}, {"a/b/", "a/b"}, {"", ""},
    };
    for (const auto &c : cases) {
        char destination[32];
        QaPathGetDirname(c.path, destination);
        EXPECT_STREQ(destination, c.expected) << c.path;
        char inPlace[32];
        std::strcpy(inPlace, c.path);
        // The same call must also work when the source and destination are the same buffer.
        QaPathGetDirname(inPlace, inPlace);
        EXPECT_STREQ(inPlace, c.expected) << c.path;
    }
}

TEST(QaPath, Join) {
    struct {
        const char *destination, *part;
        size_t size;
        const char *expected;
    } const cases[] = {
        {"a/", "/b", 16, "a/b"},    {"a", "b", 16, "a/b"},
        {"", "b", 16, "b"},         {"a", "", 16, "a"},
        {"a/", "b", 16, "a/b"},     {"a", "/b", 16, "a/b"},
        {"a\\", "\\b", 16, "a\\b"}, {"a/", "//b", 16, "a//b"},
        {"ab", "cdef", 6, "ab/cd"},                         // appended within size
        {"ab", "cdef", 4, "ab/"},   {"abc", "d", 4, "abc"}, // no room: nothing appended
        {"abcdef", "g", 4, "abc"},                          // already too long: cut
        {"abcdef", "g", 1, ""},
    };
    for (const auto &c : cases) {
        Guarded buffer(c.destination);
        QaPathJoin(buffer.data(), c.part, c.size);
        EXPECT_STREQ(buffer.data(), c.expected) << c.destination << " + " << c.part;
        EXPECT_TRUE(buffer.untouchedFrom(c.size, std::strlen(c.destination)));
    }
    // With size 0, QaPathJoin must leave the destination as it was.
    Guarded untouched("abc");
    QaPathJoin(untouched.data(), "d", 0);
    EXPECT_STREQ(untouched.data(), "abc");
}

TEST(QaHash, Djb2KeepsOrFoldsTheLetterCase) {
    const struct {
        const char *text;
        uint32_t asIs, folded;
    } cases[] = {
        {"", 5381, 5381},
        {"A", 177638, 177670},
        {"\xff", 177828, 177828}, // bytes above 127 count unsigned and are never folded
        {"tovthread", 0xbc93a8b6, 0xbc93a8b6},
        {"TovThReAd", 0xe24ee436, 0xbc93a8b6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tov::qa::djb2(c.text), c.asIs);
        EXPECT_EQ(tov::qa::djb2Lower(c.text), c.folded);
    }
    // The counted form goes on from a hash over exactly n bytes.
    EXPECT_EQ(tov::qa::djb2Lower(tov::qa::djb2Lower(tov::qa::kDjb2Start, "GrOuPx", 5), "Key", 3),
              tov::qa::djb2Lower("groupkey"));
}

} // namespace
