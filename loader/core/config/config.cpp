// Config module: the settings store, its getters and setters, the screen-size settings and the
// reader of icf configuration text.
#include "config/config.h"

#include "device/device_facts.h"
#include "error/error.h"
#include "host/environment/environment.h"
#include "memory/memory.h"
#include "qa/qa.h"

tovConfigGlobals g_tovConfigGlobals;

namespace {

constexpr int32_t kId = TOV_DEVICE_ID_CONFIG;
constexpr uint32_t kHashStart = tov::qa::kDjb2Start;
constexpr char kGroupTOV[] = "TOV";
constexpr char kScaleFactorKey[] = "IOSDispScaleFactor";

// Limits of the icf format.
constexpr size_t kLineMax = 1023;         // characters of one line
constexpr size_t kNameMax = 127;          // group and setting names, condition groups and keys
constexpr size_t kValueMax = 127;         // setting values, quoted or plain
constexpr size_t kCompareValueMax = 129;  // the value of a comparison condition
constexpr size_t kExpressionKeyMax = 129; // the key named by an expression
constexpr size_t kTestValueMax = 893;     // the value of a CLASS, OS, ID or screen-size test
constexpr size_t kOsNameMax = 31;         // the name in an OS test
constexpr size_t kIdOsNameMax = 127;      // the OS name in an ID test
constexpr size_t kModelMax = 127;         // a quoted model in an ID test

void fail(int32_t code, int32_t priority) {
    tovErrorSet_internal(kId, code, priority);
}

tovConfigStore *store() {
    return g_tovConfigGlobals.store;
}

// Blanks are the space and the characters 9 to 13.
bool isBlank(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

template <typename P> P skipBlanks(P p) {
    while (isBlank(*p))
        ++p;
    return p;
}

// Characters from p up to the end of the text or the first of stops.
size_t runUntil(const char *p, const char *stops) {
    size_t n = 0;
    while (p[n] && !QaStrchr(stops, p[n]))
        ++n;
    return n;
}

// A piece of the line: n characters from p, not terminated.
struct Piece {
    const char *p;
    size_t n;
};

// Copies a piece into a terminated buffer of size n + 1 at least.
void copyPiece(char *buffer, Piece piece) {
    QaMemcpy(buffer, piece.p, piece.n);
    buffer[piece.n] = '\0';
}

// ---- The indexes --------------------------------------------------------------------------

// The first slot of a key: the top bits of a multiplicative hash, which spreads keys whose low
// bits alike (djb2 of names that differ in their last letter) over the whole table.
uint32_t firstSlot(uint32_t key, uint32_t bits) {
    return (key * 0x9E3779B1u) >> (32 - bits);
}

uint32_t slotMask(const tovConfigIndex &index) {
    return (1u << index.bits) - 1;
}

void insertSlot(tovConfigIndex &index, uint32_t key, uint32_t ref) {
    uint32_t mask = slotMask(index);
    uint32_t at = firstSlot(key, index.bits);
    while (index.slots[at].ref != 0)
        at = (at + 1) & mask;
    index.slots[at] = {key, ref};
    ++index.count;
}

// Makes room for one more item, doubling and refilling the slots when they would be more than
// half full; false (index unchanged) when memory runs out.
bool reserveSlot(tovConfigIndex &index) {
    uint64_t slots = index.bits ? uint64_t{1} << index.bits : 0;
    if (2 * (static_cast<uint64_t>(index.count) + 1) <= slots)
        return true;
    uint32_t bits = index.bits ? index.bits + 1 : 4;
    if (bits > 31)
        return false;
    size_t bytes = (size_t{1} << bits) * sizeof(tovConfigIndexSlot);
    auto *fresh = static_cast<tovConfigIndexSlot *>(tovMallocOSZeroed(bytes, 1));
    if (!fresh)
        return false;
    tovConfigIndex grown{fresh, bits, 0};
    for (uint64_t i = 0; i < slots; ++i)
        if (index.slots[i].ref != 0)
            insertSlot(grown, index.slots[i].key, index.slots[i].ref);
    tovFreeOS(index.slots);
    index = grown;
    return true;
}

void freeIndex(tovConfigIndex &index) {
    tovFreeOS(index.slots);
    index = tovConfigIndex{};
}

// FNV-1a over a value text: its key in the value index.
uint32_t textHash(const char *text) {
    uint32_t hash = 2166136261u;
    for (; *text; ++text)
        hash = (hash ^ static_cast<unsigned char>(*text)) * 16777619u;
    return hash;
}

// The item of the first slot of key that matches, by its ref; 0 when none does.
template <typename Match>
uint32_t findRef(const tovConfigIndex &index, uint32_t key, Match matches) {
    if (index.count == 0)
        return 0;
    uint32_t mask = slotMask(index);
    for (uint32_t at = firstSlot(key, index.bits); index.slots[at].ref != 0; at = (at + 1) & mask) {
        if (index.slots[at].key == key && matches(index.slots[at].ref))
            return index.slots[at].ref;
    }
    return 0;
}

// Setting hashes are unique in the store, so the first slot of the hash is the setting's.
tovConfigSetting *findSetting(const tovConfigStore &s, uint32_t hash) {
    uint32_t ref = findRef(s.settingIndex, hash, [](uint32_t) { return true; });
    return ref ? &s.settings.items[ref - 1] : nullptr;
}

// The stored text of a setting, or null. Records nothing.
const char *lookup(const tovConfigStore &s, uint32_t hash) {
    const tovConfigSetting *setting = findSetting(s, hash);
    return setting ? s.pool.items + setting->value : nullptr;
}

// Appends a setting behind the others; false (store unchanged) when memory runs out.
bool appendSetting(tovConfigStore &s, uint32_t hash, uint32_t offset) {
    if (!reserveSlot(s.settingIndex) || !s.settings.reserve(s.settings.count + 1))
        return false;
    s.settings.items[s.settings.count++] = tovConfigSetting{hash, offset};
    insertSlot(s.settingIndex, hash, s.settings.count);
    return true;
}

// The offset of a text equal to value in the pool, appending it when there is none.
bool internValue(tovConfigStore &s, const char *value, uint32_t &offset) {
    CQaArrayConfig<char> &pool = s.pool;
    uint32_t key = textHash(value);
    uint32_t ref = findRef(s.valueIndex, key, [&](uint32_t stored) {
        return QaStrcmp(pool.items + stored - 1, value) == 0;
    });
    if (ref) {
        offset = ref - 1;
        return true;
    }
    size_t size = QaStrlen(value) + 1;
    if (size > UINT32_MAX - pool.count || !reserveSlot(s.valueIndex) ||
        !pool.reserve(pool.count + static_cast<uint32_t>(size)))
        return false;
    QaMemcpy(pool.items + pool.count, value, size);
    offset = pool.count;
    pool.count += static_cast<uint32_t>(size);
    insertSlot(s.valueIndex, key, offset + 1);
    return true;
}

bool startsWithIgnoringCase(const char *text, const char *prefix) {
    return QaStrncmpi(text, prefix, QaStrlen(prefix)) == 0;
}

// The setting's integer, false when the text holds none.
bool integerOf(const char *text, int32_t &value) {
    return tovConfigGetIntFromString(text, &value) == 0;
}

// Integer getters by hash once the arguments are checked: 4 missing, 6 not an integer.
tovResult getIntChecked(uint32_t hash, int32_t *out) {
    const char *text = lookup(*store(), hash);
    if (!text) {
        fail(TOV_CONFIG_ERROR_NO_SUCH_SETTING, 0);
        return TOV_RESULT_ERROR;
    }
    if (!integerOf(text, *out)) {
        fail(TOV_CONFIG_ERROR_NOT_AN_INTEGER, 2);
        return TOV_RESULT_ERROR;
    }
    return TOV_RESULT_SUCCESS;
}

tovResult getStringChecked(uint32_t hash, char *out) {
    const char *text = lookup(*store(), hash);
    if (!text) {
        fail(TOV_CONFIG_ERROR_NO_SUCH_SETTING, 0);
        return TOV_RESULT_ERROR;
    }
    tov::qa::strlcpy(out, text, TOV_CONFIG_STRING_SIZE);
    return TOV_RESULT_SUCCESS;
}

// The surface's quantisation of a screen dimension.
int32_t quantise(int32_t value) {
    static const int32_t kSteps[] = {128,  176,  208,  220,  240,  288,  320,  352, 416,
                                     480,  512,  540,  600,  640,  768,  800,  960, 1024,
                                     1152, 1280, 1366, 1440, 1600, 1920, 2048, 4096};
    for (int32_t step : kSteps) {
        if (step >= value)
            return step;
    }
    return value;
}

void storeDecimal(const char *key, int32_t value) {
    char text[16];
    QaSnprintf(text, sizeof text, "%d", value);
    tovConfigSetString(kGroupTOV, key, text, 1);
}

// ---- The icf reader -----------------------------------------------------------------------

// "[GROUP]": 1 to kNameMax characters up to the closing bracket, which must be there.
bool readGroupRef(const char *&p, Piece &group) {
    if (*p != '[')
        return false;
    size_t n = runUntil(p + 1, "]");
    if (n == 0 || n > kNameMax || p[1 + n] != ']')
        return false;
    group = {p + 1, n};
    p += n + 2;
    return true;
}

// A run of 1 to max characters that stops at the end of the text or at one of stops.
bool readRun(const char *&p, const char *stops, size_t max, Piece &run) {
    size_t n = runUntil(p, stops);
    if (n == 0 || n > max)
        return false;
    run = {p, n};
    p += n;
    return true;
}

// An integer in the "%i" forms after any blanks: an optional sign, then 0x or 0X and hexadecimal
// digits, 0 and octal digits, or decimal digits; 32-bit, wrapping. wide, when given, gets the
// number as written, held at the 64-bit limits: only then is that number worked out, since
// every integer lookup comes here. False when there is none.
bool readInteger(const char *&p, int32_t &value, int64_t *wide = nullptr) {
    const char *s = skipBlanks(p);
    bool negative = *s == '-';
    if (*s == '+' || *s == '-')
        ++s;
    uint32_t base = 10;
    bool collected = false;
    if (*s == '0') {
        collected = true;
        if (s[1] == 'x' || s[1] == 'X') {
            base = 16;
            s += 2;
        } else {
            base = 8;
        }
    }
    uint32_t number = 0;
    uint64_t whole = 0;
    for (;; ++s, collected = true) {
        uint32_t digit = *s >= '0' && *s <= '9'   ? static_cast<uint32_t>(*s - '0')
                         : *s >= 'a' && *s <= 'f' ? static_cast<uint32_t>(*s - 'a' + 10)
                         : *s >= 'A' && *s <= 'F' ? static_cast<uint32_t>(*s - 'A' + 10)
                                                  : 16u;
        if (digit >= base)
            break;
        number = number * base + digit;
        if (wide) {
            uint64_t next;
            whole = __builtin_mul_overflow(whole, base, &next) ||
                            __builtin_add_overflow(next, digit, &next)
                        ? UINT64_MAX
                        : next;
        }
    }
    if (!collected)
        return false;
    value = static_cast<int32_t>(negative ? 0u - number : number);
    if (wide) {
        constexpr uint64_t kLargest = INT64_MAX;
        *wide = !negative          ? static_cast<int64_t>(whole > kLargest ? kLargest : whole)
                : whole > kLargest ? INT64_MIN
                                   : -static_cast<int64_t>(whole);
    }
    p = s;
    return true;
}

// The integer rule: "true" or "on" give 1, "false" or "off" give 0, otherwise a number (see
// readInteger). False when the text holds none. end, when given, gets where the word or the
// number ends. Built into each caller, so that the getters' copy, which asks for no 64-bit
// number, is the plain 32-bit read.
[[gnu::always_inline]] inline bool
integerRule(const char *text, int32_t &value, int64_t *wide = nullptr, const char **end = nullptr) {
    text = skipBlanks(text);
    // Most settings are numbers, and no word starts with a digit or a sign.
    if (!isDigit(*text) && *text != '-' && *text != '+') {
        static constexpr struct {
            const char *word;
            size_t length;
            int32_t value;
        } kWords[] = {{"true", 4, 1}, {"on", 2, 1}, {"false", 5, 0}, {"off", 3, 0}};
        for (const auto &w : kWords) {
            if (startsWithIgnoringCase(text, w.word)) {
                value = w.value;
                if (wide)
                    *wide = value;
                if (end)
                    *end = text + w.length;
                return true;
            }
        }
    }
    const bool read = readInteger(text, value, wide);
    if (end)
        *end = text;
    return read;
}

// "[GROUP] KEY" names a setting; its hash folds both.
uint32_t hashOf(Piece group, Piece key) {
    return tov::qa::djb2Lower(tov::qa::djb2Lower(kHashStart, group.p, group.n), key.p, key.n);
}

enum class Expression { None, Missing, NotInteger, Value };

// The three expression shapes of a setting value: "[G] K + N", "[G] K * M [+ N]" and
// "N + [G] K [* M]". Only blanks may follow.
Expression evaluateExpression(const tovConfigStore &s, const char *text, int32_t &result) {
    Piece group{}, key{};
    int32_t m = 1, n = 0;
    auto matches = [&](int shape) {
        const char *p = text;
        m = 1;
        n = 0;
        if (shape == 2) {
            if (!readInteger(p, n))
                return false;
            p = skipBlanks(p);
            if (*p++ != '+')
                return false;
            p = skipBlanks(p);
        }
        if (!readGroupRef(p, group))
            return false;
        p = skipBlanks(p);
        if (!readRun(p, shape == 0 ? " \t+" : " \t*", kExpressionKeyMax, key))
            return false;
        p = skipBlanks(p);
        if (shape == 0) {
            if (*p++ != '+' || !readInteger(p, n))
                return false;
        } else if (shape == 1) {
            if (*p++ != '*' || !readInteger(p, m))
                return false;
            p = skipBlanks(p);
            if (*p == '+' && !readInteger(++p, n))
                return false;
        } else if (*p == '*' && !readInteger(++p, m)) {
            return false;
        }
        return *skipBlanks(p) == '\0';
    };
    if (!matches(0) && !matches(1) && !matches(2))
        return Expression::None;
    const char *referenced = lookup(s, hashOf(group, key));
    if (!referenced)
        return Expression::Missing;
    int32_t value = 0;
    if (!integerOf(referenced, value))
        return Expression::NotInteger;
    result = static_cast<int32_t>(static_cast<uint32_t>(m) * static_cast<uint32_t>(value) +
                                  static_cast<uint32_t>(n));
    return Expression::Value;
}

// Backslash-n and backslash-t become a line feed and a tab; any other backslash stays.
void applyEscapes(char *text) {
    char *out = text;
    for (const char *in = text; *in;) {
        if (in[0] == '\\' && (in[1] == 'n' || in[1] == 't')) {
            *out++ = in[1] == 'n' ? '\n' : '\t';
            in += 2;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

// "NAME = VALUE"; p is the line's first non-blank character. The line may be cut in place at a
// comment.
void readSetting(tovConfigStore &s, char *p) {
    size_t n = runUntil(p, "= ");
    if (n == 0 || n > kNameMax)
        return;
    size_t nameLength = n;
    while (p[nameLength - 1] == ' ' || p[nameLength - 1] == '\t')
        --nameLength;
    char *equals = skipBlanks(p + n);
    if (*equals != '=')
        return;
    if (!s.active || s.groupHash == 0)
        return;
    char name[kNameMax + 1];
    copyPiece(name, {p, nameLength});

    char value[kValueMax + 1];
    const char *v = skipBlanks(equals + 1);
    const char *close = *v == '"' ? QaStrchr(v + 1, '"') : nullptr;
    size_t quoted = close ? static_cast<size_t>(close - v - 1) : 0;
    if (quoted >= 1 && quoted <= kValueMax) {
        copyPiece(value, {v + 1, quoted});
    } else {
        if (char *hash = QaStrchr(p, '#'))
            *hash = '\0';
        if (char *slashes = QaStrstr(p, "//"))
            *slashes = '\0';
        if (equals >= p + QaStrlen(p))
            return;
        v = skipBlanks(equals + 1);
        int32_t result = 0;
        switch (evaluateExpression(s, v, result)) {
        case Expression::Missing:
            return;
        case Expression::NotInteger:
            fail(TOV_CONFIG_ERROR_NOT_AN_INTEGER, 2);
            return;
        case Expression::Value:
            QaSnprintf(value, sizeof value, "%d", result);
            break;
        case Expression::None: {
            size_t length = QaStrlen(v);
            if (length > kValueMax)
                return;
            while (length > 0 && isBlank(v[length - 1]))
                --length;
            copyPiece(value, {v, length});
            break;
        }
        }
    }
    applyEscapes(value);
    SetConfigValue(name, tov::qa::djb2Lower(s.groupHash, name, nameLength), value, 1);
}

// "{[GROUP] KEY OP VALUE}", VALUE plain or quoted; p is at the bracket.
bool compareSetting(const tovConfigStore &s, const char *p) {
    Piece group{}, key{}, op{}, value{};
    if (!readGroupRef(p, group))
        return false;
    p = skipBlanks(p);
    if (!readRun(p, " \t=", kNameMax, key))
        return false;
    p = skipBlanks(p);
    size_t opLength = 0;
    while (opLength < 2 && p[opLength] && QaStrchr("=<>!", p[opLength]))
        ++opLength;
    if (opLength == 0)
        return false;
    op = {p, opLength};
    p = skipBlanks(p + opLength);
    if (*p == '"') {
        const char *close = QaStrchr(p + 1, '"');
        if (!close || close == p + 1 || static_cast<size_t>(close - p - 1) > kCompareValueMax)
            return false;
        value = {p + 1, static_cast<size_t>(close - p - 1)};
    } else if (!readRun(p, " \t}", kCompareValueMax, value)) {
        return false;
    }

    const char *setting = lookup(s, hashOf(group, key));
    if (!setting)
        return false;
    char wanted[kCompareValueMax + 1];
    copyPiece(wanted, value);
    char ops[3];
    copyPiece(ops, op);
    if (QaStrcmp(ops, "==") == 0)
        return QaStrcmpi(setting, wanted) == 0;
    if (QaStrcmp(ops, "!=") == 0)
        return QaStrcmpi(setting, wanted) != 0;
    int32_t have = 0, want = 0;
    bool numeric = QaStrcmp(ops, "<") == 0 || QaStrcmp(ops, "<=") == 0 || QaStrcmp(ops, ">") == 0 ||
                   QaStrcmp(ops, ">=") == 0;
    if (!numeric || !integerOf(setting, have) || !integerOf(wanted, want))
        return false;
    if (ops[0] == '<')
        return ops[1] ? have <= want : have < want;
    return ops[1] ? have >= want : have > want;
}

// "NAME" or "NAME OP MAJOR.MINOR" against the OS name and version.
bool testOs(const tovConfigStore &s, const char *value) {
    size_t nameLength = runUntil(value, " \t\n\v\f\r");
    const char *p = skipBlanks(value + nameLength);
    int32_t op = 0; // 1 ==, 2 >=, 3 <=, 4 >, 5 <
    if (p[0] == '=' && p[1] == '=')
        op = 1;
    else if ((p[0] == '>' || p[0] == '<') && p[1] == '=')
        op = p[0] == '>' ? 2 : 3;
    else if (p[0] == '>' || p[0] == '<')
        op = p[0] == '>' ? 4 : 5;
    p += op == 0 ? 0 : op <= 3 ? 2 : 1;
    int32_t major = 0, minor = 0;
    char *end = nullptr;
    bool versioned = op != 0;
    if (versioned) {
        p = skipBlanks(p);
        major = QaStrtol(p, &end, 10);
        versioned = isDigit(*p) && *end == '.' && isDigit(end[1]);
        if (versioned)
            minor = QaStrtol(end + 1, &end, 10);
    }
    // Without a version the whole value is the name, trailing blanks and all.
    if (!versioned)
        nameLength = QaStrlen(value);
    if (nameLength > kOsNameMax)
        return false;
    char name[kOsNameMax + 1];
    copyPiece(name, {value, nameLength});
    if (QaStrcmpi(name, s.osName) != 0)
        return false;
    if (!versioned)
        return true;
    uint32_t version = tov::device::deviceFacts().osVersion;
    int32_t deviceMajor = static_cast<int32_t>(version >> 16);
    int32_t deviceMinor = static_cast<int32_t>(version & 0xFFFF);
    int32_t order = deviceMajor != major   ? (deviceMajor < major ? -1 : 1)
                    : deviceMinor != minor ? (deviceMinor < minor ? -1 : 1)
                                           : 0;
    switch (op) {
    case 1:
        return order == 0;
    case 2:
        return order >= 0;
    case 3:
        return order <= 0;
    case 4:
        return order > 0;
    default:
        return order < 0;
    }
}

// "NAME LO - HI" or "NAME item, item, ..." with integer and quoted model items.
bool testId(const tovConfigStore &s, const char *value) {
    size_t nameLength = runUntil(value, " \t\n\v\f\r");
    if (nameLength > kIdOsNameMax)
        return false;
    char name[kIdOsNameMax + 1];
    copyPiece(name, {value, nameLength});
    bool osMatches = QaStrcmpi(name, s.osName) == 0;
    const char *p = skipBlanks(value + nameLength);

    if (isDigit(*p)) {
        char *end = nullptr;
        uint32_t low = QaStrtoul(p, &end, 10);
        const char *q = skipBlanks(end);
        if (*q == '-') {
            q = skipBlanks(q + 1);
            if (isDigit(*q)) {
                uint32_t high = QaStrtoul(q, &end, 10);
                return osMatches && low <= s.deviceIdHash && s.deviceIdHash <= high;
            }
        }
    }

    bool found = false;
    int32_t items = 0;
    for (;;) {
        p = skipBlanks(p);
        if (*p == '"') {
            const char *close = QaStrchr(p + 1, '"');
            size_t length = close ? static_cast<size_t>(close - p - 1) : 0;
            if (length == 0 || length > kModelMax)
                break;
            char model[kModelMax + 1];
            copyPiece(model, {p + 1, length});
            found = found || QaStrcmpi(model, tov::device::deviceFacts().model) == 0;
            p = close + 1;
        } else {
            int32_t number = 0;
            if (!readInteger(p, number))
                break;
            found = found || static_cast<uint32_t>(number) == s.deviceIdHash;
        }
        ++items;
        p = skipBlanks(p);
        if (*p != ',')
            break;
        ++p;
    }
    return items > 0 && osMatches && found;
}

// The screen-size class of the screen area against the value.
bool testScreenSize(const char *value) {
    struct SizeClass {
        int32_t maxArea;
        const char *name;
    };
    static const SizeClass kClasses[] = {{38720, "QCIF"}, {76800, "QVGA"},  {146432, "CIF"},
                                         {307200, "VGA"}, {786432, "SVGA"}, {1310720, "XGA"}};
    int32_t width = 0, height = 0;
    int32_t area = tovConfigGetScreenSize_platform(&width, &height);
    for (const SizeClass &c : kClasses) {
        if (area <= c.maxArea)
            return QaStrcmp(value, c.name) == 0;
    }
    return false;
}

// "{KEY = VALUE}" with KEY CLASS, OS, ID, SCREENSIZE or DispAreaQ; p is after the brace and
// its blanks.
bool testDevice(const tovConfigStore &s, const char *p) {
    Piece keyPiece{}, valuePiece{};
    if (!readRun(p, "= ", kNameMax, keyPiece))
        return false;
    p = skipBlanks(p);
    if (*p != '=')
        return false;
    p = skipBlanks(p + 1);
    if (!readRun(p, "}", kTestValueMax, valuePiece))
        return false;
    char key[kNameMax + 1], value[kTestValueMax + 1];
    copyPiece(key, keyPiece);
    copyPiece(value, valuePiece);
    for (char *c = key; *c; ++c)
        *c = static_cast<char>(QaToupper(static_cast<unsigned char>(*c)));
    for (char *c = value; *c; ++c)
        *c = static_cast<char>(QaToupper(static_cast<unsigned char>(*c)));
    for (size_t n = QaStrlen(key); n > 0 && isBlank(key[n - 1]); --n)
        key[n - 1] = '\0';

    bool any = QaStrcmp(value, "ANY") == 0;
    if (QaStrcmp(key, "CLASS") == 0)
        return any || QaStrcmpi(value, s.deviceClass) == 0;
    if (QaStrcmp(key, "OS") == 0)
        return any || testOs(s, value);
    if (QaStrcmp(key, "ID") == 0)
        return any || testId(s, value);
    if (QaStrcmp(key, "SCREENSIZE") == 0 || QaStrcmp(key, "DISPAREAQ") == 0)
        return any || testScreenSize(value);
    return false;
}

// A condition line; p is at the opening brace.
bool evaluateCondition(const tovConfigStore &s, const char *p) {
    p = skipBlanks(p + 1);
    if (*p == '}')
        return true;
    if (*p == '[')
        return compareSetting(s, p);
    return testDevice(s, p);
}

void readLine(tovConfigStore &s, char *line) {
    char *p = skipBlanks(line);
    if (*p == '\0' || *p == '#' || (p[0] == '/' && p[1] == '/'))
        return;
    if (*p == '[') {
        size_t n = runUntil(p + 1, "]");
        s.groupHash = n >= 1 && n <= kNameMax ? tov::qa::djb2Lower(kHashStart, p + 1, n) : 0;
    } else if (*p == '{') {
        s.active = evaluateCondition(s, p) ? 1 : 0;
    } else {
        readSetting(s, p);
    }
}

void copyName(char *destination, const char *name) {
    tov::qa::strlcpy(destination, name ? name : "", 32);
}

} // namespace

template <typename T> bool CQaArrayConfig<T>::reserve(uint32_t needed) noexcept {
    if (needed <= capacity)
        return true;
    uint64_t grown = static_cast<uint64_t>(needed) + (capacity < 16 ? 2u : capacity / 8u);
    if (grown > UINT32_MAX)
        grown = UINT32_MAX;
    void *block = tovReallocOS(items, static_cast<size_t>(grown) * sizeof(T), 1);
    if (!block)
        return false;
    items = static_cast<T *>(block);
    capacity = static_cast<uint32_t>(grown);
    return true;
}

template struct CQaArrayConfig<tovConfigSetting>;
template struct CQaArrayConfig<char>;

namespace tov::config {

uint32_t settingHash(const char *group, const char *key) noexcept {
    return tov::qa::djb2Lower(tov::qa::djb2Lower(kHashStart, group, QaStrlen(group)), key,
                              QaStrlen(key));
}

const char *findText(uint32_t hash) noexcept {
    return store() ? lookup(*store(), hash) : nullptr;
}

SizeSetting sizeSetting(const char *const *groups, const char *const *keys, int32_t fallback,
                        int32_t smallest) noexcept {
    SizeSetting setting{false, fallback, fallback, nullptr};
    const char *text = nullptr;
    bool whole = true;
    // The first text met that holds no number: named with the size used in the end.
    const char *unreadableKey = nullptr, *unreadableText = nullptr;
    for (const char *const *key = keys; *key && !setting.found; ++key) {
        setting.key = *key;
        for (const char *const *group = groups; *group && !setting.found; ++group) {
            text = findText(settingHash(*group, *key));
            int32_t wrapped;
            const char *end = nullptr;
            setting.found = text && integerRule(text, wrapped, &setting.asked, &end);
            if (setting.found)
                whole = *skipBlanks(end) == '\0';
            else if (text && !unreadableText) {
                unreadableKey = *key;
                unreadableText = text;
            }
        }
    }
    auto sayNotASize = [&](const char *key, const char *value) {
        tov::host::environment::sayUnusable(key, value, "is not a size (%d to %d): %d is used",
                                            smallest, kLargestSize, setting.size);
    };
    if (setting.found) {
        const bool inRange = setting.asked >= smallest && setting.asked <= kLargestSize;
        setting.size = inRange                    ? static_cast<int32_t>(setting.asked)
                       : setting.asked < smallest ? fallback
                                                  : kLargestSize;
        // A number followed by more text is read as far as it goes, and said.
        if (!inRange || !whole)
            sayNotASize(setting.key, text);
    } else {
        setting.asked = fallback;
    }
    if (unreadableText)
        sayNotASize(unreadableKey, unreadableText);
    return setting;
}

SizeSetting sizeSetting(const char *key, int32_t fallback, int32_t smallest) noexcept {
    static const char *const kGroups[] = {kGroupTOV, nullptr};
    const char *const keys[] = {key, nullptr};
    return sizeSetting(kGroups, keys, fallback, smallest);
}

} // namespace tov::config

extern "C" int32_t tovConfigInit() noexcept {
    tovInitGlobals(tov::config::kGlobalsSlot, &g_tovConfigGlobals, sizeof g_tovConfigGlobals);
    if (g_tovConfigGlobals.store)
        return 0;
    auto *s = static_cast<tovConfigStore *>(tovMallocOS(sizeof(tovConfigStore), 1));
    if (!s)
        return 1;
    QaMemset(s, 0, sizeof *s);
    s->active = 1;
    g_tovConfigGlobals.store = s;
    return 0;
}

extern "C" void tovConfigTerminate() noexcept {
    if (tovConfigStore *s = store()) {
        tovFreeOS(s->settings.items);
        tovFreeOS(s->pool.items);
        freeIndex(s->settingIndex);
        freeIndex(s->valueIndex);
        tovFreeOS(s);
    }
    tovFreeGlobals(tov::config::kGlobalsSlot, &g_tovConfigGlobals, sizeof g_tovConfigGlobals);
}

extern "C" tovResult SetConfigValue(const char *name, uint32_t hash, const char *value,
                                    int32_t replace) noexcept {
    tovConfigStore *s = store();
    if (!s || !value)
        return TOV_RESULT_ERROR;
    tovConfigSetting *setting = findSetting(*s, hash);
    if (setting && replace != 1)
        return TOV_RESULT_SUCCESS;
    uint32_t offset = 0;
    if (!internValue(*s, value, offset))
        return TOV_RESULT_ERROR;
    if (setting)
        setting->value = offset;
    else if (!appendSetting(*s, hash, offset))
        return TOV_RESULT_ERROR;
    if (name && QaStrcmpi(name, kScaleFactorKey) == 0)
        tovConfigSetupScreenSize();
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovConfigSetString(const char *group, const char *key, const char *value,
                                        int32_t replace) noexcept {
    if (!store())
        return TOV_RESULT_ERROR;
    if (!group || !key || !value) {
        fail(TOV_CONFIG_ERROR_BAD_ARGUMENT, 2);
        return TOV_RESULT_ERROR;
    }
    return SetConfigValue(key, tov::config::settingHash(group, key), value, replace);
}

extern "C" tovResult tovConfigGetStringHash(uint32_t hash, char *out) noexcept {
    if (!store())
        return TOV_RESULT_ERROR;
    // The game calls this one too: a null buffer is refused, not written through.
    if (!out) {
        fail(TOV_CONFIG_ERROR_BAD_ARGUMENT, 2);
        return TOV_RESULT_ERROR;
    }
    return getStringChecked(hash, out);
}

extern "C" tovResult tovConfigGetString(const char *group, const char *key, char *out) noexcept {
    if (!store())
        return TOV_RESULT_ERROR;
    if (!group || !key || !out) {
        fail(TOV_CONFIG_ERROR_BAD_ARGUMENT, 2);
        return TOV_RESULT_ERROR;
    }
    return getStringChecked(tov::config::settingHash(group, key), out);
}

extern "C" tovResult tovConfigGetIntHash(uint32_t hash, int32_t *out) noexcept {
    if (!store())
        return TOV_RESULT_ERROR;
    if (!out) {
        fail(TOV_CONFIG_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    return getIntChecked(hash, out);
}

extern "C" tovResult tovConfigGetInt(const char *group, const char *key, int32_t *out) noexcept {
    if (!store())
        return TOV_RESULT_ERROR;
    if (!out) {
        fail(TOV_CONFIG_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    if (!group || !key) {
        fail(TOV_CONFIG_ERROR_BAD_ARGUMENT, 2);
        return TOV_RESULT_ERROR;
    }
    return getIntChecked(tov::config::settingHash(group, key), out);
}

extern "C" tovResult tovConfigGetIntTOV(const char *key, int32_t *out) noexcept {
    return tovConfigGetInt(kGroupTOV, key, out);
}

extern "C" tovResult tovConfigGetStringTOV(const char *key, char *out) noexcept {
    return tovConfigGetString(kGroupTOV, key, out);
}

extern "C" int32_t tovConfigGet(const char *key, int32_t defaultValue) noexcept {
    int32_t value = 0;
    return tovConfigGetIntTOV(key, &value) == TOV_RESULT_SUCCESS ? value : defaultValue;
}

extern "C" uint8_t tovConfigGetBool(const char *key, int32_t defaultValue) noexcept {
    return static_cast<uint8_t>(tovConfigGet(key, defaultValue));
}

extern "C" tovResult tovConfigGetIntMany(const char *const *groups, const char *const *keys,
                                         int32_t *out) noexcept {
    if (!store())
        return TOV_RESULT_ERROR;
    if (!out || !groups || !keys) {
        fail(TOV_CONFIG_ERROR_BAD_ARGUMENT, 1);
        return TOV_RESULT_ERROR;
    }
    if (!groups[0] || !keys[0])
        return TOV_RESULT_ERROR;
    for (size_t g = 0, k = 0;;) {
        if (getIntChecked(tov::config::settingHash(groups[g], keys[k]), out) == 0)
            return TOV_RESULT_SUCCESS;
        bool groupsEnded = !groups[g + 1], keysEnded = !keys[k + 1];
        if (groupsEnded && keysEnded)
            return TOV_RESULT_ERROR;
        g += groupsEnded ? 0 : 1;
        k += keysEnded ? 0 : 1;
    }
}

extern "C" tovResult tovConfigGetInt2(const char *group1, const char *group2, const char *key,
                                      int32_t *out) noexcept {
    const char *groups[] = {group1, group2, nullptr};
    const char *keys[] = {key, nullptr};
    return tovConfigGetIntMany(groups, keys, out);
}

extern "C" tovResult tovConfigGetString2(const char *group1, const char *group2, const char *key,
                                         char *out) noexcept {
    if (tovConfigGetString(group1, key, out) == TOV_RESULT_SUCCESS)
        return TOV_RESULT_SUCCESS;
    return tovConfigGetString(group2, key, out);
}

extern "C" int32_t tovConfigGetIntFromString(const char *text, int32_t *out) noexcept {
    int32_t value = 0;
    if (!text || !integerRule(text, value))
        return 1;
    if (out)
        *out = value;
    return 0;
}

extern "C" void tovConfigSetupScreenSize() noexcept {
    if (!store())
        return;
    int32_t width = 0, height = 0;
    int32_t area = tovConfigGetScreenSize_platform(&width, &height);
    int32_t quantised = static_cast<int32_t>(static_cast<uint32_t>(quantise(width)) *
                                             static_cast<uint32_t>(quantise(height)));
    storeDecimal("SCREENSIZE", quantised);
    storeDecimal("DispAreaQ", quantised);
    storeDecimal("SCREENSIZE_NQ", area);
    storeDecimal("DispArea", area);
}

extern "C" tovResult tovConfigReadFile(tov::config::ByteSource *file, const char *osName,
                                       const char *deviceClass, uint32_t deviceIdHash,
                                       const char *sourceName) noexcept {
    tovConfigStore *s = store();
    if (!s)
        return TOV_RESULT_ERROR;
    if (!file) {
        fail(TOV_CONFIG_ERROR_BAD_ARGUMENT, 2);
        return TOV_RESULT_ERROR;
    }
    copyName(s->osName, osName);
    copyName(s->deviceClass, deviceClass);
    s->deviceIdHash = deviceIdHash;
    s->groupHash = 0;
    s->active = 1;
    tovConfigSetupScreenSize();

    char line[kLineMax + 1];
    for (bool ended = false; !ended;) {
        size_t n = 0;
        while (n < kLineMax) {
            int32_t c = file->getChar();
            if (c < 0) {
                ended = true;
                break;
            }
            if (c == '\r')
                continue;
            if (c == '\n')
                break;
            line[n++] = static_cast<char>(c);
        }
        line[n] = '\0';
        readLine(*s, line);
    }
    return TOV_RESULT_SUCCESS;
}
