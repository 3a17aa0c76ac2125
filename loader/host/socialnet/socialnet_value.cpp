// The service's answers: a JSON reader into Value and the one-text description of a value.
#include <charconv>
#include <cmath>

#include "host/socialnet/socialnet.h"
#include "qa/qa.h"

namespace tov::host::socialnet {

Value::Value() = default;
Value::Value(const Value &) = default;
Value::Value(Value &&) noexcept = default;
Value &Value::operator=(const Value &) = default;
Value &Value::operator=(Value &&) noexcept = default;
Value::~Value() = default;

namespace {

// Bounds the recursion of value: a value nested under more than 64 containers is refused, so 64
// brackets around a number parse and 65 do not.
constexpr int kMaxDepth = 64;

// Recursive-descent parser over [p_, end_): each method starts at the first character of its part,
// moves p_ past what it reads and returns false at the first error, which can leave out partly
// filled.
class Reader {
  public:
    Reader(const char *text, size_t size) : p_(text), end_(text + size) {}

    // The whole text must be one value with only whitespace after it; "1 2" parses the 1 and then
    // fails on the 2.
    bool document(Value &out) {
        if (!value(out, 0))
            return false;
        skipSpace();
        return p_ == end_;
    }

  private:
    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }
    // Matches word at p_, checking end_ before each character, so a short prefix such as "tru"
    // fails. Letters right after the word, as in "truex", are left for the caller to refuse.
    bool literal(const char *word) {
        for (; *word; ++word, ++p_)
            if (p_ == end_ || *p_ != *word)
                return false;
        return true;
    }
    // Dispatches on the first non-space character; anything that is not a bracket, a quote or a
    // literal's first letter goes to number, which refuses it when no digit follows.
    bool value(Value &out, int depth) {
        if (depth > kMaxDepth)
            return false;
        skipSpace();
        if (p_ == end_)
            return false;
        switch (*p_) {
        case '{':
            return object(out, depth);
        case '[':
            return array(out, depth);
        case '"':
            out.kind = Value::Kind::Text;
            return string(out.text);
        case 't':
            out.kind = Value::Kind::Bool;
            out.boolean = true;
            return literal("true");
        case 'f':
            out.kind = Value::Kind::Bool;
            out.boolean = false;
            return literal("false");
        case 'n':
            out.kind = Value::Kind::Null;
            return literal("null");
        default:
            return number(out);
        }
    }
    // p_ is at '{'. Keys must be quoted strings, and after each member only ',' or '}' may follow,
    // so a trailing comma as in {"a":1,} fails on the '}' where a key is expected.
    bool object(Value &out, int depth) {
        out.kind = Value::Kind::Dictionary;
        ++p_;
        skipSpace();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            skipSpace();
            std::string key;
            if (p_ == end_ || *p_ != '"' || !string(key))
                return false;
            skipSpace();
            if (p_ == end_ || *p_++ != ':')
                return false;
            Value item;
            if (!value(item, depth + 1))
                return false;
            // A later duplicate key replaces the earlier one, as a dictionary keeps one value.
            bool replaced = false;
            // A replaced key keeps the position of its first appearance, so {"a":1,"b":2,"a":3}
            // gives a = 3 and then b = 2.
            for (auto &entry : out.entries)
                if (entry.first == key) {
                    entry.second = std::move(item);
                    replaced = true;
                    break;
                }
            if (!replaced)
                out.entries.emplace_back(std::move(key), std::move(item));
            skipSpace();
            if (p_ == end_)
                return false;
            char c = *p_++;
            if (c == '}')
                return true;
            if (c != ',')
                return false;
        }
    }
    // p_ is at '['. As in object, a trailing comma fails: in [1,] the ']' reaches number, which
    // finds no digit.
    bool array(Value &out, int depth) {
        out.kind = Value::Kind::List;
        ++p_;
        skipSpace();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            Value item;
            if (!value(item, depth + 1))
                return false;
            out.items.push_back(std::move(item));
            skipSpace();
            if (p_ == end_)
                return false;
            char c = *p_++;
            if (c == ']')
                return true;
            if (c != ',')
                return false;
        }
    }
    // Reads exactly four hex digits of either case into code, most significant first; "00e9" gives
    // 0xE9.
    bool hex4(uint32_t &code) {
        code = 0;
        for (int i = 0; i < 4; ++i, ++p_) {
            if (p_ == end_)
                return false;
            char c = *p_;
            uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<uint32_t>(c - 'A' + 10);
            else
                return false;
            code = code << 4 | digit;
        }
        return true;
    }
    // Encodes a code point of at most 0x10FFFF as UTF-8 in one to four bytes; 0xE9 becomes 0xC3
    // (0xC0 | 0xE9 >> 6) and then 0xA9 (0x80 | 0x29).
    static void appendUtf8(std::string &out, uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    // p_ is at the opening quote. Unescaped bytes are copied as they are, since parseJson has
    // already checked that the text is UTF-8; a raw control byte below 0x20, an unknown escape or
    // a missing closing quote fails.
    bool string(std::string &out) {
        ++p_; // the opening quote
        while (p_ < end_) {
            auto c = static_cast<unsigned char>(*p_++);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (p_ == end_)
                return false;
            char e = *p_++;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                uint32_t code;
                if (!hex4(code))
                    return false;
                if (code >= 0xD800 && code < 0xDC00) {
                    uint32_t low;
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                        return false;
                    p_ += 2;
                    if (!hex4(low) || low < 0xDC00 || low >= 0xE000)
                        return false;
                    // Joins the pair into one code point: D83D and DE00 give 0x10000 + (0x3D <<
                    // 10) + 0x200 = 0x1F600.
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code < 0xE000) {
                    return false;
                }
                appendUtf8(out, code);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }
    // Checks the number grammar by hand before converting: an optional minus, then a single 0 or a
    // run of digits, then an optional fraction and exponent, each needing at least one digit.
    // After a leading 0 the scan stops, so in "01" only the 0 is taken and the 1 is left for the
    // caller to refuse.
    bool number(Value &out) {
        const char *start = p_;
        bool integral = true;
        if (p_ < end_ && *p_ == '-')
            ++p_;
        auto digits = [&] {
            const char *first = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
            return p_ > first;
        };
        if (p_ < end_ && *p_ == '0')
            ++p_;
        else if (!digits())
            return false;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            integral = false;
            if (!digits())
                return false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            integral = false;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (!digits())
                return false;
        }
        // Text without fraction or exponent becomes an Integer when from_chars fits it in integer;
        // one too large for that type falls through and is read as a Real.
        if (integral) {
            auto [ptr, ec] = std::from_chars(start, p_, out.integer);
            if (ec == std::errc() && ptr == p_) {
                out.kind = Value::Kind::Integer;
                return true;
            }
        }
        auto [ptr, ec] = std::from_chars(start, p_, out.real);
        // A real that from_chars reports as out of range is still accepted as a Real; any other
        // error, or unread characters, fail.
        if (ptr != p_ || (ec != std::errc() && ec != std::errc::result_out_of_range))
            return false;
        out.kind = Value::Kind::Real;
        return true;
    }

    const char *p_;
    const char *end_;
};

} // namespace

// out is reset first, so a null or non-UTF-8 text leaves it a default Value; a parse that fails
// later may leave it partly filled.
bool parseJson(const char *text, size_t size, Value &out) noexcept {
    out = Value{};
    if (!text || !qa::isUtf8(text, size))
        return false;
    Reader reader(text, size);
    return reader.document(out);
}

// Renders a value as one text: texts unquoted, booleans as 1 and 0, numbers in the shortest form
// to_chars gives, lists as (a, b) and dictionaries as {a = 1; b = 2;}.
std::string Value::description() const {
    char buffer[64];
    switch (kind) {
    case Kind::Null:
        return "<null>";
    case Kind::Bool:
        return boolean ? "1" : "0";
    case Kind::Integer: {
        auto result = std::to_chars(buffer, buffer + sizeof buffer, integer);
        return std::string(buffer, result.ptr);
    }
    case Kind::Real: {
        auto result = std::to_chars(buffer, buffer + sizeof buffer, real);
        return std::string(buffer, result.ptr);
    }
    case Kind::Text:
        return text;
    case Kind::List: {
        std::string out = "(";
        for (size_t i = 0; i < items.size(); ++i) {
            if (i)
                out += ", ";
            out += items[i].description();
        }
        return out + ")";
    }
    case Kind::Dictionary: {
        std::string out = "{";
        for (const auto &entry : entries)
            out += entry.first + " = " + entry.second.description() + "; ";
        // Each entry ends in "; ", and dropping the last space gives {a = 1;} for one entry; an
        // empty dictionary stays {}.
        if (!entries.empty())
            out.pop_back();
        return out + "}";
    }
    }
    // Reached only for a kind outside the enumerators.
    return std::string();
}

} // namespace tov::host::socialnet
