// The settings store: hashing, interning, growth, getters and setters, the integer rule and the
// display scale factor.
#include <climits>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "config_fixture.h"

namespace {

using tov::testing::ConfigTest;

// settingHash lowers case and hashes the group followed by the key as one text, so moving the
// split ("X"+"AB" and "XA"+"B", or ""+"a" and "A"+"") gives the same hash.
TEST(ConfigHash, FoldsCaseAndHashesGroupAndKeyAsOneText) {
    struct Case {
        const char *group, *key;
        uint32_t hash;
    };
    // djb2 of "" is 5381; of "a" 5381 * 33 + 97.
    const Case cases[] = {
        {"", "", 5381u},
        {"", "a", 177670u},
        {"A", "", 177670u},
        {"TOV", "MemSize", tov::config::settingHash("tov", "memsize")},
        {"X", "AB", tov::config::settingHash("XA", "B")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.group) + "/" + c.key);
        EXPECT_EQ(tov::config::settingHash(c.group, c.key), c.hash);
    }
    // 32-bit wrap: a long name must hash the same as with 32-bit unsigned arithmetic.
    uint32_t expected = 5381;
    for (int i = 0; i < 40; ++i)
        expected = expected * 33u + 'z';
    // The input is upper-case Z yet must match a hash built from z, which shows the folding goes
    // to lower case before the wrapping multiply.
    EXPECT_EQ(tov::config::settingHash("", std::string(40, 'Z').c_str()), expected);
}

// Equal texts share one pool copy, and a setting changes only when the replace flag says so.
TEST_F(ConfigTest, ValuesAreInternedAndReplacedOnlyWhenAsked) {
    tovConfigStore &s = *g_tovConfigGlobals.store;
    // The screen-size settings exist from the first read; start from a clean pool here.
    ASSERT_EQ(s.pool.count, 0u);
    ASSERT_EQ(tovConfigSetString("G", "A", "same", 1), 0);
    ASSERT_EQ(tovConfigSetString("G", "B", "same", 1), 0);
    ASSERT_EQ(tovConfigSetString("H", "A", "other", 1), 0);
    // 5 + 6 = 11 bytes: each text counts with its terminator, and "same" counts once although two
    // settings hold it.
    EXPECT_EQ(s.pool.count, sizeof "same" + sizeof "other");
    // Both settings point at the same pooled text, not at equal copies.
    EXPECT_EQ(s.settings.items[0].value, s.settings.items[1].value);

    struct Step {
        const char *value;
        int32_t replace;
        const char *stored;
    };
    // Only replace 1 changes the value here; 0 and 2 both leave "same" in place, and a text that
    // is never stored never enters the pool.
    const Step steps[] = {
        {"new", 0, "same"},
        {"new", 2, "same"},
        {"other", 1, "other"},
        {"same", 1, "same"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.value) + " replace " + std::to_string(step.replace));
        ASSERT_EQ(tovConfigSetString("G", "A", step.value, step.replace), 0);
        EXPECT_EQ(value("G", "A"), step.stored);
    }
    // Only texts that were stored somewhere are in the pool, each once.
    EXPECT_EQ(s.pool.count, sizeof "same" + sizeof "other");
    // A text that is the tail of a stored one is a text of its own.
    ASSERT_EQ(tovConfigSetString("G", "C", "ame", 1), 0);
    // "ame" gets its own pooled copy rather than pointing into "same", and G/B is left as it was.
    EXPECT_EQ(value("G", "C"), "ame");
    EXPECT_EQ(value("G", "B"), "same");
}

// Capacity stays put until the count passes it (3 settings fit in 3; the fourth grows the array to
// 6), and it is checked only at the listed counts. The growth steps are 3 up to 24, then 24 to 28,
// and 70 at 64 settings.
TEST_F(ConfigTest, ArraysGrowByTwoWhileSmallThenByAnEighth) {
    const tovConfigStore &s = *g_tovConfigGlobals.store;
    struct Step {
        uint32_t count, capacity;
    };
    const Step steps[] = {{1, 3},   {3, 3},   {4, 6},   {13, 15}, {15, 15},
                          {16, 18}, {19, 21}, {22, 24}, {25, 28}, {64, 70}};
    uint32_t added = 0;
    for (const Step &step : steps) {
        while (added < step.count) {
            std::string key = "K";
            key += std::to_string(added++);
            ASSERT_EQ(tovConfigSetString("G", key.c_str(), "v", 1), 0);
        }
        EXPECT_EQ(s.settings.capacity, step.capacity) << step.count << " settings";
    }
}

// A store of thousands of settings, as a long configuration makes: each setting keeps its first
// place however often it is replaced, every lookup finds the latest value, and every text is in
// the pool once, however many settings share it.
TEST_F(ConfigTest, LargeStoreKeepsOrderLatestValuesAndOneCopyOfEachText) {
    // Round 0 adds 5000 settings; round 1 replaces the odd ones with a text ending in an
    // apostrophe; round 2 passes replace 0, so it changes nothing and latest is not updated.
    const tovConfigStore &s = *g_tovConfigGlobals.store;
    constexpr int kSettings = 5000;
    std::vector<uint32_t> order;
    std::vector<std::string> latest(kSettings);
    std::set<std::string> texts;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kSettings; ++i) {
            // Shared texts, texts of one setting, and keys whose hashes differ in few bits.
            std::string text = i % 3 ? "shared" : "own";
            // Two settings in three share one of seven "sharedN" texts; the rest get an "ownN"
            // text of their own.
            text += std::to_string(i % 3 ? i % 7 : i);
            if (round == 1 && i % 2)
                text += "'";
            std::string key = "Key";
            key += std::to_string(i);
            ASSERT_EQ(tovConfigSetString("Group", key.c_str(), text.c_str(), round == 2 ? 0 : 1),
                      0);
            if (round == 0)
                order.push_back(tov::config::settingHash("Group", key.c_str()));
            if (round != 2) {
                latest[static_cast<size_t>(i)] = text;
                texts.insert(text);
            }
        }
    }
    // 15000 sets still leave exactly 5000 settings, so a replacement never adds an entry.
    ASSERT_EQ(s.settings.count, static_cast<uint32_t>(kSettings));
    for (int i = 0; i < kSettings; ++i) {
        // Entries stay in the order of their first insertion, whatever happened to them
        // afterwards.
        EXPECT_EQ(s.settings.items[i].hash, order[static_cast<size_t>(i)]);
        std::string key = "key";
        key += std::to_string(i);
        // The key is looked up in a different case ("GROUP", "key") to show that lookups fold case
        // too.
        EXPECT_EQ(value("GROUP", key.c_str()), latest[static_cast<size_t>(i)]);
    }
    size_t poolBytes = 0;
    for (const std::string &text : texts)
        poolBytes += text.size() + 1;
    // The pool size counts the texts from both round 0 and round 1, so a text that is replaced
    // keeps its bytes in the pool.
    EXPECT_EQ(s.pool.count, poolBytes);
    // Keys run from Key0 to Key4999, so Key5000 was never stored.
    EXPECT_EQ(value("Group", "Key5000"), std::nullopt);
}

// A text beginning with true/on (giving 1) or false/off (giving 0), in any case, counts as a word,
// but "tru" and "o" do not. Numbers skip leading whitespace, take 0x as hex and a leading 0 as
// octal, stop at the first foreign character ("09" gives 0, "42abc" gives 42) and wrap at 32 bits
// (3000000000 becomes -1294967296). A failure returns 1 and leaves the output untouched at -99.
TEST(ConfigIntegerRule, WordsAndNumberForms) {
    struct Case {
        const char *text;
        int32_t result;
        int32_t value;
    };
    const Case cases[] = {
        {"true", 0, 1},       {"ON", 0, 1},     {"online", 0, 1},
        {"True story", 0, 1}, {"false", 0, 0},  {"off", 0, 0},
        {"offline", 0, 0},    {"FALSE", 0, 0},  {"0x1F", 0, 31},
        {"0X1f", 0, 31},      {"017", 0, 15},   {"-5", 0, -5},
        {" 42abc", 0, 42},    {"\t\n 7", 0, 7}, {"+8", 0, 8},
        {"09", 0, 0},         {"0x", 0, 0},     {"3000000000", 0, -1294967296},
        {"abc", 1, -99},      {"", 1, -99},     {"-", 1, -99},
        {"-+5", 1, -99},      {"  ", 1, -99},   {"o", 1, -99},
        {"tru", 1, -99},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t value = -99;
        EXPECT_EQ(tovConfigGetIntFromString(c.text, &value), c.result);
        EXPECT_EQ(value, c.value);
    }
}

// Without tovConfigInit, every getter and setter answers 1 and records no error. tovConfigGet
// hands back its fallback of 1, which the lambda turns into 1.
TEST(ConfigStopped, GettersAnswerNotFoundWithoutAnError) {
    ASSERT_EQ(tovDeviceInitTLS(), 0);
    tovErrorEnable();
    char text[TOV_CONFIG_STRING_SIZE] = "untouched";
    int32_t number = 7;
    const char *groups[] = {"TOV", nullptr};
    const char *keys[] = {"A", nullptr};
    const std::function<int32_t()> calls[] = {
        [&] { return tovConfigGetString("TOV", "A", text); },
        [&] { return tovConfigGetStringHash(1, text); },
        [&] { return tovConfigGetInt("TOV", "A", &number); },
        [&] { return tovConfigGetInt("TOV", "A", nullptr); },
        [&] { return tovConfigGetIntHash(1, &number); },
        [&] { return tovConfigGetIntMany(groups, keys, &number); },
        [&] { return tovConfigGetString2("A", "B", "C", text); },
        [&] { return tovConfigSetString("TOV", "A", "1", 1); },
        [&] { return tovConfigGet("DisableSound", 1) == 1 ? 1 : 0; },
    };
    for (const auto &call : calls) {
        EXPECT_EQ(call(), 1);
        EXPECT_EQ(tovConfigGetError(), 0);
    }
    // The length 10 covers the whole text without a terminator.
    tov::config::MemorySource source("[TOV]\nA=1\n", 10);
    // Reading fails while the module is stopped, and the outputs are left as they were.
    EXPECT_EQ(tovConfigReadFile(&source, "IPHONE", "iPhone", 1, "x"), 1);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(number, 7);
    // This test is not a fixture test, so it starts and ends the thread-local record itself.
    tovDeviceTermTLS();
}

// Error 1 marks a bad argument (priority 2, or priority 1 for a null integer output), 4 a missing
// setting (priority 0), and 6 a text that is not an integer (priority 2). A failed call never
// writes to its output.
TEST_F(ConfigTest, GettersReportBadArgumentsMissingAndNonIntegerSettings) {
    ASSERT_EQ(tovConfigSetString("TOV", "Num", "42", 1), 0);
    ASSERT_EQ(tovConfigSetString("TOV", "Text", "abc", 1), 0);
    ASSERT_EQ(tovConfigSetString("TOV", "Long", std::string(300, 'L').c_str(), 1), 0);
    char text[TOV_CONFIG_STRING_SIZE];
    int32_t number = 0;
    const uint32_t numHash = tov::config::settingHash("TOV", "Num");
    const uint32_t missingHash = tov::config::settingHash("TOV", "Missing");
    struct Case {
        const char *name;
        std::function<int32_t()> call;
        int32_t result, error, priority;
    };
    const Case cases[] = {
        {"string: null group", [&] { return tovConfigGetString(nullptr, "Num", text); }, 1, 1, 2},
        {"string: null key", [&] { return tovConfigGetString("TOV", nullptr, text); }, 1, 1, 2},
        {"string: null out", [&] { return tovConfigGetString("TOV", "Num", nullptr); }, 1, 1, 2},
        {"string: missing", [&] { return tovConfigGetString("TOV", "Missing", text); }, 1, 4, 0},
        {"string by hash: null out", [&] { return tovConfigGetStringHash(numHash, nullptr); }, 1, 1,
         2},
        {"string by hash: missing", [&] { return tovConfigGetStringHash(missingHash, text); }, 1, 4,
         0},
        {"int: null out", [&] { return tovConfigGetInt("TOV", "Num", nullptr); }, 1, 1, 1},
        {"int: null group", [&] { return tovConfigGetInt(nullptr, "Num", &number); }, 1, 1, 2},
        {"int: missing", [&] { return tovConfigGetInt("TOV", "Missing", &number); }, 1, 4, 0},
        {"int: not an integer", [&] { return tovConfigGetInt("TOV", "Text", &number); }, 1, 6, 2},
        {"int by hash: null out", [&] { return tovConfigGetIntHash(numHash, nullptr); }, 1, 1, 1},
        {"int by hash: missing", [&] { return tovConfigGetIntHash(missingHash, &number); }, 1, 4,
         0},
        {"TOV int: not an integer", [&] { return tovConfigGetIntTOV("Text", &number); }, 1, 6, 2},
        {"TOV string: missing", [&] { return tovConfigGetStringTOV("Missing", text); }, 1, 4, 0},
        {"set: null value", [&] { return tovConfigSetString("TOV", "X", nullptr, 1); }, 1, 1, 2},
        {"read: no file", [&] { return tovConfigReadFile(nullptr, "IPHONE", "iPhone", 1, "x"); }, 1,
         1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::strcpy(text, "untouched");
        number = -7;
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(errorPriority(), c.priority);
        EXPECT_EQ(tovConfigGetError(), c.error);
        EXPECT_STREQ(text, "untouched");
        EXPECT_EQ(number, -7);
    }

    EXPECT_EQ(tovConfigGetIntHash(numHash, &number), 0);
    EXPECT_EQ(number, 42);
    EXPECT_EQ(tovConfigGetStringHash(numHash, text), 0);
    EXPECT_STREQ(text, "42");
    EXPECT_EQ(tovConfigGetStringTOV("Long", text), 0);
    // The 300-character value comes back as its first 255 characters.
    EXPECT_EQ(std::string(text), std::string(255, 'L'));
    // After these successful calls the recorded error reads 0 again, although the loop's last case
    // had set 1.
    EXPECT_EQ(tovConfigGetError(), 0);
}

// tovConfigGet returns the setting's integer, or the fallback when the setting is missing (error
// 4) or is not an integer (error 6). tovConfigGetBool returns the same number cut to a byte: 256
// gives 0, a fallback of 257 gives 1, 42 stays 42.
TEST_F(ConfigTest, DefaultsAndBooleansOfGroupTOV) {
    ASSERT_EQ(tovConfigSetString("TOV", "Num", "42", 1), 0);
    ASSERT_EQ(tovConfigSetString("TOV", "Big", "256", 1), 0);
    ASSERT_EQ(tovConfigSetString("TOV", "On", "on", 1), 0);
    ASSERT_EQ(tovConfigSetString("TOV", "Offline", "offline", 1), 0);
    ASSERT_EQ(tovConfigSetString("TOV", "Text", "abc", 1), 0);
    ASSERT_EQ(tovConfigSetString("OTHER", "Num", "5", 1), 0);
    struct Case {
        const char *key;
        int32_t fallback, get;
        uint8_t getBool;
        int32_t error;
    };
    const Case cases[] = {
        {"Num", 7, 42, 42, 0},   {"Big", 1, 256, 0, 0},   {"On", 0, 1, 1, 0},
        {"Offline", 1, 0, 0, 0}, {"Missing", 7, 7, 7, 4}, {"Missing", 257, 257, 1, 4},
        {"Text", 9, 9, 9, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(tovConfigGet(c.key, c.fallback), c.get);
        EXPECT_EQ(tovConfigGetError(), c.error);
        EXPECT_EQ(tovConfigGetBool(c.key, c.fallback), c.getBool);
        EXPECT_EQ(tovConfigGetError(), c.error);
    }
}

// A size the loader takes for itself: a text that gives no size is named in one line with the
// size used instead, its text escaped onto that line: a number outside 0 to 2147483647 (the
// fallback for a negative one, the largest for a larger one), a number with more text after it
// (read as far as the number goes), a text with no number (the fallback). The game's getter
// still reads the configuration's integer.
TEST_F(ConfigTest, SizesThatAreNoSizesAreNamedWithTheSizeUsedInstead) {
    struct Case {
        const char *key, *text;
        bool found;
        int64_t asked;
        int32_t size;
        const char *line; // said on standard error, or null
    };
    const Case cases[] = {
        {"Plain", "5000", true, 5000, 5000, nullptr},
        {"Hex", "0x7FFFFFFF", true, 2147483647, 2147483647, nullptr},
        {"Zero", "0", true, 0, 0, nullptr},
        {"Word", "on", true, 1, 1, nullptr},
        {"Missing", nullptr, false, 77, 77, nullptr},
        {"Blanks", " 64 ", true, 64, 64, nullptr},
        {"HexPage", "0x1000", true, 4096, 4096, nullptr},
        {"Text", "abc", false, 77, 77, "Text=abc is not a size (0 to 2147483647): 77 is used\n"},
        {"Empty", "", false, 77, 77, "Empty= is not a size (0 to 2147483647): 77 is used\n"},
        {"Exponent", "1e3", true, 1, 1,
         "Exponent=1e3 is not a size (0 to 2147483647): 1 is used\n"},
        {"Unit", "4096k", true, 4096, 4096,
         "Unit=4096k is not a size (0 to 2147483647): 4096 is used\n"},
        {"LongWord", "online", true, 1, 1,
         "LongWord=online is not a size (0 to 2147483647): 1 is used\n"},
        {"Negative", "-1", true, -1, 77,
         "Negative=-1 is not a size (0 to 2147483647): 77 is used\n"},
        {"Wide", "99999999999", true, 99999999999, 2147483647,
         "Wide=99999999999 is not a size (0 to 2147483647): 2147483647 is used\n"},
        {"WideHex", "0x100000000", true, 4294967296, 2147483647,
         "WideHex=0x100000000 is not a size (0 to 2147483647): 2147483647 is used\n"},
        {"Huge", "-99999999999999999999999", true, INT64_MIN, 77,
         "Huge=-99999999999999999999999 is not a size (0 to 2147483647): 77 is used\n"},
        {"Lowest", "-9223372036854775808", true, INT64_MIN, 77,
         "Lowest=-9223372036854775808 is not a size (0 to 2147483647): 77 is used\n"},
        {"HexBeyond", "0x1FFFFFFFFFFFFFFFF", true, INT64_MAX, 2147483647,
         "HexBeyond=0x1FFFFFFFFFFFFFFFF is not a size (0 to 2147483647): 2147483647 is used\n"},
        {"Lines", "-5\nMore", true, -5, 77,
         "Lines=-5\\nMore is not a size (0 to 2147483647): 77 is used\n"},
    };
    // Every text is stored before any lookup, so the rows that lack a text really are missing.
    for (const Case &c : cases) {
        if (c.text) {
            ASSERT_EQ(tovConfigSetString("TOV", c.key, c.text, 1), 0);
        }
    }
    // sizeSetting writes its complaint to standard error, so the capture catches the exact line or
    // shows that there was none.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        ::testing::internal::CaptureStderr();
        // 77 is the fallback. asked keeps the number as read: INT64_MIN and INT64_MAX mark values
        // too large in size to hold, while size is clamped to 0..2147483647 or falls back.
        const tov::config::SizeSetting setting = tov::config::sizeSetting(c.key, 77);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(setting.found, c.found);
        EXPECT_EQ(setting.asked, c.asked);
        EXPECT_EQ(setting.size, c.size);
        EXPECT_EQ(said, c.line ? c.line : "");
        EXPECT_EQ(tovConfigGetError(), 0) << "no error recorded";
    }
    // The first key, in the first group, that holds a number gives it; a text before it that
    // holds none is named with that size.
    ASSERT_EQ(tovConfigSetString("TOV", "Later", "text", 1), 0);
    ASSERT_EQ(tovConfigSetString("CORE", "Later", "12", 1), 0);
    ASSERT_EQ(tovConfigSetString("CORE", "Second", "13", 1), 0);
    const char *const groups[] = {"TOV", "CORE", nullptr};
    const char *const keys[] = {"First", "Later", "Second", nullptr};
    ::testing::internal::CaptureStderr();
    // TOV's Later holds text without a number, so the search goes on to CORE's Later for 12, and
    // the text is named with that 12.
    const tov::config::SizeSetting later = tov::config::sizeSetting(groups, keys, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Later=text is not a size (0 to 2147483647): 12 is used\n");
    EXPECT_EQ(later.size, 12);
    EXPECT_STREQ(later.key, "Later");
    const char *const none[] = {"First", "Unset", nullptr};
    // When no key holds a number, key names the last key in the list.
    EXPECT_STREQ(tov::config::sizeSetting(groups, none, 0).key, "Unset");
    // What the game reads is the configuration's 32-bit integer, as it was.
    int32_t value = 0;
    EXPECT_EQ(tovConfigGetInt("TOV", "Wide", &value), 0);
    // 99999999999 - 23 * 4294967296 = 1215752191: the plain getter wraps where sizeSetting clamps.
    EXPECT_EQ(value, 1215752191);
}

// Groups and keys are walked in step, and the shorter list repeats its last entry. A skipped text
// or a missing key leaves its error (6 or 4) recorded even when a later pair succeeds, and an
// empty list records nothing.
TEST_F(ConfigTest, ManyGroupsAndKeysWalkInStep) {
    ASSERT_EQ(tovConfigSetString("A", "K", "text", 1), 0);
    ASSERT_EQ(tovConfigSetString("B", "K", "5", 1), 0);
    ASSERT_EQ(tovConfigSetString("C", "L", "6", 1), 0);
    ASSERT_EQ(tovConfigSetString("C", "M", "7", 1), 0);
    struct Case {
        const char *name;
        std::vector<const char *> groups, keys;
        int32_t result, value, error;
    };
    const Case cases[] = {
        {"first integer wins, a text is skipped", {"A", "B"}, {"K"}, 0, 5, 6},
        {"shorter group list repeats its last", {"C"}, {"K", "L", "M"}, 0, 6, 4},
        {"both lists in step", {"A", "C", "C"}, {"X", "M", "L"}, 0, 7, 4},
        {"nothing matches", {"A", "Z"}, {"Y", "Z", "W"}, 1, -1, 4},
        {"a text at the end", {"Z", "A"}, {"K"}, 1, -1, 6},
        {"empty list", {}, {"K"}, 1, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char *> groups = c.groups, keys = c.keys;
        groups.push_back(nullptr);
        keys.push_back(nullptr);
        int32_t value = -1;
        EXPECT_EQ(tovConfigGetIntMany(groups.data(), keys.data(), &value), c.result);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(tovConfigGetError(), c.error);
    }
    const char *groups[] = {"B", nullptr};
    const char *keys[] = {"K", nullptr};
    // A null output fails with error 1 at priority 1, however the lists would have matched.
    EXPECT_EQ(tovConfigGetIntMany(groups, keys, nullptr), 1);
    EXPECT_EQ(tovConfigGetError(), 1);
    EXPECT_EQ(errorPriority(), 1);

    int32_t value = 0;
    // A/K holds text, so the integer comes from B/K.
    EXPECT_EQ(tovConfigGetInt2("A", "B", "K", &value), 0);
    EXPECT_EQ(value, 5);
    char text[TOV_CONFIG_STRING_SIZE];
    // The string form takes the first existing setting, text or not, so A/K answers.
    EXPECT_EQ(tovConfigGetString2("A", "B", "K", text), 0);
    EXPECT_STREQ(text, "text");
    EXPECT_EQ(tovConfigGetString2("Z", "B", "K", text), 0);
    EXPECT_STREQ(text, "5");
    // Neither Y/K nor Z/K exists.
    EXPECT_EQ(tovConfigGetString2("Y", "Z", "K", text), 1);
}

TEST_F(ConfigTest, TerminateForgetsEverySetting) {
    ASSERT_EQ(tovConfigSetString("TOV", "A", "1", 1), 0);
    restart();
    EXPECT_EQ(value("TOV", "A"), std::nullopt);
}

// A percentage sets the scale directly. Native uses the native scale, or the screen scale when the
// native scale is unanswered. Auto gives 3 on a tall phone, or on a 736-point screen with no
// idiom, when the native scale is above 2, and otherwise the screen scale. Zero or text falls back
// to the screen scale. Pixel sizes are truncated: 375 * 0.5 = 187.5 gives 187, and 667 * 2.6 =
// 1734.2 gives 1734.
TEST_F(ConfigTest, ScaleFactorSettingGivesScaleAndScreenSize) {
    using tov::host::Idiom;
    struct Case {
        const char *name;
        const char *factor; // null: no setting
        tov::host::ScreenInfo screen;
        double scale;
        int32_t width, height;
    };
    // A screen scale of 2 with a native scale of 2.6, on a 375 x 667 point phone.
    const tov::host::ScreenInfo phone{2.0, true, 2.6, Idiom::Phone, 375, 667};
    const Case cases[] = {
        {"no setting reads 100", nullptr, phone, 1.0, 375, 667},
        {"percentage", "200", phone, 2.0, 750, 1334},
        {"half", "50", phone, 0.5, 187, 333},
        {"native", "Native", phone, 2.6, 975, 1734},
        {"native unanswered", "native", {3.0, false, 0, Idiom::Phone, 375, 667}, 3.0, 1125, 2001},
        {"auto on a tall phone", "AUTO", phone, 3.0, 1125, 2001},
        {"auto on a 736 screen without idioms",
         "auto",
         {2.0, true, 2.61, Idiom::None, 414, 736},
         3.0,
         1242,
         2208},
        {"auto with a low native scale",
         "auto",
         {2.0, true, 2.0, Idiom::Phone, 375, 667},
         2.0,
         750,
         1334},
        {"auto on a pad", "auto", {2.0, true, 2.6, Idiom::Pad, 375, 667}, 2.0, 750, 1334},
        {"auto on a short phone", "auto", {2.0, true, 2.6, Idiom::Phone, 320, 568}, 2.0, 640, 1136},
        {"zero", "0", phone, 2.0, 750, 1334},
        {"text", "big", phone, 2.0, 750, 1334},
        {"huge saturates", "2000000000", phone, 2e7, INT32_MAX, INT32_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        screen.info = c.screen;
        if (c.factor) {
            ASSERT_EQ(tovConfigSetString("TOV", "IOSDispScaleFactor", c.factor, 1), 0);
        }
        int32_t width = 0, height = 0;
        int32_t area = tovConfigGetScreenSize_platform(&width, &height);
        EXPECT_DOUBLE_EQ(g_tovDeviceGlobals.displayScale.load(), c.scale);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        // The area is an unsigned product that wraps: in the saturated case (2^31 - 1)^2 leaves 1.
        EXPECT_EQ(area, static_cast<int32_t>(static_cast<uint32_t>(c.width) *
                                             static_cast<uint32_t>(c.height)));
        if (c.factor) { // storing the factor refreshed the screen-size settings
            EXPECT_EQ(value("TOV", "DispArea"), std::to_string(area));
        }
    }
}

// tovConfigSetupScreenSize reads the screen again. SCREENSIZE and DispAreaQ hold the quantised
// area, while SCREENSIZE_NQ and DispArea hold the plain one.
TEST_F(ConfigTest, ScreenSizeSettingsAreQuantised) {
    screen.info.widthPoints = 1025;
    screen.info.heightPoints = 100;
    tovConfigSetupScreenSize();
    EXPECT_EQ(value("TOV", "SCREENSIZE"), std::to_string(1152 * 128));
    EXPECT_EQ(value("TOV", "DispAreaQ"), std::to_string(1152 * 128));
    EXPECT_EQ(value("TOV", "SCREENSIZE_NQ"), std::to_string(1025 * 100));
    EXPECT_EQ(value("TOV", "DispArea"), std::to_string(1025 * 100));
    screen.info.widthPoints = 5000;
    screen.info.heightPoints = 4096;
    tovConfigSetupScreenSize();
    // At 5000 x 4096 the quantised area equals the plain one.
    EXPECT_EQ(value("TOV", "DispAreaQ"), std::to_string(5000 * 4096));
}

// Any factor above 100 sets the high-resolution flag, and later factors of 100 or less leave it
// set.
TEST_F(ConfigTest, HighResolutionOnceSetStaysSet) {
    const struct {
        const char *factor;
        bool highResolution;
    } steps[] = {{"100", false}, {"101", true}, {"100", true}, {"50", true}};
    for (const auto &step : steps) {
        ASSERT_EQ(tovConfigSetString("TOV", "IOSDispScaleFactor", step.factor, 1), 0);
        EXPECT_EQ(g_tovDeviceGlobals.highResolution.load() != 0, step.highResolution)
            << step.factor;
    }
}

} // namespace
