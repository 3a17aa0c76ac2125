// The icf reader: line forms, setting values, expressions and condition lines.
#include <vector>

#include "config_fixture.h"

namespace {

using tov::testing::ConfigTest;
using tov::testing::kTestIdHash;

// One setting to check after a read; checkAll compares the stored text under the group/key hash,
// so a nullopt entry passes only when nothing at all is stored there.
struct Expect {
    std::string group, key;
    std::optional<std::string> value; // nullopt: not stored
};

// A named source text and the settings expected after reading it alone into an emptied store.
struct LineCase {
    const char *name;
    std::string text;
    std::vector<Expect> expect;
};

// Builds the long groups, names and values that probe the 127/128-character limits.
std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

// Looks texts up with findText rather than a getter, so an absent setting records no error, and
// tags a failure with its group/key.
void checkAll(const std::vector<Expect> &expect) {
    for (const Expect &e : expect) {
        const char *text =
            tov::config::findText(tov::config::settingHash(e.group.c_str(), e.key.c_str()));
        EXPECT_EQ(text ? std::optional<std::string>(text) : std::nullopt, e.value)
            << e.group << "/" << e.key;
    }
}

// Groups, names and values keep up to 127 characters; at 128 the line is dropped, and a
// 128-character group also clears the current group. Comments need a blank or nothing before them
// only outside quotes, escapes are decoded, and carriage returns vanish. A line is read in pieces
// of at most 1023 characters: "K=" plus 1021 x's fills one piece, so "L=7" is read as a line of
// its own. "[X] AB" and "[XA] B" hash as the one text XAB, so the second replaces the first.
TEST_F(ConfigTest, LineForms) {
    const LineCase cases[] = {
        {"setting before the first group is dropped", "A=1\n[G]\n", {{"", "A", std::nullopt}}},
        {"empty group clears the group", "[G]\n[]\nK=1\n", {{"G", "K", std::nullopt}}},
        {"128-character group clears the group",
         "[G]\n[" + repeat('g', 128) + "]\nK=1\n",
         {{"G", "K", std::nullopt}, {repeat('g', 128), "K", std::nullopt}}},
        {"127-character group",
         "[" + repeat('g', 127) + "]\nK=1\n",
         {{repeat('g', 127), "K", "1"}}},
        {"group without closing bracket", "[G\nK=1\n", {{"G", "K", "1"}}},
        {"text after the group is ignored", "[G] ; x\nK=1\n", {{"G", "K", "1"}}},
        {"comment after a plain value", "[G]\nKey=Value # note\n", {{"G", "Key", "Value"}}},
        {"slash comment", "[G]\nKey = Value // note\n", {{"G", "Key", "Value"}}},
        {"quoted value keeps comments",
         "[G]\nKey=\"Value # note\" tail\n",
         {{"G", "Key", "Value # note"}}},
        {"empty quotes are a plain value", "[G]\nKey=\"\"\n", {{"G", "Key", "\"\""}}},
        {"unterminated quote is a plain value", "[G]\nKey=\"abc\n", {{"G", "Key", "\"abc"}}},
        {"blanks around name and value",
         "[G]\n \t Key\t=  two words  \n",
         {{"G", "Key", "two words"}}},
        {"empty value", "[G]\nKey=   # nothing\n", {{"G", "Key", ""}}},
        {"name and value cut by comments",
         "[G]\nK#x=1\nL//=1\n",
         {{"G", "K#x", std::nullopt}, {"G", "K", std::nullopt}, {"G", "L", std::nullopt}}},
        {"line without equals",
         "[G]\nKey Value\nKey2 x = 1\n",
         {{"G", "Key", std::nullopt}, {"G", "Key2", std::nullopt}}},
        {"comment lines", "[G]\n# K=1\n  // K=2\n\t#K=3\n", {{"G", "K", std::nullopt}}},
        {"later setting replaces earlier", "[G]\nK=1\n[H]\n[G]\nK=2\n", {{"G", "K", "2"}}},
        {"names are case-insensitive", "[tov]\nmemsize=5\n", {{"TOV", "MemSize", "5"}}},
        {"group and name hash as one text", "[X]\nAB=1\n[XA]\nB=2\n", {{"X", "AB", "2"}}},
        {"escapes", "[G]\nK=a\\nb\\tc\\\\n\\x\n", {{"G", "K", "a\nb\tc\\\n\\x"}}},
        {"carriage returns are dropped",
         "[G]\r\nK=a\rb\r\nL=w\r",
         {{"G", "K", "ab"}, {"G", "L", "w"}}},
        {"127-character plain value",
         "[G]\nK=" + repeat('v', 127) + "\n",
         {{"G", "K", repeat('v', 127)}}},
        {"128-character plain value", "[G]\nK=1\nK=" + repeat('v', 128) + "\n", {{"G", "K", "1"}}},
        {"trailing blanks count toward the limit",
         "[G]\nK=" + repeat('v', 126) + "  \n",
         {{"G", "K", std::nullopt}}},
        {"127-character quoted value",
         "[G]\nK=\"" + repeat('q', 127) + "\"\n",
         {{"G", "K", repeat('q', 127)}}},
        {"128-character quoted value",
         "[G]\nK=\"" + repeat('q', 128) + "\"\n",
         {{"G", "K", std::nullopt}}},
        {"127-character name", "[G]\n" + repeat('n', 127) + "=1\n", {{"G", repeat('n', 127), "1"}}},
        {"128-character name",
         "[G]\n" + repeat('n', 128) + "=1\n",
         {{"G", repeat('n', 128), std::nullopt}}},
        {"a long line goes on as the next line",
         "[G]\nK=" + repeat('x', 1021) + "L=7\nM=8",
         {{"G", "K", std::nullopt}, {"G", "L", "7"}, {"G", "M", "8"}}},
        {"a 1023-character line",
         "[G]\nK=" + repeat('x', 1000) + repeat(' ', 21) + "\nL=7\n",
         {{"G", "L", "7"}}},
        {"a NUL ends the line's text",
         std::string("[G]\nK=ab\0cd\nL=1\n", 16),
         {{"G", "K", "ab"}, {"G", "L", "1"}}},
        {"the last line needs no line feed", "[G]\nK=end", {{"G", "K", "end"}}},
    };
    // Every case runs in a fresh store, so no case can see another's settings.
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        // read gives 0 even for a text whose lines were all dropped, so each outcome shows only in
        // the stored values.
        ASSERT_EQ(read(c.text), 0);
        checkAll(c.expect);
    }
}

// An expression is a reference "[group] name" with a number before or after it, joined by + or *;
// * binds first (7 + 10*2 = 27) and arithmetic wraps at 32 bits (0x7FFFFFFF + 1 = -2147483648,
// 0x7FFFFFFF * 2 = -2). A leading 0 is octal: 16*2 + 010 = 32 + 8 = 40. Text that does not parse
// as a whole expression, such as "-" or trailing junk, is stored as it stands.
TEST_F(ConfigTest, ExpressionValues) {
    // The referenced settings; the tested line lands in group G.
    const std::string base = "[TOV]\nBase=10\nHex=0x10\nText=abc\nBig=0x7FFFFFFF\n[G]\n";
    // value nullopt means the line stored nothing; error is what tovConfigGetError reports after
    // the read.
    struct Case {
        const char *line;
        std::optional<std::string> value;
        int32_t error;
    };
    const Case cases[] = {
        {"K = [TOV] Base + 5", "15", 0},
        {"K = [TOV] Base * 3", "30", 0},
        {"K = [TOV] Base * 3 + 2", "32", 0},
        {"K = 7 + [TOV] Base", "17", 0},
        {"K = 7 + [TOV] Base * 2", "27", 0},
        {"K=[TOV]Base+5", "15", 0},
        {"K=7+[tov]base*2", "27", 0},
        {"K = [TOV] Hex * 0x2 + 010", "40", 0},
        {"K = [TOV] Base + -20", "-10", 0},
        {"K = [TOV] Base + 5  # note", "15", 0},
        {"K = [TOV] Big + 1", "-2147483648", 0},
        {"K = [TOV] Big * 2", "-2", 0},
        {"K = [TOV] Base + 5 junk", "[TOV] Base + 5 junk", 0},
        {"K = [TOV] Base - 5", "[TOV] Base - 5", 0},
        {"K = [TOV] Base +", "[TOV] Base +", 0},
        {"K = [TOV Base + 5", "[TOV Base + 5", 0},
        {"K = [TOV] Missing + 1", std::nullopt, 0},
        {"K = [TOV] Text + 1", std::nullopt, TOV_CONFIG_ERROR_NOT_AN_INTEGER},
        {"K = 1 + [TOV] Text * 2", std::nullopt, TOV_CONFIG_ERROR_NOT_AN_INTEGER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        restart();
        ASSERT_EQ(read(base + c.line + "\n"), 0);
        EXPECT_EQ(value("G", "K"), c.value);
        // A missing reference skips the line silently; only a reference to a non-integer text
        // records an error.
        EXPECT_EQ(tovConfigGetError(), c.error);
    }
    // A skipped expression keeps the earlier value.
    restart();
    ASSERT_EQ(read("[G]\nK=1\nK=[TOV] Missing + 1\n"), 0);
    EXPECT_EQ(value("G", "K"), "1");
}

// The screen-size settings are in the store before the first line, and storing IOSDispScaleFactor
// refreshes them in the middle of a read, so the lines after it see the new area.
TEST_F(ConfigTest, ScreenSizeSettingsFeedExpressions) {
    // 375 x 667 points at scale 1: quantised 416 x 768.
    ASSERT_EQ(read("[TOV]\nMemSize = [TOV] DispAreaQ + 94371840\n"
                   "Before = [TOV] DispArea + 0\n"
                   "IOSDispScaleFactor = 200\n"
                   "After = [TOV] DispArea + 0\n"),
              0);
    // 416 * 768 + 94371840 = 319488 + 94371840 = 94691328.
    EXPECT_EQ(value("TOV", "MemSize"), std::to_string(416 * 768 + 94371840));
    // Before is read at scale 1: 375 * 667 = 250125.
    EXPECT_EQ(value("TOV", "Before"), std::to_string(375 * 667));
    // At 200 percent the screen is 750 x 1334, so After holds 1000500.
    EXPECT_EQ(value("TOV", "After"), std::to_string(750 * 1334));
}

// stores says whether K, which follows the condition, ends up stored; idHash is passed to read as
// the device's ID hash.
struct ConditionCase {
    const char *condition;
    bool stores;
    uint32_t idHash = kTestIdHash;
};

// Text compares ignore case and quotes give the exact text (hello matches Hello, "Hel" does not).
// Only ==, !=, <, <=, > and >= count as operators; a missing setting, or a text set against a
// number, fails even with !=. A blank after the value fails the line, while blanks around = do
// not. OS versions are major.minor compared against 7.1; a bare 7 fails.
TEST_F(ConfigTest, ConditionLines) {
    // The test device: OS IPHONE 7.1, class iPhone, model TestPhone9,9, a 375 x 667 screen.
    const ConditionCase cases[] = {
        {"{}", true},
        {"{   }", true},
        {"{[TOV] Num == 10}", true},
        {"{[TOV]Num==10}", true},
        {"{[TOV] Name == hello}", true},
        {"{[TOV] Name == \"Hello\"}", true},
        {"{[TOV] Name == \"Hel\"}", false},
        {"{[TOV] Name != hello}", false},
        {"{[TOV] Name != bye}", true},
        {"{[TOV] Num < 11}", true},
        {"{[TOV] Num < 10}", false},
        {"{[TOV] Num <= 10}", true},
        {"{[TOV] Num > 9}", true},
        {"{[TOV] Num > 10}", false},
        {"{[TOV] Num >= 0xA}", true},
        {"{[TOV] Num >= 11}", false},
        {"{[TOV] Num = 10}", false},
        {"{[TOV] Num =< 10}", false},
        {"{[TOV] Num !! 10}", false},
        {"{[TOV] Missing != 1}", false},
        {"{[TOV] Name > 1}", false},
        {"{[TOV] Num > x}", false},
        {"{[TOV] Num}", false},
        {"{[TOV] Num == \"10}", false},
        {"{CLASS=ANY}", true},
        {"{class = iphone}", true},
        {"{CLASS=iPad}", false},
        {"{OS=IPHONE}", true},
        {"{os=iphone}", true},
        {"{OS\t= IPHONE}", true},
        {"{OS = IPHONE }", false},
        {"{OS=ANDROID}", false},
        {"{OS=ANY}", true},
        {"{OS=IPHONE >= 7.0}", true},
        {"{OS=IPHONE >= 7.1}", true},
        {"{OS=IPHONE >= 7.2}", false},
        {"{OS=IPHONE > 6.9}", true},
        {"{OS=IPHONE < 8.0}", true},
        {"{OS=IPHONE == 7.1}", true},
        {"{OS=IPHONE > 7.1}", false},
        {"{OS=IPHONE <= 6.9}", false},
        {"{OS=ANDROID >= 1.0}", false},
        {"{OS=IPHONE >= 7}", false},
        {"{ID=ANY}", true},
        {"{ID=IPHONE 12345}", true},
        {"{ID=IPHONE 12000 - 13000}", true},
        {"{ID=IPHONE 12345-12345}", true},
        {"{ID=IPHONE 12346 - 13000}", false},
        {"{ID=ANDROID 12000 - 13000}", false},
        {"{ID=IPHONE \"testphone9,9\"}", true},
        {"{ID=IPHONE \"Other1,1\", 12345}", true},
        {"{ID=IPHONE \"Other1,1\" , 0x3039}", true},
        {"{ID=IPHONE 030071}", true},
        {"{ID=IPHONE 1, 2}", false},
        {"{ID=ANDROID 12345}", false},
        {"{ID=IPHONE}", false},
        {"{ID=IPHONE x, 12345}", false},
        {"{ID=IPHONE 1, x, 12345}", false},
        {"{ID=IPHONE 1 12345}", false},
        {"{ID=IPHONE 2999999999 - 3000000001}", true, 3000000000u},
        {"{ID=IPHONE 3000000001 - 4294967295}", false, 3000000000u},
        {"{ID=IPHONE -1294967296}", true, 3000000000u},
        {"{SCREENSIZE=VGA}", true},
        {"{dispareaq=vga}", true},
        {"{DispAreaQ=QVGA}", false},
        {"{SCREENSIZE=ANY}", true},
        {"{SCREENSIZE=VGA }", false},
        {"{FOO=1}", false},
        {"{junk", false},
        {"{=1}", false},
        {"{OS=}", false},
    };
    // ID lists are comma-separated single values or ranges, with quoted model names matched
    // ignoring case; the entries are read in turn, and an entry that does not parse fails the line
    // even if a later one would match. Numbers may be octal (030071 = 12345) or hex (0x3039 =
    // 12345). Ranges compare unsigned: -1294967296 wraps to 3000000000. The 375 x 667 screen has
    // an area of 250125, which is VGA.
    for (const ConditionCase &c : cases) {
        SCOPED_TRACE(c.condition);
        restart();
        // Num and Name give the comparisons something to test, and the [G] line between the
        // condition and K shows that a group line does not end the condition.
        ASSERT_EQ(read(std::string("[TOV]\nNum=10\nName=Hello\n") + c.condition + "\n[G]\nK=1\n",
                       "IPHONE", "iPhone", c.idHash),
                  0);
        // Only whether K exists is checked; its value is always 1.
        EXPECT_EQ(value("G", "K").has_value(), c.stores);
    }
}

// With a height of 1 point and scale 1, the area equals the width, so each row sits exactly on or
// just past a class bound. The upper bounds are inclusive: QCIF up to 38720, QVGA 76800, CIF
// 146432, VGA 307200, SVGA 786432, XGA 1310720, and nothing above.
TEST_F(ConfigTest, ScreenSizeClassBoundaries) {
    const char *classes[] = {"QCIF", "QVGA", "CIF", "VGA", "SVGA", "XGA"};
    struct Case {
        double area;
        const char *sizeClass; // null: above every class
    };
    const Case cases[] = {
        {38720, "QCIF"},  {38721, "QVGA"}, {76800, "QVGA"},  {76801, "CIF"},
        {146432, "CIF"},  {146433, "VGA"}, {307200, "VGA"},  {307201, "SVGA"},
        {786432, "SVGA"}, {786433, "XGA"}, {1310720, "XGA"}, {1310721, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.area);
        screen.info.widthPoints = c.area;
        screen.info.heightPoints = 1;
        // Every class is tried against every area, so the right one must match and all the others
        // must fail.
        for (const char *sizeClass : classes) {
            restart();
            ASSERT_EQ(read(std::string("{SCREENSIZE=") + sizeClass + "}\n[G]\nK=1\n"), 0);
            EXPECT_EQ(value("G", "K").has_value(),
                      c.sizeClass && std::string(c.sizeClass) == sizeClass)
                << sizeClass;
        }
    }
}

// A false condition survives the [H] line (B is dropped) and lasts until {} clears it (C is
// stored). The same happens in group I, where E falls under a new condition. The second read
// starts with no condition, so F is stored although the first source ended under {OS=ANDROID}.
TEST_F(ConfigTest, ConditionHoldsAcrossGroupsUntilTheNextConditionOrSource) {
    ASSERT_EQ(read("[G]\n{OS=ANDROID}\nA=1\n[H]\nB=1\n{}\nC=1\n{OS=ANDROID}\n[I]\n{}\nD=1\n"
                   "{OS=ANDROID}\nE=1\n"),
              0);
    ASSERT_EQ(read("[G]\nF=1\n"), 0);
    checkAll({{"G", "A", std::nullopt},
              {"H", "B", std::nullopt},
              {"H", "C", "1"},
              {"I", "D", "1"},
              {"I", "E", std::nullopt},
              {"G", "F", "1"}});
}

// B from the second source replaces the first; in the third, B sits before any group and C sits
// under a false condition, so neither replaces anything.
TEST_F(ConfigTest, SourcesReadLaterOverrideEarlierOnes) {
    ASSERT_EQ(read("[TOV]\nA=first\nB=first\n"), 0);
    ASSERT_EQ(read("[TOV]\nB=second\nC=second\n"), 0);
    ASSERT_EQ(read("B=ignored\n[TOV]\n{OS=ANDROID}\nC=ignored\n"), 0);
    checkAll({{"TOV", "A", "first"}, {"TOV", "B", "second"}, {"TOV", "C", "second"}});
}

// A fixed-seed linear congruential generator makes the same 20000 bytes on every run; each byte is
// bits 16 to 23 of the state.
TEST_F(ConfigTest, BinaryGarbageIsReadWithoutHarm) {
    std::string garbage;
    uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1103515245u + 12345u;
        garbage += static_cast<char>(x >> 16);
    }
    // The text appended after the garbage starts on a fresh line, and the read still returns 0.
    ASSERT_EQ(read(garbage + "\n[G]\nK=1\n"), 0);
    // Garbage may leave a condition clear; a condition-free source after it still reads.
    ASSERT_EQ(read("[G]\nK=2\n"), 0);
    // 2 proves that the second source replaced whatever the first left under G/K.
    EXPECT_EQ(value("G", "K"), "2");
}

} // namespace
