// vCard 2.1, 3.0 and 4.0: the file's lines unfolded and split into cards, each card's properties
// read into a record, and the file written back with the cards that changed edited in place.
#include "host/contacts/file/vcard.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <list>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace tov::host::contacts::vcard {

namespace {

constexpr size_t kFoldBytes = 75;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr char kIdProperty[] = "X-TOV-RECORD-ID";
constexpr char kLabelParameter[] = "X-LABEL";
constexpr char kServiceParameter[] = "X-SERVICE-TYPE";
// Properties that say what a card stands for; "group" makes it no person.
constexpr std::string_view kKindProperties[] = {"KIND", "X-ADDRESSBOOKSERVER-KIND"};

// Keys of address dictionaries for the two parts the record model does not name.
constexpr char kKeyPostOfficeBox[] = "POBox";
constexpr char kKeyExtended[] = "Extended";
// The parts of an address, in the card's order.
constexpr const char *kAddressKeys[] = {kKeyPostOfficeBox, kKeyExtended, kKeyStreet, kKeyCity,
                                        kKeyState,         kKeyZip,      kKeyCountry};

// Labels and the types that stand for them, the more precise first.
struct LabelTypes {
    const char *label;
    const char *types; // comma-separated, lower case
};
constexpr LabelTypes kLabelTypes[] = {
    {kLabelHomeFax, "home,fax"},  {kLabelWorkFax, "work,fax"}, {kLabelMobile, "cell"},
    {kLabelIPhone, "iphone"},     {kLabelMain, "main"},        {kLabelPager, "pager"},
    {kLabelHomePage, "homepage"}, {kLabelHome, "home"},        {kLabelWork, "work"},
    {kLabelOther, "other"},
};
// The types labels stand for, each a bit of a set of them.
constexpr std::string_view kLabelWords[] = {"home", "fax",   "work",     "cell", "iphone",
                                            "main", "pager", "homepage", "other"};
constexpr uint32_t labelWordsOf(std::string_view types) {
    uint32_t words = 0;
    while (!types.empty()) {
        const size_t comma = types.find(',');
        for (size_t i = 0; i < std::size(kLabelWords); ++i)
            if (types.substr(0, comma) == kLabelWords[i])
                words |= uint32_t{1} << i;
        types = comma == std::string_view::npos ? std::string_view{} : types.substr(comma + 1);
    }
    return words;
}
// Each label's types as a set.
constexpr auto kLabelTypeWords = [] {
    std::array<uint32_t, std::size(kLabelTypes)> words{};
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = labelWordsOf(kLabelTypes[i].types);
    return words;
}();

// What a line of a card puts into the record, in the order a new card is written.
enum class Kind : uint8_t {
    Other, // nothing: the line is kept as it is
    Name,
    FormattedName,
    Organization,
    Nickname,
    Title,
    Note,
    Birthday,
    Phone,
    Email,
    Url,
    Address,
    InstantMessage,
    Id,
};
constexpr size_t kKindCount = static_cast<size_t>(Kind::Id) + 1;
// The property of each kind of line.
constexpr std::string_view kPropertyNames[kKindCount] = {
    "",     "N",   "FN",    "ORG", "NICKNAME", "TITLE", "NOTE",
    "BDAY", "TEL", "EMAIL", "URL", "ADR",      "IMPP",  kIdProperty};

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
std::string lowerText(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = lower(c);
    return out;
}
bool sameLetters(std::string_view a, std::string_view b) {
    for (size_t i = 0; i < a.size(); ++i) {
        // The same character, or the same letter in the other case.
        const char differ = static_cast<char>(a[i] ^ b[i]);
        if (differ != 0 && (differ != 0x20 || lower(a[i]) < 'a' || lower(a[i]) > 'z'))
            return false;
    }
    return true;
}
// Words are compared often, mostly with others of another length.
inline bool sameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sameLetters(a, b);
}
std::string_view trimmedFront(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}
std::string_view trimmed(std::string_view text) {
    text = trimmedFront(text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}
bool startsWithWord(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && sameWord(text.substr(0, prefix.size()), prefix);
}

// ---- Lines.

struct Line {
    std::string_view text; // unfolded, without its line end
    size_t begin;          // offset of its first byte in the text
    size_t end;            // offset after its last line end
    int32_t number;        // of its first physical line
    bool joined;           // made of several physical lines: its text is in their store
};

// How a value is encoded, as its line's parameters say.
enum class Encoding : uint8_t {
    None, // text as it is (7bit, 8bit)
    QuotedPrintable,
    Base64,
    Other, // one this reader does not know
};
// The encoding a line's name and parameters (up to the ':' before its value) declare.
Encoding declaredEncoding(std::string_view head);

// A physical line of base64 text in 2.1's form: some of its letters, perhaps blanks around them.
bool isBase64Line(std::string_view line) {
    bool any = false;
    for (char c : line) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!letter && c != ' ' && c != '\t')
            return false;
        any = any || letter;
    }
    return any;
}

// How a value goes on over the physical lines after its line: quoted-printable text at the next
// one after a '=' that ends a line (a soft line break); base64 in a 2.1 card over the lines of
// base64 up to a blank line. The encoding is read from the line's parameters, as for decoding
// it, once, as the line grows.
class ValueBreaks {
  public:
    void start() { *this = ValueBreaks(); }
    bool softBreak(std::string_view line) {
        if (line.empty() || line.back() != '=')
            return false;
        return encoding(line) == Encoding::QuotedPrintable && line.size() > valueAt_;
    }
    bool base64(std::string_view line) { return encoding(line) == Encoding::Base64; }

  private:
    Encoding encoding(std::string_view line) {
        for (; valueAt_ == std::string::npos && scanned_ < line.size(); ++scanned_) {
            const char c = line[scanned_];
            if (c == '"') {
                inQuotes_ = !inQuotes_;
            } else if (c == ':' && !inQuotes_) {
                valueAt_ = scanned_ + 1;
                encoding_ = declaredEncoding(line.substr(0, valueAt_));
            }
        }
        return encoding_;
    }

    size_t scanned_ = 0;
    size_t valueAt_ = std::string::npos;
    bool inQuotes_ = false;
    Encoding encoding_ = Encoding::None;
};

bool isBegin(std::string_view line) {
    return sameWord(trimmed(line), "BEGIN:VCARD");
}
bool isEnd(std::string_view line) {
    return sameWord(trimmed(line), "END:VCARD");
}
// A card's first and last lines are never taken in by a value that lost its end: a soft line
// break before one (a physical line, after its byte-order marks) ends the value there.
bool stopsASoftBreak(std::string_view line) {
    return isBegin(line) || isEnd(line);
}

// The physical line of text at pos, without its line end and the byte-order marks it starts
// with; next: where the line after it starts.
std::string_view physicalLineAt(std::string_view text, size_t pos, size_t *next) {
    const size_t newline = text.find('\n', pos);
    *next = newline == std::string_view::npos ? text.size() : newline + 1;
    std::string_view line = text.substr(pos, *next - pos);
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    while (line.starts_with(kByteOrderMark))
        line.remove_prefix(kByteOrderMark.size());
    return line;
}

// Whether text ends in byte-order marks that start its last line: what is put after them goes
// on that line, after them. Marks after something on a line are part of that line.
bool endsInMarksThatStartALine(std::string_view text) {
    if (!text.ends_with(kByteOrderMark))
        return false;
    while (text.ends_with(kByteOrderMark))
        text.remove_suffix(kByteOrderMark.size());
    return text.empty() || text.back() == '\n';
}

// Whether a physical line that starts blank, put after text (on a line of its own), continues
// a line of it, as it does after a line that holds something. At the start, after byte-order
// marks that start it, and after a blank line (or one of marks and blanks) it starts a line,
// and so it does after lines of blanks that follow one.
bool continuesALine(std::string_view text) {
    if (endsInMarksThatStartALine(text))
        return false;
    while (!text.empty()) {
        if (text.ends_with('\n'))
            text.remove_suffix(1);
        const size_t newline = text.rfind('\n');
        std::string_view line = text.substr(newline == std::string_view::npos ? 0 : newline + 1);
        text.remove_suffix(line.size());
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty())
            return false;
        if (line.starts_with(kByteOrderMark)) {
            while (line.starts_with(kByteOrderMark))
                line.remove_prefix(kByteOrderMark.size());
            return !trimmedFront(line).empty();
        }
        if (!trimmedFront(line).empty())
            return true;
        // A line of blanks: it continues the line before it, or is one of blank lines.
    }
    return false;
}

// The logical lines of a text, one at a time: a physical line starting with a space or a tab
// continues the one before, and so does any line after a soft line break. Blank lines end a
// line and are dropped. A line of one physical line is a view of the text; the text of one
// joined from several is kept here until drop(). Lines of 2.1 cards are read by 2.1's rules
// (version): a fold keeps its blank, which stands where the line was broken, and base64 goes on
// over lines that do not start blank.
class LineReader {
  public:
    // numbered: the physical lines before the text, for the numbers of its lines.
    explicit LineReader(std::string_view text, Version version = Version::V30, int32_t numbered = 0)
        : text_(text), number_(numbered), version_(version) {}
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next line; false at the end of the text.
    bool next(Line *line);
    // The texts of the lines read so far go, but for that of keep.
    void drop(Line *keep);

  private:
    struct Physical {
        std::string_view text;    // without its line end
        std::string_view content; // after the byte-order marks it starts with
        size_t next;              // where the line after it starts
    };
    // The physical line at pos, into peeked_.
    const Physical &peek(size_t pos);

    std::string_view text_;
    size_t pos_ = 0;
    int32_t number_ = 0;
    Version version_;
    ValueBreaks breaks_;
    // The physical line at peekedAt_, looked at already: the one after the last line read.
    Physical peeked_{};
    size_t peekedAt_ = std::string_view::npos;
    std::list<std::string> joined_;
};

const LineReader::Physical &LineReader::peek(size_t pos) {
    if (peekedAt_ == pos)
        return peeked_;
    const size_t newline = text_.find('\n', pos);
    const size_t next = newline == std::string_view::npos ? text_.size() : newline + 1;
    size_t stop = newline == std::string_view::npos ? text_.size() : newline;
    if (stop > pos && text_[stop - 1] == '\r')
        --stop;
    const std::string_view text = text_.substr(pos, stop - pos);
    // Files joined one after another keep their byte-order marks: a line starts after one,
    // which stays outside it.
    std::string_view content = text;
    while (content.starts_with(kByteOrderMark))
        content.remove_prefix(kByteOrderMark.size());
    // Filled in place, field by field: a line returned and copied whole goes through the stack
    // in pieces that the wider loads after them cannot take from the stores, a stall per line.
    peeked_.text = text;
    peeked_.content = content;
    peeked_.next = next;
    peekedAt_ = pos;
    return peeked_;
}

bool LineReader::next(Line *line) {
    for (;;) {
        if (pos_ >= text_.size())
            return false;
        const Physical &first = peek(pos_);
        ++number_;
        const size_t begin = pos_ + (first.text.size() - first.content.size());
        pos_ = first.next;
        // After a blank line, a line that starts blank would continue another when written
        // back; its leading blanks carry nothing.
        if (const std::string_view text = trimmedFront(first.content); !text.empty()) {
            line->text = text;
            line->begin = begin;
            line->end = first.next;
            line->number = number_;
            line->joined = false;
            break;
        }
    }
    breaks_.start();
    auto grown = [this, line]() -> std::string & {
        if (!line->joined) {
            joined_.emplace_back(line->text);
            line->joined = true;
        }
        return joined_.back();
    };
    while (pos_ < text_.size()) {
        const Physical &more = peek(pos_);
        if (breaks_.softBreak(line->text) && !stopsASoftBreak(more.content)) {
            std::string &joined = grown();
            joined.pop_back();
            joined.append(more.text);
            line->text = joined;
        } else if (!more.text.empty() && (more.text[0] == ' ' || more.text[0] == '\t')) {
            std::string &joined = grown();
            joined.append(version_ == Version::V21 ? more.text : more.text.substr(1));
            line->text = joined;
        } else if (version_ == Version::V21 && isBase64Line(more.text) &&
                   breaks_.base64(line->text)) {
            std::string &joined = grown();
            joined.append(more.text);
            line->text = joined;
        } else {
            break;
        }
        ++number_;
        line->end = pos_ = more.next;
    }
    return true;
}

void LineReader::drop(Line *keep) {
    if (!keep->joined) {
        joined_.clear();
        return;
    }
    std::string text(keep->text);
    joined_.clear();
    keep->text = joined_.emplace_back(std::move(text));
}

// For lines kept as they are whose last value ends in quoted-printable soft line breaks, which a
// card's first or last line stopped: how those breaks end there, as they were read to, so that
// the value takes in no line put after it. Its line goes on one line of its own, as it reads
// without them: dropping only the '=' could leave a line the breaks joined that reads, without
// its '=', as a card's first or last line, or a blank one that a line put after it continues.
// None when the lines end in no such break.
struct EndedValue {
    size_t from = 0, to = 0; // the bytes of lines that text replaces: up to the last line end
    std::string text;
};
std::optional<EndedValue> endedValue(std::string_view lines, Version version) {
    const size_t last = lines.find_last_not_of("\r\n");
    if (last == std::string_view::npos || lines[last] != '=')
        return std::nullopt;
    LineReader reader(lines, version);
    Line line{};
    for (Line read; reader.next(&read);)
        line = read;
    if (line.end != lines.size())
        return std::nullopt;
    ValueBreaks value;
    std::string_view text = line.text;
    while (value.softBreak(text))
        text.remove_suffix(1);
    if (text.size() == line.text.size())
        return std::nullopt;
    EndedValue ended;
    ended.from = line.begin;
    while (lines[ended.from] == ' ' || lines[ended.from] == '\t')
        ++ended.from;
    ended.to = last + 1;
    ended.text = text;
    // A CR that ends the line as it reads is part of it, read from inside a physical line that
    // the '=' ended: before a line end of LF alone (or one put after it, which completes a CR)
    // it would read as half of that end, and a '=' before it would break the line again. A
    // second CR, the first half of the end, keeps it.
    if (ended.text.ends_with('\r') && !lines.substr(ended.to).starts_with('\r'))
        ended.text += '\r';
    return ended;
}

// The line end a text uses first; CRLF when it has none.
std::string firstLineEnd(std::string_view text) {
    size_t newline = text.find('\n');
    return newline != std::string_view::npos && (newline == 0 || text[newline - 1] != '\r')
               ? "\n"
               : "\r\n";
}

// ---- Properties.

struct Parameter {
    std::string_view name;  // as written; TYPE for a type written without a name
    std::string_view value; // without its quotes
    std::string_view raw;   // as written
    uint32_t segment;       // the ";name=values" of the line it is in, from 0
    bool bare;              // a type in the older form
};

// A ";name=values" of a line, or ";type" in the older form some programs still write.
struct Segment {
    size_t begin, end; // its bytes in the line, from its ';'
    std::string_view name;
};

// [group "."] name *(";" parameter) ":" value, as views of the line.
struct ContentLine {
    std::string_view group; // empty: none
    std::string_view name;
    std::vector<Parameter> parameters;
    std::vector<Segment> segments;
    std::string_view value;
    std::string decoded; // the value undone from its encoding, when it had one

    const Parameter *find(std::string_view parameter) const {
        for (const Parameter &p : parameters)
            if (sameWord(p.name, parameter))
                return &p;
        return nullptr;
    }
    bool is(std::string_view property) const { return sameWord(name, property); }
};

constexpr auto kNameChars = [] {
    std::array<bool, 256> chars{};
    for (int c = 0; c < 256; ++c)
        chars[c] =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    return chars;
}();
bool isNameChar(char c) {
    return kNameChars[static_cast<unsigned char>(c)];
}

std::string_view nameAt(std::string_view line, size_t *i) {
    const size_t start = *i;
    size_t end = start;
    while (end < line.size() && isNameChar(line[end]))
        ++end;
    *i = end;
    return {line.data() + start, end - start};
}

// A parameter without "=" is a type (an older form some programs still write).
bool parseLine(std::string_view line, ContentLine *out) {
    out->group = {};
    out->parameters.clear();
    out->segments.clear();
    size_t i = 0;
    std::string_view name = nameAt(line, &i);
    if (i < line.size() && line[i] == '.') {
        ++i;
        out->group = name;
        name = nameAt(line, &i);
    }
    if (name.empty())
        return false;
    out->name = name;
    while (i < line.size() && line[i] == ';') {
        const size_t start = i++;
        const auto segment = static_cast<uint32_t>(out->segments.size());
        std::string_view parameter = nameAt(line, &i);
        if (parameter.empty())
            return false;
        if (i >= line.size() || line[i] != '=') {
            out->parameters.push_back({"TYPE", parameter, parameter, segment, true});
            out->segments.push_back({start, i, "TYPE"});
            continue;
        }
        ++i;
        for (;;) {
            const size_t from = i;
            std::string_view value;
            if (i < line.size() && line[i] == '"') {
                size_t close = line.find('"', i + 1);
                if (close == std::string_view::npos)
                    return false;
                value = line.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                while (i < line.size() && line[i] != ';' && line[i] != ':' && line[i] != ',' &&
                       line[i] != '"')
                    ++i;
                value = line.substr(from, i - from);
            }
            out->parameters.push_back(
                {parameter, value, line.substr(from, i - from), segment, false});
            if (i < line.size() && line[i] == ',') {
                ++i;
                continue;
            }
            break;
        }
        out->segments.push_back({start, i, parameter});
    }
    if (i >= line.size() || line[i] != ':')
        return false;
    out->value = line.substr(i + 1);
    return true;
}

// ---- Values.

// Escapes. In 3.0 and 4.0 a backslash escapes the character after it. 2.1 has one escape, "\;"
// for a ';' in a part of a value of parts; elsewhere a backslash is text. So that a part may end
// in a backslash, the backslashes just before a ';' or at the end of a part go in pairs there,
// each pair one backslash, and an odd one left over escapes the ';'.

// The end of the backslashes from at in a part of a 2.1 value; paired: whether they go in pairs.
size_t backslashesEnd(std::string_view part, size_t at, bool *paired) {
    const size_t end = std::min(part.find_first_not_of('\\', at), part.size());
    *paired = end == part.size() || part[end] == ';';
    return end;
}

// Text with its backslash escapes undone into out; an escape this reader does not know is kept
// as it is. inParts: the text is a part of a value of parts.
void unescape(std::string_view text, std::string *into, Version version, bool inParts = false) {
    std::string &out = *into;
    out.clear();
    if (text.find('\\') == std::string_view::npos || (version == Version::V21 && !inParts)) {
        out.assign(text);
        return;
    }
    if (version == Version::V21) {
        for (size_t i = 0; i < text.size();) {
            if (text[i] != '\\') {
                out += text[i++];
                continue;
            }
            bool paired;
            const size_t end = backslashesEnd(text, i, &paired);
            const size_t count = end - i;
            out.append(paired ? count / 2 : count, '\\');
            i = end;
            if (paired && count % 2 != 0) // the ';' it escapes, or a last one on its own
                out += i < text.size() ? text[i++] : '\\';
        }
        return;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char next = text[++i];
        if (next == 'n' || next == 'N')
            out += '\n';
        else if (next == '\\' || next == ',' || next == ';' || next == ':')
            out += next;
        else
            out.append({c, next});
    }
}
std::string unescape(std::string_view text, Version version) {
    std::string out;
    unescape(text, &out, version);
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Quoted-printable text decoded (its soft line breaks are gone already, but for one that ends
// it, where no line followed before the card's end) into out; false when it holds another '='
// that is not followed by two hex digits.
bool decodeQuotedPrintable(std::string_view text, std::string *out) {
    out->clear();
    out->reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '=') {
            *out += c;
            continue;
        }
        if (i + 1 == text.size())
            break;
        if (i + 2 >= text.size())
            return false;
        const int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        *out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// The parts of a compound value as written (separated by unescaped ';'), one at a time.
class Components {
  public:
    Components(std::string_view value, Version version) : rest_(value), version_(version) {}
    bool done() const noexcept { return done_; }
    std::string_view next() noexcept {
        if (version_ != Version::V21) {
            // A backslash escapes the character after it.
            for (size_t i = 0; i < rest_.size(); ++i) {
                if (rest_[i] == '\\')
                    ++i;
                else if (rest_[i] == ';')
                    return partTo(i);
            }
        } else {
            size_t backslashes = 0; // just before i
            for (size_t i = 0; i < rest_.size(); ++i) {
                const char c = rest_[i];
                if (c == ';' && backslashes % 2 == 0)
                    return partTo(i);
                backslashes = c == '\\' ? backslashes + 1 : 0;
            }
        }
        done_ = true;
        return rest_;
    }

  private:
    // The part up to the ';' at i, which goes with it.
    std::string_view partTo(size_t i) noexcept {
        const std::string_view part = rest_.substr(0, i);
        rest_.remove_prefix(i + 1);
        return part;
    }

    std::string_view rest_;
    Version version_;
    bool done_ = false;
};

// The parts of a compound value, each unescaped, at least count of them (the missing ones
// empty).
void components(std::string_view value, size_t count, Version version,
                std::vector<std::string> *parts) {
    size_t n = 0;
    for (Components each(value, version); !each.done(); ++n) {
        if (parts->size() <= n)
            parts->emplace_back();
        unescape(each.next(), &(*parts)[n], version, true);
    }
    for (; n < count; ++n) {
        if (parts->size() <= n)
            parts->emplace_back();
        (*parts)[n].clear();
    }
}

// Calls visit with each item of a parameter value: a value in quotes may hold a list of its own.
template <typename Visit> void forEachItem(std::string_view value, Visit &&visit) {
    for (;;) {
        const size_t comma = value.find(',');
        visit(trimmed(value.substr(0, comma)));
        if (comma == std::string_view::npos)
            return;
        value.remove_prefix(comma + 1);
    }
}

// Escapes for a text value, or a part of one (inParts). In 2.1 only a part has them (a line
// break in its values is written in quoted-printable).
std::string escape(std::string_view text, Version version, bool inParts = false) {
    std::string out;
    out.reserve(text.size());
    if (version == Version::V21) {
        for (size_t i = 0; i < text.size(); ++i) {
            if (!inParts || (text[i] != ';' && text[i] != '\\')) {
                out += text[i];
            } else if (text[i] == ';') {
                out += "\\;";
            } else {
                bool paired;
                const size_t end = backslashesEnd(text, i, &paired);
                out.append(paired ? 2 * (end - i) : end - i, '\\');
                i = end - 1;
            }
        }
        return out;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\\n";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == ',' || c == ';') {
            out.append({'\\', c});
        } else {
            out += c;
        }
    }
    return out;
}

// ---- URIs.

// The characters a URI holds as they are: its unreserved and reserved ones but for '#', which
// would end it. '%' starts an escape.
constexpr auto kUriChars = [] {
    std::array<bool, 256> chars{};
    for (int c = 0; c < 256; ++c)
        chars[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    for (unsigned char c : std::string_view("-._~:/?[]@!$&'()*+,;="))
        chars[c] = true;
    return chars;
}();
bool isUriChar(char c) {
    return kUriChars[static_cast<unsigned char>(c)];
}
bool startsAnEscape(std::string_view text, size_t at) {
    return at + 2 < text.size() && text[at] == '%' && hexDigit(text[at + 1]) >= 0 &&
           hexDigit(text[at + 2]) >= 0;
}
void appendEscaped(std::string &out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.append({'%', kHex[c >> 4], kHex[c & 15]});
}

// A part of a URI that stands for text of its own (a phone number, a messaging user name): each
// byte a URI does not hold as it is, '%' too, percent-encoded, so that percentDecoded gives the
// text back.
std::string uriPart(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (isUriChar(c))
            out += c;
        else
            appendEscaped(out, static_cast<unsigned char>(c));
    return out;
}
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (startsAnEscape(text, i)) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}
// A URL in its URI form: what no URI holds percent-encoded, the rest (its escapes and its '#')
// as it is.
std::string uriForm(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    for (size_t i = 0; i < url.size(); ++i)
        if (isUriChar(url[i]) || url[i] == '#' || startsAnEscape(url, i))
            out += url[i];
        else
            appendEscaped(out, static_cast<unsigned char>(url[i]));
    return out;
}
// Whether a phone's value is a URI, which holds the number in its part after the scheme.
bool isTelUri(std::string_view value) {
    return startsWithWord(value, "tel:");
}

// A parameter value of this program's own: caret escapes (^n, ^^, ^'), always quoted.
std::string quoteParameter(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '^')
            out += "^^";
        else if (c == '\n')
            out += "^n";
        else if (c == '"')
            out += "^'";
        else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            out += c;
    }
    return out + '"';
}
std::string unquoteParameter(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '^' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        if (next == 'n')
            out += '\n';
        else if (next == '\'')
            out += '"';
        else if (next == '^')
            out += '^';
        else
            out.append({'^', next});
    }
    return out;
}

// A list of parts as one text, each written with its length, so that no two lists make one
// text.
void appendPart(std::string &text, std::string_view part) {
    text.append(std::to_string(part.size())).append(1, ':').append(part);
}

const std::string kNoText;
// The text of a property (FirstName .. Note); empty when it has none.
const std::string &textOf(const Record &record, Property property) {
    const std::optional<std::string> &value = record.texts[static_cast<size_t>(property)];
    return value ? *value : kNoText;
}
// The parts of a name and of an organisation, in the order of their compound values.
constexpr Property kNameParts[] = {Property::LastName, Property::FirstName, Property::MiddleName,
                                   Property::Prefix, Property::Suffix};
constexpr Property kOrganizationParts[] = {Property::Organization, Property::Department};

// The bit of a type among the label words; 0 for another type.
uint32_t labelWord(std::string_view type) {
    for (size_t i = 0; i < std::size(kLabelWords); ++i)
        if (sameWord(type, kLabelWords[i]))
            return uint32_t{1} << i;
    return 0;
}

// The label that a text's types or its own label parameter stand for; empty: none.
std::string labelOf(const ContentLine &property) {
    if (const Parameter *label = property.find(kLabelParameter))
        return unquoteParameter(label->value);
    uint32_t types = 0;
    for (const Parameter &p : property.parameters)
        if (sameWord(p.name, "TYPE"))
            forEachItem(p.value, [&types](std::string_view type) { types |= labelWord(type); });
    for (size_t i = 0; i < std::size(kLabelTypes); ++i)
        if ((types & kLabelTypeWords[i]) == kLabelTypeWords[i])
            return kLabelTypes[i].label;
    return {};
}

// The parameters that carry a label: its types (in 2.1 each on its own, without a name, as
// 2.1 writes them), or a label of its own.
std::string labelParameter(const std::string &label, Version version) {
    if (label.empty())
        return {};
    for (const LabelTypes &entry : kLabelTypes) {
        if (label != entry.label)
            continue;
        if (version != Version::V21)
            return std::string(";TYPE=") + entry.types;
        std::string out;
        forEachItem(entry.types, [&out](std::string_view type) {
            out += ';';
            for (char c : type)
                out += upper(c);
        });
        return out;
    }
    return std::string(";") + kLabelParameter + "=" + quoteParameter(label);
}

bool isDigits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return !text.empty();
}
int32_t numberOf(std::string_view digits) {
    int32_t n = 0;
    for (char c : digits)
        n = n * 10 + (c - '0');
    return n;
}

// A date as "YYYY-MM-DD" or "YYYYMMDD", possibly followed by a time.
bool parseDate(std::string_view value, Date *date) {
    value = trimmed(value);
    if (size_t t = value.find_first_of("Tt"); t != std::string_view::npos)
        value = value.substr(0, t);
    std::string_view year, month, day;
    if (value.size() == 10 && value[4] == '-' && value[7] == '-') {
        year = value.substr(0, 4), month = value.substr(5, 2), day = value.substr(8, 2);
    } else if (value.size() == 8) {
        year = value.substr(0, 4), month = value.substr(4, 2), day = value.substr(6, 2);
    } else {
        return false;
    }
    if (!isDigits(year) || !isDigits(month) || !isDigits(day))
        return false;
    Date d{numberOf(year), numberOf(month), numberOf(day)};
    static constexpr int32_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 ||
        d.day > (d.month == 2 && !leap ? 28 : kDays[d.month - 1]))
        return false;
    *date = d;
    return true;
}

std::string dateText(const Date &date, Version version) {
    char text[40]; // room for any int32 fields
    std::snprintf(text, sizeof text, version == Version::V40 ? "%04d%02d%02d" : "%04d-%02d-%02d",
                  date.year, date.month, date.day);
    return text;
}

// Whether a type written without a name is an encoding (2.1's form).
bool isEncodingWord(std::string_view type) {
    for (std::string_view word : {"quoted-printable", "base64", "8bit", "7bit"})
        if (sameWord(type, word))
            return true;
    return false;
}

// The encoding a line's parameters declare: its encoding parameter, or a type (one in the older
// form in any letter case; quoted-printable also with a name, as written).
Encoding encodingOf(const ContentLine &p) {
    Encoding bare = Encoding::None;
    for (const Parameter &parameter : p.parameters) {
        if (parameter.bare
                ? sameWord(parameter.value, "quoted-printable")
                : sameWord(parameter.name, "TYPE") && parameter.value == "quoted-printable")
            return Encoding::QuotedPrintable;
        if (parameter.bare && sameWord(parameter.value, "base64"))
            bare = Encoding::Base64;
    }
    const Parameter *encoding = p.find("ENCODING");
    if (!encoding)
        return bare;
    const std::string_view name = encoding->value;
    if (sameWord(name, "quoted-printable"))
        return Encoding::QuotedPrintable;
    if (sameWord(name, "b") || sameWord(name, "base64"))
        return Encoding::Base64;
    return sameWord(name, "8bit") || sameWord(name, "7bit") ? bare : Encoding::Other;
}

Encoding declaredEncoding(std::string_view head) {
    ContentLine p;
    return parseLine(head, &p) ? encodingOf(p) : Encoding::None;
}

// The set text is in: of one whose order of bytes a byte-order mark tells, text without a mark is
// big-endian, which the converter would otherwise read in this machine's order.
std::string_view inOrder(std::string_view charset, std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> kMarkedSets[] = {
        {"UTF-16", "UTF-16BE"}, {"UTF16", "UTF-16BE"},  {"UCS-2", "UCS-2BE"},
        {"UCS2", "UCS-2BE"},    {"UTF-32", "UTF-32BE"}, {"UTF32", "UTF-32BE"}};
    const bool marked = text.starts_with("\xFE\xFF") || text.starts_with("\xFF\xFE") ||
                        text.starts_with(std::string_view("\0\0\xFE\xFF", 4));
    for (const auto &[name, bigEndian] : kMarkedSets)
        if (sameWord(charset, name))
            return marked ? charset : bigEndian;
    return charset;
}

// Text in a character set, converted to UTF-8 into out; false when it holds bytes the set does
// not have. Of a set not known by that name, only text in ASCII is read (as it is).
bool toUtf8(std::string_view charset, std::string_view text, std::string *out) {
    // The name of a set, and nothing the converter would take for options or for the locale's.
    bool named = !charset.empty();
    for (char c : charset)
        named = named && (isNameChar(c) || c == '_' || c == '.' || c == ':');
    charset = inOrder(charset, text);
    const iconv_t converter =
        named ? iconv_open("UTF-8", std::string(charset).c_str()) : reinterpret_cast<iconv_t>(-1);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        for (char c : text)
            if (static_cast<unsigned char>(c) >= 0x80)
                return false;
        out->assign(text);
        return true;
    }
    out->resize(text.size() * 2 + 16);
    char *in = const_cast<char *>(text.data()); // iconv reads it only
    size_t inLeft = text.size(), done = 0;
    bool ok = true;
    for (bool flushing = false;;) {
        char *to = out->data() + done;
        size_t toLeft = out->size() - done;
        const size_t result = flushing ? iconv(converter, nullptr, nullptr, &to, &toLeft)
                                       : iconv(converter, &in, &inLeft, &to, &toLeft);
        done = out->size() - toLeft;
        if (result != static_cast<size_t>(-1)) {
            if (flushing)
                break;
            flushing = true; // then the end of a shift sequence, if any
        } else if (errno == E2BIG) {
            out->resize(out->size() * 2);
        } else {
            ok = false; // a byte the set does not have, or a character cut off at the end
            break;
        }
    }
    iconv_close(converter);
    out->resize(ok ? done : 0);
    return ok;
}

// A value's text, undone from the encoding its parameters declare and in UTF-8; false for one
// this reader does not read (base64, or text that is not in the character set named).
bool decodeValue(ContentLine *p) {
    const Encoding encoding = encodingOf(*p);
    if (encoding == Encoding::Base64 || encoding == Encoding::Other)
        return false;
    const bool quoted = encoding == Encoding::QuotedPrintable;
    const Parameter *charset = p->find("CHARSET");
    const bool converted =
        charset && !sameWord(charset->value, "utf-8") && !sameWord(charset->value, "us-ascii");
    if (!quoted && !converted)
        return true;
    if (quoted) {
        if (!decodeQuotedPrintable(p->value, &p->decoded))
            return false;
        p->value = p->decoded;
    }
    if (converted) {
        std::string text;
        if (!toUtf8(charset->value, p->value, &text))
            return false;
        p->decoded = std::move(text);
        p->value = p->decoded;
    }
    return true;
}

// The id a card asks for when read: its id line's (stored > 0), else one made from its UID or,
// without one, from its text without its last line end (which a card at the end of a file may
// lack), kFirstKeyedId and up.
int32_t askedId(int32_t stored, const std::string &uid, std::string_view text) {
    if (stored > 0)
        return stored;
    if (!uid.empty())
        text = uid;
    else
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.remove_suffix(1);
    uint64_t hash = 0xcbf29ce484222325u; // FNV-1a
    for (char c : text)
        hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3u;
    return kFirstKeyedId + static_cast<int32_t>(hash % (INT32_MAX - kFirstKeyedId));
}

// ---- Reading a card.

struct CardLine {
    size_t begin, end; // its bytes in the card's text, folds and line end included
    Kind kind;
    // Which entry of its kind it gave the record read (the place in the list; 0 for a single
    // value); an id line: its id, 0 when it is no valid one.
    int32_t entry;
};

// A card as it was read, line by line: what comparing it with its record and editing it need.
struct CardText {
    std::string_view text;       // from its BEGIN line to the end of its END line
    std::vector<CardLine> lines; // every line, BEGIN and END too
    uint32_t linesOfKind[kKindCount] = {};
    size_t versionLine = 0; // the VERSION line, else the BEGIN line
    Version version = Version::V30;
    std::string lineEnd; // its first, for lines made anew
    std::string uid;     // its first UID's value; empty: none
    // The id the card asks for when read: its id line's, else one made from its UID or, without
    // one, its text, so that it does not depend on the cards before it.
    int32_t askedId = -1;
    Record read; // what it gives the record (detailed reads only)
};

// A messaging address as a line holds it: the service is the scheme of its value, or the one
// its own parameter names; the user name is the rest of the URI, its percent-encoding undone.
struct MessagingAddress {
    std::string scheme, service, user; // scheme: empty for none
};
MessagingAddress messagingAddress(const ContentLine &p, Version version) {
    MessagingAddress address;
    std::string value = unescape(p.value, version);
    const size_t schemeEnd = value.find(':');
    if (schemeEnd != std::string::npos) {
        address.scheme = value.substr(0, schemeEnd);
        address.service = address.scheme;
        address.user = percentDecoded(std::string_view(value).substr(schemeEnd + 1));
    } else {
        address.user = std::move(value);
    }
    if (const Parameter *named = p.find(kServiceParameter))
        address.service = unquoteParameter(named->value);
    return address;
}

// The kind of line a property makes, by its name alone.
Kind kindOf(std::string_view name) {
    if (name.empty())
        return Kind::Other;
    for (size_t k = 1; k < kKindCount; ++k)
        if (lower(name[0]) == lower(kPropertyNames[k][0]) && sameWord(name, kPropertyNames[k]))
            return static_cast<Kind>(k);
    return Kind::Other;
}

// The property a line of one text or of a list entry holds: a nickname, a title or a note; a
// phone, an e-mail address, a URL, an address or a messaging address.
Property propertyOf(Kind kind) {
    switch (kind) {
    case Kind::Nickname:
        return Property::Nickname;
    case Kind::Title:
        return Property::JobTitle;
    case Kind::Phone:
        return Property::Phone;
    case Kind::Email:
        return Property::Email;
    case Kind::Url:
        return Property::Url;
    case Kind::Address:
        return Property::Address;
    case Kind::InstantMessage:
        return Property::InstantMessage;
    default:
        return Property::Note;
    }
}

// What reading a card works in, kept from one card to the next for its room.
struct ReadRoom {
    ContentLine line;
    std::vector<std::string> parts;
    std::vector<Line> lines; // a 2.1 card's, read again
};

// Reads a card's lines into its record; detailed: what each line holds too, for an edit.
class CardReader {
  public:
    CardReader(CardText *card, Record *record, std::vector<std::string> *problems, bool detailed,
               ReadRoom *room)
        : card_(*card), record_(*record), problems_(*problems), room_(*room), detailed_(detailed) {}

    void read(const Line &line, size_t base) {
        if (detailed_)
            card_.lines.push_back({line.begin - base, line.end - base, Kind::Other, 0});
        ContentLine &property = room_.line;
        if (!parseLine(line.text, &property)) {
            problem(line, "a line that is not a property; kept as it is");
            return;
        }
        if (detailed_ && property.is("VERSION") && card_.versionLine == 0)
            card_.versionLine = card_.lines.size() - 1;
        if (decodeValue(&property))
            map(property);
    }

    void finish() {
        card_.askedId = askedId(record_.id, card_.uid, card_.text);
        if (detailed_)
            for (const CardLine &line : card_.lines)
                ++card_.linesOfKind[static_cast<size_t>(line.kind)];
    }

  private:
    void problem(const Line &line, const char *what) {
        problems_.push_back("line " + std::to_string(line.number) + ": " + what);
    }

    // A single-valued property is read from its first line; a second one stays as it is.
    static bool first(bool *seen) {
        if (*seen)
            return false;
        *seen = true;
        return true;
    }

    // Says what the line holds, for an edit.
    void mapped(Kind kind, int32_t entry = 0) {
        if (!detailed_)
            return;
        card_.lines.back().kind = kind;
        card_.lines.back().entry = entry;
    }

    // Fills the record from one property and says what the line holds; a line that fills
    // nothing is kept as it is.
    void map(const ContentLine &p) {
        const Kind kind = kindOf(p.name);
        switch (kind) {
        case Kind::Other:
            for (std::string_view property : kKindProperties)
                if (p.is(property) && sameWord(trimmed(p.value), "group"))
                    record_.isPerson = false;
            if (p.is("UID") && card_.uid.empty())
                card_.uid = trimmed(p.value);
            return;
        case Kind::Id: {
            // Every id line is the record's; the first valid one names it.
            std::string_view digits = trimmed(p.value);
            int64_t id = 0;
            if (isDigits(digits) && digits.size() <= 10)
                for (char c : digits)
                    id = id * 10 + (c - '0');
            const bool valid = id > 0 && id <= INT32_MAX;
            if (valid && record_.id <= 0)
                record_.id = static_cast<int32_t>(id);
            mapped(Kind::Id, valid ? static_cast<int32_t>(id) : 0);
            return;
        }
        case Kind::FormattedName:
            if (first(&seenFormattedName_))
                mapped(Kind::FormattedName);
            return;
        // A value that gives the record nothing is kept as it is, so that it neither hides a
        // later one nor goes missing.
        case Kind::Name:
        case Kind::Organization: {
            const bool isName = kind == Kind::Name;
            std::span<const Property> parts(isName ? std::span<const Property>(kNameParts)
                                                   : std::span<const Property>(kOrganizationParts));
            std::vector<std::string> &values = room_.parts;
            components(p.value, parts.size(), card_.version, &values);
            bool empty = true;
            for (size_t i = 0; i < parts.size(); ++i)
                empty = empty && values[i].empty();
            if ((empty && !isName) || !first(isName ? &seenName_ : &seenOrganization_))
                return;
            for (size_t i = 0; i < parts.size(); ++i)
                if (!values[i].empty())
                    record_.texts[static_cast<size_t>(parts[i])] = values[i];
            mapped(kind);
            return;
        }
        case Kind::Nickname:
        case Kind::Title:
        case Kind::Note: {
            std::string value = unescape(p.value, card_.version);
            bool *seen = kind == Kind::Nickname ? &seenNickname_
                         : kind == Kind::Title  ? &seenTitle_
                                                : &seenNote_;
            if (value.empty() || !first(seen))
                return;
            record_.texts[static_cast<size_t>(propertyOf(kind))] = std::move(value);
            mapped(kind);
            return;
        }
        case Kind::Birthday: {
            Date date;
            const Parameter *type = p.find("VALUE");
            if (record_.birthday || (type && !sameWord(type->value, "date")) ||
                !parseDate(p.value, &date))
                return;
            record_.birthday = date;
            mapped(Kind::Birthday);
            return;
        }
        case Kind::Phone:
        case Kind::Email:
        case Kind::Url: {
            std::string value = unescape(p.value, card_.version);
            if (kind == Kind::Phone && isTelUri(value))
                value = percentDecoded(std::string_view(value).substr(4));
            std::optional<std::vector<LabeledText>> &list = kind == Kind::Phone   ? record_.phones
                                                            : kind == Kind::Email ? record_.emails
                                                                                  : record_.urls;
            if (!list)
                list.emplace();
            list->push_back({labelOf(p), std::move(value)});
            mapped(kind, static_cast<int32_t>(list->size() - 1));
            return;
        }
        case Kind::Address: {
            std::vector<std::string> &parts = room_.parts;
            components(p.value, std::size(kAddressKeys), card_.version, &parts);
            LabeledDictionary entry;
            entry.label = labelOf(p);
            for (size_t i = 0; i < std::size(kAddressKeys); ++i)
                if (!parts[i].empty())
                    entry.set(kAddressKeys[i], parts[i]);
            mapped(Kind::Address, addTo(record_.addresses, std::move(entry)));
            return;
        }
        case Kind::InstantMessage: {
            MessagingAddress address = messagingAddress(p, card_.version);
            LabeledDictionary entry;
            entry.label = labelOf(p);
            if (!address.service.empty())
                entry.set(kKeyService, address.service);
            if (!address.user.empty())
                entry.set(kKeyUsername, address.user);
            mapped(Kind::InstantMessage, addTo(record_.instantMessages, std::move(entry)));
            return;
        }
        }
    }

    // Its place in the list.
    static int32_t addTo(std::optional<std::vector<LabeledDictionary>> &list,
                         LabeledDictionary entry) {
        if (!list)
            list.emplace();
        list->push_back(std::move(entry));
        return static_cast<int32_t>(list->size() - 1);
    }

    CardText &card_;
    Record &record_;
    std::vector<std::string> &problems_;
    ReadRoom &room_;
    const bool detailed_;
    bool seenName_ = false, seenFormattedName_ = false, seenOrganization_ = false,
         seenNickname_ = false, seenTitle_ = false, seenNote_ = false;
};

// A card may hold another: 2.1 writes an agent's card on the lines after the AGENT line whose
// value it is. Whether a line of a card is one whose value is the card on the lines after it.
bool holdsACard(std::string_view line) {
    ContentLine p;
    return parseLine(line, &p) && p.is("AGENT") && trimmed(p.value).empty();
}

// Whether each line of a card between its BEGIN and END lines, taken in order, is one of a card
// inside it, which is part of that line's value and not a line of the card's own.
class InnerCards {
  public:
    bool hold(std::string_view line) {
        if (isBegin(line)) {
            ++depth_;
            return true;
        }
        if (depth_ == 0)
            return false;
        if (isEnd(line))
            --depth_;
        return true;
    }

  private:
    size_t depth_ = 0;
};

// Whether this reader reads a card of the version it declares (on its lines between BEGIN and
// END), and which that is. A card without one is read as 3.0.
bool readsVersion(std::span<const Line> lines, Version *version, std::string *declared) {
    static constexpr std::pair<std::string_view, Version> kVersions[] = {
        {"2.1", Version::V21}, {"3.0", Version::V30}, {"4.0", Version::V40}};
    *version = Version::V30;
    ContentLine p;
    InnerCards inner;
    for (const Line &line : lines) {
        if (inner.hold(line.text) || !parseLine(line.text, &p) || !p.is("VERSION"))
            continue;
        const std::string_view v = trimmed(p.value);
        *declared = std::string(v);
        for (const auto &[name, known] : kVersions)
            if (v == name) {
                *version = known;
                return true;
            }
        return false;
    }
    return true;
}

// Reads the card on lines of text (from its BEGIN line to its END line), of the version given.
// The lines of a 2.1 card are read again first, by 2.1's rules. The lines of a card inside it
// are kept as they are.
void readCard(std::string_view text, std::span<const Line> lines, Version version, bool detailed,
              CardText *card, Record *record, std::vector<std::string> *problems, ReadRoom *room) {
    const size_t base = lines.front().begin;
    card->text = text.substr(base, lines.back().end - base);
    card->version = version;
    if (detailed)
        card->lineEnd = firstLineEnd(card->text);
    // The card's lines from at in its text.
    auto readLines = [&](std::span<const Line> cardLines, size_t at) {
        CardReader reader(card, record, problems, detailed, room);
        InnerCards inner;
        for (size_t k = 0; k < cardLines.size(); ++k) {
            const Line &line = cardLines[k];
            if (k != 0 && k + 1 != cardLines.size() && !inner.hold(line.text))
                reader.read(line, at);
            else if (detailed)
                card->lines.push_back({line.begin - at, line.end - at, Kind::Other, 0});
        }
        reader.finish();
    };
    if (version != Version::V21) {
        readLines(lines, base);
        return;
    }
    // It keeps the texts of the lines it joins.
    LineReader again(card->text, Version::V21, lines.front().number - 1);
    room->lines.clear();
    for (Line line; again.next(&line);)
        room->lines.push_back(line);
    readLines(room->lines, 0);
}

// A card of the file read again, line by line, for a comparison with its record or an edit,
// into card, of the version its first reading found; lines and room are room for its reading.
// All keep their room from one card to the next.
void parseCard(std::string_view text, Version version, CardText *card, std::vector<Line> *lines,
               ReadRoom *room) {
    LineReader reader(text);
    lines->clear();
    for (Line line; reader.next(&line);)
        lines->push_back(line);
    card->lines.clear();
    std::fill(std::begin(card->linesOfKind), std::end(card->linesOfKind), 0);
    card->versionLine = 0;
    card->uid.clear();
    card->read = Record{};
    std::vector<std::string> problems;
    readCard(text, *lines, version, true, card, &card->read, &problems, room);
}

// ---- Writing.

bool isScheme(std::string_view scheme) {
    bool valid = !scheme.empty() && lower(scheme[0]) >= 'a' && lower(scheme[0]) <= 'z';
    for (char c : scheme)
        valid = valid && (isNameChar(c) || c == '+' || c == '.');
    return valid;
}
// A URI scheme for a messaging service: its name in lower case when that is one, else "x-im".
std::string schemeFor(const std::string &service) {
    return isScheme(service) ? lowerText(service) : "x-im";
}

// A line folded into pieces of at most 75 bytes, never inside a UTF-8 sequence.
void appendFolded(std::string &out, std::string_view line, const std::string &lineEnd) {
    size_t limit = kFoldBytes;
    while (line.size() > limit) {
        size_t cut = limit;
        while (cut > 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(line.substr(0, cut)).append(lineEnd).append(" ");
        line.remove_prefix(cut);
        limit = kFoldBytes - 1; // the leading space counts
    }
    out.append(line).append(lineEnd);
}

// A line of a 2.1 card: its value, when plain text cannot carry it (a byte past ASCII, a control
// or a line break, a line too long to stand whole), in quoted-printable, in UTF-8, broken by
// soft line breaks, as 2.1 folds a line only at a blank, which stays in its value. Beside '='
// and what is not printable ASCII, ':' is encoded too, so that no line of it reads as a card's
// BEGIN or END line.
void appendVersion21(std::string &out, std::string_view head, std::string_view value,
                     const std::string &lineEnd) {
    bool plain = value.empty() || head.size() + 1 + value.size() <= kFoldBytes;
    bool ascii = true;
    for (char c : value) {
        plain = plain && c >= 0x20 && c < 0x7F;
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (plain) {
        out.append(head).append(1, ':').append(value).append(lineEnd);
        return;
    }
    const size_t start = out.size();
    out.append(head).append(ascii ? "" : ";CHARSET=UTF-8").append(";ENCODING=QUOTED-PRINTABLE:");
    size_t used = out.size() - start;
    for (size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        // A blank that ends the value would be taken for one a line may end with.
        const bool literal =
            c >= 0x20 && c < 0x7F && c != '=' && c != ':' && !(c == ' ' && i + 1 == value.size());
        const size_t width = literal ? 1 : 3;
        if (used + width + 1 > kFoldBytes) { // the soft line break's '=' too
            out.append(1, '=').append(lineEnd);
            used = 0;
        }
        if (literal) {
            out += static_cast<char>(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out.append({'=', kHex[c >> 4], kHex[c & 15]});
        }
        used += width;
    }
    out.append(lineEnd);
}

// A line to write: its group, name and parameters, and its value as written after the ':' (its
// escapes made, but not encoded).
struct LineText {
    std::string head;
    std::string value;
};

// A line in the form of a card of that version.
void appendLine(std::string &out, const LineText &line, Version version,
                const std::string &lineEnd) {
    if (version == Version::V21)
        appendVersion21(out, line.head, line.value, lineEnd);
    else if (line.head.size() + 1 + line.value.size() <= kFoldBytes)
        out.append(line.head).append(1, ':').append(line.value).append(lineEnd); // no fold
    else
        appendFolded(out, line.head + ":" + line.value, lineEnd);
}

// A compound value: its parts escaped, separated by ';'.
std::string compoundText(const Record &record, std::span<const Property> parts, Version version) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            text += ';';
        text += escape(textOf(record, parts[i]), version, true);
    }
    return text;
}

// A line as it is written: its name, the label it carries, parameters of this writer's own
// beside the label's, and its value.
struct Wanted {
    Kind kind;
    std::string_view name;
    bool labelled = false;
    std::string label;
    std::string parameters;
    std::string value;     // as written after the ':'
    std::string_view text; // a phone: its number as the record holds it
    std::string service;   // a messaging address: its service, and its address escaped
    std::string user;
};

// The line made anew.
LineText freshLine(const Wanted &wanted, Version version) {
    return {std::string(wanted.name) +
                (wanted.labelled ? labelParameter(wanted.label, version) : "") + wanted.parameters,
            wanted.value};
}

// ---- A record's entries, kind by kind, as the lines of a card hold them.

template <typename T> size_t sizeOf(const std::optional<std::vector<T>> *list) {
    return list && *list ? (*list)->size() : 0;
}

bool sameParts(const Record &a, const Record &b, std::span<const Property> parts) {
    for (Property part : parts)
        if (textOf(a, part) != textOf(b, part))
            return false;
    return true;
}

bool hasName(const Record &record) {
    for (Property part : kNameParts)
        if (!textOf(record, part).empty())
            return true;
    return false;
}

// How many lines of each kind a card for record holds. A card that was read (card) keeps a
// name and a formatted name only when it had one or they are new; a new card (no card) has
// both. An id line only withId.
struct WantedCounts {
    size_t of[kKindCount] = {};

    WantedCounts(const Record &record, const CardText *card, bool withId) {
        auto had = [card](Kind kind) {
            return !card || card->linesOfKind[static_cast<size_t>(kind)] > 0;
        };
        auto set = [this](Kind kind, size_t count) { of[static_cast<size_t>(kind)] = count; };
        set(Kind::Name, had(Kind::Name) || hasName(record));
        set(Kind::FormattedName,
            had(Kind::FormattedName) || !sameParts(record, card->read, kNameParts));
        set(Kind::Organization, !textOf(record, Property::Organization).empty() ||
                                    !textOf(record, Property::Department).empty());
        for (Kind kind : {Kind::Nickname, Kind::Title, Kind::Note})
            set(kind, !textOf(record, propertyOf(kind)).empty());
        set(Kind::Birthday, record.birthday.has_value());
        for (Kind kind : {Kind::Phone, Kind::Email, Kind::Url})
            set(kind, sizeOf(record.textList(propertyOf(kind))));
        for (Kind kind : {Kind::Address, Kind::InstantMessage})
            set(kind, sizeOf(record.dictionaryList(propertyOf(kind))));
        set(Kind::Id, withId);
    }
};

// Whether a line of the card read holds entry j of its kind in record. A formatted name holds
// the name it was read with.
bool holdsEntry(const CardText &card, const CardLine &line, const Record &record, size_t j) {
    const Record &read = card.read;
    switch (line.kind) {
    case Kind::Name:
    case Kind::FormattedName:
        return sameParts(read, record, kNameParts);
    case Kind::Organization:
        return sameParts(read, record, kOrganizationParts);
    case Kind::Nickname:
    case Kind::Title:
    case Kind::Note:
        return textOf(read, propertyOf(line.kind)) == textOf(record, propertyOf(line.kind));
    case Kind::Birthday:
        return read.birthday == record.birthday;
    case Kind::Phone:
    case Kind::Email:
    case Kind::Url:
        return (**read.textList(propertyOf(line.kind)))[line.entry] ==
               (**record.textList(propertyOf(line.kind)))[j];
    case Kind::Address:
    case Kind::InstantMessage:
        return (**read.dictionaryList(propertyOf(line.kind)))[line.entry] ==
               (**record.dictionaryList(propertyOf(line.kind)))[j];
    case Kind::Id:
        return line.entry == record.id;
    case Kind::Other:
        break;
    }
    return false;
}

// An entry of a list (at entry), or an id (entry itself), as one text, to find it among many.
std::string entryText(const Record &record, Kind kind, int32_t entry) {
    std::string text;
    if (const auto *list = record.textList(propertyOf(kind))) {
        appendPart(text, (**list)[entry].label);
        appendPart(text, (**list)[entry].value);
    } else if (const auto *list = record.dictionaryList(propertyOf(kind))) {
        appendPart(text, (**list)[entry].label);
        for (const auto &[key, value] : (**list)[entry].entries) {
            appendPart(text, key);
            appendPart(text, value);
        }
    } else {
        text = std::to_string(entry);
    }
    return text;
}

// The line that writes entry j of a kind in record.
Wanted wantedLine(const Record &record, Kind kind, size_t j, Version version) {
    Wanted wanted;
    wanted.kind = kind;
    wanted.name = kPropertyNames[static_cast<size_t>(kind)];
    switch (kind) {
    case Kind::Name:
        wanted.value = compoundText(record, kNameParts, version);
        break;
    case Kind::FormattedName:
        wanted.value = escape(record.compositeName(), version);
        break;
    case Kind::Organization:
        wanted.value = compoundText(record, kOrganizationParts, version);
        break;
    case Kind::Nickname:
    case Kind::Title:
    case Kind::Note:
        wanted.value = escape(textOf(record, propertyOf(kind)), version);
        break;
    case Kind::Birthday:
        wanted.value = dateText(*record.birthday, version);
        break;
    case Kind::Phone:
    case Kind::Email:
    case Kind::Url: {
        const LabeledText &entry = (**record.textList(propertyOf(kind)))[j];
        wanted.labelled = true;
        wanted.label = entry.label;
        // A number in a URI's form is written as a URI, which is read as one.
        wanted.value = kind == Kind::Url ? uriForm(entry.value)
                       : kind == Kind::Phone && isTelUri(entry.value)
                           ? "tel:" + uriPart(entry.value)
                           : escape(entry.value, version);
        wanted.text = entry.value;
        break;
    }
    case Kind::Address: {
        const LabeledDictionary &entry = (*record.addresses)[j];
        wanted.labelled = true;
        wanted.label = entry.label;
        for (size_t i = 0; i < std::size(kAddressKeys); ++i) {
            const std::string *part = entry.find(kAddressKeys[i]);
            if (i)
                wanted.value += ';';
            if (part)
                wanted.value += escape(*part, version, true);
        }
        break;
    }
    case Kind::InstantMessage: {
        const LabeledDictionary &entry = (*record.instantMessages)[j];
        const std::string *service = entry.find(kKeyService);
        const std::string *user = entry.find(kKeyUsername);
        wanted.labelled = true;
        wanted.label = entry.label;
        // The service is named in a parameter of its own; the address's scheme is the
        // service's name where that makes one.
        wanted.service = service ? *service : "";
        wanted.user = uriPart(user ? *user : "");
        wanted.parameters =
            std::string(";") + kServiceParameter + "=" + quoteParameter(wanted.service);
        wanted.value = schemeFor(wanted.service) + ":" + wanted.user;
        break;
    }
    case Kind::Id:
        wanted.value = std::to_string(record.id);
        break;
    case Kind::Other:
        break;
    }
    return wanted;
}

// The lines of a card sorted by kind, in order within each: those of kind k are
// order[from[k]] up to order[from[k + 1]].
struct LinesByKind {
    std::vector<uint32_t> order;
    uint32_t from[kKindCount + 1];

    void sort(const CardText &card) {
        uint32_t count = 0, next[kKindCount];
        for (size_t k = 0; k < kKindCount; ++k) {
            from[k] = next[k] = count;
            count += card.linesOfKind[k];
        }
        from[kKindCount] = count;
        order.resize(count);
        for (uint32_t x = 0; x < card.lines.size(); ++x)
            order[next[static_cast<size_t>(card.lines[x].kind)]++] = x;
    }
    std::span<const uint32_t> of(size_t kind) const {
        return {order.data() + from[kind], from[kind + 1] - from[kind]};
    }
};

// Whether the card as read holds record as it is now (whose lines are wanted): its lines of
// each kind, id lines aside, hold the record's entries of that kind one for one, in order.
bool holds(const CardText &card, const LinesByKind &byKind, const Record &record,
           const WantedCounts &wanted) {
    for (size_t k = 1; k < kKindCount; ++k) {
        const Kind kind = static_cast<Kind>(k);
        const std::span<const uint32_t> have = byKind.of(k);
        if (kind == Kind::Id)
            continue;
        if (have.size() != wanted.of[k])
            return false;
        for (size_t i = 0; i < have.size(); ++i)
            if (!holdsEntry(card, card.lines[have[i]], record, i))
                return false;
    }
    return true;
}

// A line break in a part of a value that was encoded: not to be written as it is.
bool holdsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// A compound value as wanted (its parts escaped), with each part that reads the same as the
// original's written as the original has it, and the original's parts beyond the wanted ones
// after them: an edit changes only the parts it changes, and lists inside the others keep their
// separators. A part that ends in a backslash is written anew: where it ended the value, that
// backslash escaped nothing, and before a ';' it would. a and b are room for the parts' texts.
std::string keptParts(std::string_view original, std::string_view wanted, Version version,
                      std::string &a, std::string &b) {
    std::string out;
    out.reserve(original.size() + wanted.size());
    Components have(original, version), want(wanted, version);
    for (bool first = true; !want.done(); first = false) {
        if (!first)
            out += ';';
        const std::string_view part = want.next();
        if (!have.done()) {
            const std::string_view was = have.next();
            unescape(was, &a, version, true);
            unescape(part, &b, version, true);
            if (a == b && !holdsLineBreak(was) && !was.ends_with('\\')) {
                out.append(was);
                continue;
            }
        }
        out.append(part);
    }
    while (!have.done()) {
        const std::string_view was = have.next();
        out += ';';
        if (holdsLineBreak(was)) {
            unescape(was, &a, version, true);
            out += escape(a, version, true);
        } else {
            out.append(was);
        }
    }
    return out;
}

// The line that takes the place of original (a line of a card, unfolded) for wanted: the
// original's group, name and parameters, less those the new entry makes untrue, with the new
// value. Untrue are an encoding (the value is written as plain text, or in a 2.1 card in the
// encoding it needs), a character set other than UTF-8 (in a 2.1 card any, as the encoding
// names its own), the types or the label of a label that changed, the service of a messaging
// address whose service changed, and the printed form, place or sort order of a value that
// changed. Of a value in parts, only the parts that changed are written anew. p and room are
// room for reading the original.
LineText editedLine(std::string_view original, const Wanted &wanted, Version version,
                    ContentLine &p, std::array<std::string, 2> &room) {
    if (!parseLine(original, &p) || !decodeValue(&p))
        return freshLine(wanted, version);
    const bool labelChanged = wanted.labelled && labelOf(p) != wanted.label;
    std::string value;
    bool serviceKept = false;
    if (wanted.kind == Kind::Name || wanted.kind == Kind::Organization ||
        wanted.kind == Kind::Address) {
        value = keptParts(p.value, wanted.value, version, room[0], room[1]);
    } else if (const Parameter *type = p.find("VALUE");
               wanted.kind == Kind::Phone &&
               (isTelUri(p.value) || (type && sameWord(type->value, "uri")))) {
        // A phone written as a URI stays one, with its scheme as written, and its parameters
        // stay as they are.
        value =
            (isTelUri(p.value) ? std::string(p.value.substr(0, 4)) : "tel:") + uriPart(wanted.text);
    } else {
        value = wanted.value;
    }
    if (wanted.kind == Kind::InstantMessage) {
        const MessagingAddress address = messagingAddress(p, version);
        // Its scheme as written, when that is one.
        serviceKept = isScheme(address.scheme) && address.service == wanted.service;
        if (serviceKept)
            value = address.scheme + ":" + wanted.user;
    }
    const bool valueChanged = value != p.value;
    auto untrue = [&](std::string_view name, const Parameter &first) {
        return sameWord(name, "ENCODING") ||
               (sameWord(name, "CHARSET") &&
                (version == Version::V21 || !sameWord(first.value, "utf-8"))) ||
               (labelChanged && sameWord(name, kLabelParameter)) ||
               (wanted.kind == Kind::InstantMessage && !serviceKept &&
                sameWord(name, kServiceParameter)) ||
               (valueChanged && wanted.kind == Kind::Address &&
                (sameWord(name, "LABEL") || sameWord(name, "GEO"))) ||
               (valueChanged && (wanted.kind == Kind::Name || wanted.kind == Kind::Organization) &&
                sameWord(name, "SORT-AS"));
    };
    auto typeHolds = [&](std::string_view type) {
        return !isEncodingWord(type) && !(labelChanged && labelWord(type));
    };
    LineText edited;
    std::string &out = edited.head;
    out.reserve(original.size() + 16);
    if (!p.group.empty())
        out.append(p.group).append(1, '.');
    out.append(p.name);
    size_t next = 0; // the first parameter of the segment
    for (uint32_t s = 0; s < p.segments.size(); ++s) {
        const Segment &segment = p.segments[s];
        const size_t first = next;
        while (next < p.parameters.size() && p.parameters[next].segment == s)
            ++next;
        const std::span<const Parameter> values(p.parameters.data() + first, next - first);
        const std::string_view whole = original.substr(segment.begin, segment.end - segment.begin);
        if (untrue(segment.name, values.front()))
            continue;
        if (!sameWord(segment.name, "TYPE")) {
            out.append(whole);
            continue;
        }
        // The types that still hold, each value in quotes with those of its list that do.
        std::string kept, items;
        bool all = true;
        for (const Parameter &type : values) {
            size_t count = 0, held = 0;
            items.clear();
            forEachItem(type.value, [&](std::string_view item) {
                ++count;
                if (typeHolds(item))
                    items.append(held++ ? "," : "").append(item);
            });
            all = all && held == count;
            if (held == 0)
                continue;
            kept.append(kept.empty() ? "" : ",");
            if (held == count)
                kept.append(type.raw);
            else
                kept.append(1, '"').append(items).append(1, '"');
        }
        if (all)
            out.append(whole);
        else if (!kept.empty())
            out.append(1, ';').append(segment.name).append(1, '=').append(kept);
    }
    if (labelChanged)
        out += labelParameter(wanted.label, version);
    if (!serviceKept)
        out += wanted.parameters;
    edited.value = std::move(value);
    return edited;
}

// What an edit of a card works in, kept from one card to the next for its room.
struct EditRoom {
    static constexpr size_t kNone = SIZE_MAX;
    struct Entry {
        Kind kind;
        size_t at; // in its kind's list
    };
    struct After {
        size_t line;
        Entry entry;
    };
    std::vector<uint8_t> keep;
    std::vector<Entry> replacement;
    std::vector<After> after;
    std::vector<size_t> match, nextMatch;
    ContentLine line; // a line replaced, read
    std::array<std::string, 2> parts;
};

// The card read, edited so that it holds record (whose lines, the id line aside, are wanted),
// with an id line when it has one or addId, put at the end of into: a
// line that holds an entry the record still has stays as it is, where it is; a changed entry
// takes the place of the line it replaces, keeping what of that line still holds; new entries
// follow the last line of their kind (or of the kinds before it); lines of removed entries go;
// every other line stays.
void editCard(const Record &record, const CardText &card, const LinesByKind &byKind,
              WantedCounts wanted, bool addId, std::string *into, EditRoom *room) {
    const std::vector<CardLine> &lines = card.lines;
    wanted.of[static_cast<size_t>(Kind::Id)] =
        card.linesOfKind[static_cast<size_t>(Kind::Id)] > 0 || addId;
    using Entry = EditRoom::Entry;
    using After = EditRoom::After;
    constexpr size_t kNone = EditRoom::kNone;
    std::vector<uint8_t> &keep = room->keep;
    std::vector<Entry> &replacement = room->replacement;
    std::vector<After> &after = room->after; // new lines after a line
    std::vector<size_t> &match = room->match, &nextMatch = room->nextMatch;
    keep.resize(lines.size());
    replacement.assign(lines.size(), {Kind::Other, kNone});
    after.clear();
    for (size_t x = 0; x < lines.size(); ++x)
        keep[x] = lines[x].kind == Kind::Other;
    size_t anchor = card.versionLine; // where a kind without lines goes
    for (size_t k = 1; k < kKindCount; ++k) {
        const Kind kind = static_cast<Kind>(k);
        const std::span<const uint32_t> have = byKind.of(k);
        const size_t want = wanted.of[k];
        if (have.empty() && want == 0)
            continue;
        // Each wanted entry is matched with the next line that holds it, in order; among many
        // lines, found through their entries' texts.
        match.assign(want, kNone);
        size_t last = kNone;
        constexpr size_t kFew = 8;
        if (have.size() <= kFew) {
            for (size_t j = 0; j < want; ++j)
                for (size_t i = last == kNone ? 0 : last + 1; i < have.size(); ++i)
                    if (holdsEntry(card, lines[have[i]], record, j)) {
                        last = match[j] = i;
                        break;
                    }
        } else {
            struct Positions {
                std::vector<size_t> at; // indices into have
                size_t next = 0;
            };
            std::unordered_map<std::string, Positions> byEntry;
            for (size_t i = 0; i < have.size(); ++i)
                byEntry[entryText(card.read, kind, lines[have[i]].entry)].at.push_back(i);
            for (size_t j = 0; j < want; ++j) {
                auto found = byEntry.find(entryText(
                    record, kind, kind == Kind::Id ? record.id : static_cast<int32_t>(j)));
                if (found == byEntry.end())
                    continue;
                Positions &p = found->second;
                while (p.next < p.at.size() && last != kNone && p.at[p.next] <= last)
                    ++p.next;
                if (p.next < p.at.size())
                    last = match[j] = p.at[p.next++];
            }
        }
        // The others take the place of the unmatched lines between their matched neighbours,
        // or follow the one before them.
        size_t limit = have.size();
        nextMatch.resize(want);
        for (size_t j = want; j-- > 0;) {
            nextMatch[j] = limit;
            if (match[j] != kNone)
                limit = match[j];
        }
        size_t previous = kNone; // index into have of the last line placed
        for (size_t j = 0; j < want; ++j) {
            if (match[j] != kNone) {
                keep[have[match[j]]] = true;
                previous = match[j];
                continue;
            }
            const size_t candidate = previous == kNone ? 0 : previous + 1;
            if (candidate < nextMatch[j]) {
                replacement[have[candidate]] = {kind, j};
                previous = candidate;
            } else if (previous != kNone) {
                after.push_back({have[previous], {kind, j}});
            } else if (nextMatch[j] < have.size()) {
                after.push_back({have[nextMatch[j]] - 1, {kind, j}});
            } else {
                after.push_back({anchor, {kind, j}});
            }
        }
        if (!have.empty())
            anchor = have.back();
    }
    // In the order of the lines they follow, each line's in the order they came (few of them).
    for (size_t i = 1; i < after.size(); ++i)
        for (size_t j = i; j > 0 && after[j].line < after[j - 1].line; --j)
            std::swap(after[j], after[j - 1]);

    std::string &out = *into;
    // The card's text is copied a stretch at a time: from copied up to where a line goes or
    // lines made anew come.
    size_t copied = 0;
    auto copyTo = [&](size_t end) {
        out.append(card.text.substr(copied, end - copied));
        copied = end;
    };
    // Line x unfolded, for use.
    auto withLine = [&](size_t x, auto &&use) {
        LineReader reader(card.text.substr(lines[x].begin, lines[x].end - lines[x].begin),
                          card.version);
        Line line;
        reader.next(&line);
        return use(line.text);
    };
    size_t next = 0; // in after
    auto putAfter = [&](size_t x) {
        for (; next < after.size() && after[next].line == x; ++next)
            appendLine(out,
                       freshLine(wantedLine(record, after[next].entry.kind, after[next].entry.at,
                                            card.version),
                                 card.version),
                       card.version, card.lineEnd);
    };
    for (size_t x = 0; x < lines.size(); ++x) {
        const Entry &entry = replacement[x];
        if (entry.at != kNone || !keep[x]) {
            copyTo(lines[x].begin);
            copied = lines[x].end;
            if (entry.at != kNone)
                withLine(x, [&](std::string_view line) {
                    appendLine(out,
                               editedLine(line,
                                          wantedLine(record, entry.kind, entry.at, card.version),
                                          card.version, room->line, room->parts),
                               card.version, card.lineEnd);
                });
        }
        if (next < after.size() && after[next].line == x) {
            // A line kept whose value ends in a soft line break (the card's end came after it)
            // would take in the lines that follow it: that break, which stands for nothing,
            // ends there, so that they follow it as they come in the record.
            const std::string_view text =
                card.text.substr(lines[x].begin, lines[x].end - lines[x].begin);
            const std::optional<EndedValue> ended =
                keep[x] && entry.at == kNone ? endedValue(text, card.version) : std::nullopt;
            if (ended) {
                copyTo(lines[x].begin);
                out.append(text.substr(0, ended->from))
                    .append(ended->text)
                    .append(text.substr(ended->to));
                copied = lines[x].end;
            } else {
                copyTo(lines[x].end);
            }
            putAfter(x);
        }
    }
    copyTo(card.text.size());
}

// A new card for record.
std::string newCard(const Record &record, const std::string &lineEnd) {
    std::string out;
    appendFolded(out, "BEGIN:VCARD", lineEnd);
    appendFolded(out, "VERSION:3.0", lineEnd);
    const WantedCounts wanted(record, nullptr, true);
    for (size_t k = 1; k < kKindCount; ++k)
        for (size_t j = 0; j < wanted.of[k]; ++j)
            appendLine(
                out,
                freshLine(wantedLine(record, static_cast<Kind>(k), j, Version::V30), Version::V30),
                Version::V30, lineEnd);
    appendFolded(out, "END:VCARD", lineEnd);
    return out;
}

// At most how many cards a text holds: its BEGIN lines followed by an END line before the next
// BEGIN (a line folded in two or a card of another version aside), so that a text makes room
// for no more records than the cards it holds would take.
size_t cardsIn(std::string_view text) {
    size_t cards = 0;
    bool open = false;
    for (size_t pos = 0; pos < text.size();) {
        const std::string_view line = physicalLineAt(text, pos, &pos);
        if (isBegin(line)) {
            open = true;
        } else if (open && isEnd(line)) {
            ++cards;
            open = false;
        }
    }
    return cards;
}

} // namespace

bool Document::read(std::string text, RecordList *records, std::vector<std::string> *problems) {
    text_ = std::move(text);
    lineEnd_ = firstLineEnd(text_);
    parts_.clear();
    partOf_.clear();
    gone_ = 0;
    // Room for the cards (and about a part for each and one for the blank lines before it).
    const size_t cards = cardsIn(text_);
    parts_.reserve(2 * cards + 1);
    partOf_.reserve(cards);
    records->reserve(cards);

    LineReader reader(text_);
    std::vector<Line> card; // the lines of the card being read
    ReadRoom room;
    size_t done = 0; // the text up to here has its part
    auto keep = [&](size_t end, PartKind kind) {
        if (end > done) {
            Part &part = parts_.emplace_back();
            part.begin = done;
            part.end = end;
            part.kind = kind;
            part.beforeALine = kind == PartKind::Blank && end < text_.size();
        }
        done = end;
    };
    auto problem = [&](const Line &line, const std::string &why) {
        problems->push_back("line " + std::to_string(line.number) + ": " + why + "; kept as it is");
    };
    bool sawCard = false, sawLine = false;
    Line line;
    bool more = reader.next(&line);
    while (more) {
        sawLine = true;
        keep(line.begin, PartKind::Blank);
        if (!isBegin(line.text)) {
            problem(line, "text outside a card");
            size_t end = line.end;
            while ((more = reader.next(&line)) && !isBegin(line.text))
                end = line.end;
            keep(end, PartKind::Text);
            reader.drop(&line);
            continue;
        }
        sawCard = true;
        // A card ends at its END line; one that meets the next card's BEGIN first has lost it.
        // A card inside it starts after the line whose value it is, and ends at an END of its own.
        card.assign(1, line);
        size_t inner = 0;
        while ((more = reader.next(&line))) {
            if (isBegin(line.text)) {
                if (!holdsACard(card.back().text))
                    break;
                ++inner;
            } else if (isEnd(line.text)) {
                if (inner == 0)
                    break;
                --inner;
            }
            card.push_back(line);
        }
        if (!more || isBegin(line.text)) {
            problem(card[0], "a card without its end");
            keep(card.back().end, PartKind::Unended);
            reader.drop(&line);
            continue;
        }
        card.push_back(line);
        const size_t last = card.size() - 1;
        Version version;
        std::string declared;
        if (!readsVersion(std::span<const Line>(card).subspan(1, last - 1), &version, &declared)) {
            problem(card[0], "a card of version " + declared + ", which is not read");
            keep(card[last].end, PartKind::Card);
        } else {
            CardText read;
            Record record;
            readCard(text_, card, version, false, &read, &record, problems, &room);
            record.id = read.askedId;
            const int32_t id = records->add(std::move(record));
            if (id > 0) {
                partOf_.insert(id, static_cast<uint32_t>(parts_.size()));
                Part &part = parts_.emplace_back();
                part.begin = card[0].begin;
                part.end = card[last].end;
                part.id = id;
                part.askedId = read.askedId;
                part.kind = PartKind::Card;
                part.version = version;
                done = part.end;
            } else {
                keep(card[last].end, PartKind::Card); // no id left for it: kept as it is
            }
        }
        more = reader.next(&line);
        reader.drop(&line);
    }
    keep(text_.size(), PartKind::Blank);
    newFrom_ = parts_.size();
    return sawCard || !sawLine;
}

void Document::touch(int32_t id) noexcept {
    if (const uint32_t *at = partOf_.find(id))
        parts_[*at].touched = true;
}

void Document::add(int32_t id) {
    partOf_.erase(id);
    partOf_.insert(id, static_cast<uint32_t>(parts_.size()));
    Part &part = parts_.emplace_back();
    part.id = id;
    part.askedId = id;
    part.kind = PartKind::New;
}

void Document::forget(int32_t id) noexcept {
    const uint32_t *at = partOf_.find(id);
    if (!at)
        return;
    Part &part = parts_[*at];
    part.kind = PartKind::Gone;
    part.id = 0;
    part.touched = false;
    ++gone_;
    partOf_.erase(id);
}

std::string Document::write(const RecordList &records) {
    written_.clear();
    written_.reserve(parts_.size());
    moved_.clear();
    writtenGone_ = 0;
    // The places of removed cards stay, so that the parts after them keep their places, until
    // they are many.
    const bool compact = gone_ * 4 > parts_.size();
    // New cards follow the last card, never a card without its end, which would take them in;
    // without a card, what starts the file.
    constexpr size_t kNone = SIZE_MAX;
    size_t lastCard = kNone, lastLine = kNone;
    for (size_t i = newFrom_; i-- > 0 && lastCard == kNone;) {
        const PartKind kind = parts_[i].kind;
        if (lastLine == kNone &&
            (kind == PartKind::Card || kind == PartKind::Text || kind == PartKind::Unended))
            lastLine = i;
        if (kind == PartKind::Card)
            lastCard = i;
    }
    const size_t newCardsAt = lastCard != kNone                                   ? lastCard + 1
                              : newFrom_ > 0 && parts_[0].kind == PartKind::Blank ? 1
                                                                                  : 0;
    bool anyNew = false;
    for (size_t i = newFrom_; i < parts_.size(); ++i)
        anyNew = anyNew || parts_[i].kind == PartKind::New;

    std::string out;
    out.reserve(text_.size() + text_.size() / 8 + 4096);
    // Puts the part that was parts_[from] (or a new one), whose text write appends to out; it
    // has some unless empty.
    auto putWith = [&](Part part, size_t from, bool empty, auto &&write) {
        if (!empty) {
            // Text goes on a line of its own: after a last line without its end, or with half
            // of it, that end comes first. Byte-order marks that start a line belong to the
            // line after them; after something on a line they are part of it (and may be all
            // that keeps it from reading as a card's last line), so the end follows them.
            if (!out.empty() && out.back() != '\n' && !endsInMarksThatStartALine(out)) {
                const std::string_view end =
                    out.back() == '\r' ? std::string_view("\n") : std::string_view(lineEnd_);
                const size_t at = out.size();
                out.append(end);
                for (size_t j = written_.size(); j-- > 0 && written_[j].begin >= at;)
                    written_[j].begin += end.size(); // empty parts there, after that end
            }
        }
        part.begin = out.size();
        write(part);
        part.touched = false;
        if (part.id > 0 && from != written_.size())
            moved_.emplace_back(part.id, static_cast<uint32_t>(written_.size()));
        if (part.kind == PartKind::Gone)
            ++writtenGone_;
        written_.push_back(part);
    };
    auto put = [&](const Part &part, size_t from, std::string_view text) {
        // Marks never meet: when a removal brings the marks of two lines together, one line's
        // are enough. Marks that end a line with something on it stay apart: text after them
        // starts a line of its own.
        if (endsInMarksThatStartALine(out))
            while (text.starts_with(kByteOrderMark))
                text.remove_prefix(kByteOrderMark.size());
        // Kept lines start where a line started when they were read: when they start blank,
        // that was at the start or after a blank line, and their blanks carried nothing. After
        // a line that holds something, they would continue it. A byte-order mark after the
        // blanks is the line's own, which a line that starts with it would lose (and then read
        // perhaps as a card's first line): a mark before the blanks starts that line instead.
        std::string_view mark;
        if ((text.starts_with(' ') || text.starts_with('\t')) && continuesALine(out)) {
            if (trimmedFront(text).starts_with(kByteOrderMark))
                mark = kByteOrderMark;
            else
                text = trimmedFront(text);
        }
        putWith(part, from, text.empty(), [&](Part &) { out.append(mark).append(text); });
    };
    auto stored = [this](const Part &part) {
        return std::string_view(text_).substr(part.begin, part.end - part.begin);
    };

    // What the next read of the text gives each card: every card written before it reads back
    // with its record's id (the write sees to that), so an id is taken when its record's card
    // came earlier, and an id given in sequence follows the largest of those.
    int32_t nextInSequence = 1;
    auto took = [&nextInSequence](int32_t id) {
        if (id >= nextInSequence && id < kFirstKeyedId)
            nextInSequence = id + 1;
    };
    auto readBackAs = [&](int32_t asked, size_t at) {
        if (asked > 0 && asked == parts_[at].id)
            return asked; // its own id, which no card before it has
        auto takenBefore = [&](int32_t id) {
            const uint32_t *part = partOf_.find(id);
            return part && *part < at && parts_[*part].kind == PartKind::Card;
        };
        if (asked > 0 && !takenBefore(asked))
            return asked;
        if (nextInSequence < kFirstKeyedId)
            return nextInSequence;
        std::vector<int32_t> taken; // none left in sequence: the smallest one not taken
        for (size_t j = 0; j < at; ++j)
            if (parts_[j].kind == PartKind::Card && parts_[j].id > 0)
                taken.push_back(parts_[j].id);
        std::sort(taken.begin(), taken.end());
        int32_t candidate = 1;
        for (int32_t id : taken)
            if (id == candidate)
                ++candidate;
            else if (id > candidate)
                break;
        return candidate;
    };

    CardText card; // a card read again, and the room its reading and its edit take
    std::vector<Line> cardLines;
    ReadRoom readRoom;
    LinesByKind byKind;
    EditRoom room;
    // A record's card: as it stands when its record cannot have changed (or is not among the
    // records), or holds it still and the next read gives it its id. A card gets an id line
    // where the next read would give it another id without one: a changed one without a UID, a
    // twin of a card before it.
    auto putCard = [&](const Part &part, size_t at) {
        const Record *record =
            part.touched || part.askedId != part.id ? records.find(part.id) : nullptr;
        if (!record) {
            put(part, at, stored(part));
            took(part.id);
            return;
        }
        parseCard(stored(part), part.version, &card, &cardLines, &readRoom);
        byKind.sort(card);
        const WantedCounts wanted(*record, &card, false);
        if (holds(card, byKind, *record, wanted) && readBackAs(part.askedId, at) == part.id) {
            put(part, at, stored(part));
            took(part.id);
            return;
        }
        // Its id lines stay and hold the id; without them it asks for the id its UID or its
        // new text makes.
        const bool hasIdLine = card.linesOfKind[static_cast<size_t>(Kind::Id)] > 0;
        putWith(part, at, false, [&](Part &edited) {
            if (hasIdLine || !card.uid.empty()) {
                editCard(*record, card, byKind, wanted, false, &out, &room);
                edited.askedId = askedId(hasIdLine ? part.id : -1, card.uid,
                                         std::string_view(out).substr(edited.begin));
                if (readBackAs(edited.askedId, at) == part.id)
                    return;
                out.resize(edited.begin);
            }
            editCard(*record, card, byKind, wanted, true, &out, &room);
            edited.askedId = part.id;
        });
        took(part.id);
    };
    auto putNewCards = [&] {
        for (size_t j = newFrom_; j < parts_.size(); ++j) {
            const Record *record =
                parts_[j].kind == PartKind::New ? records.find(parts_[j].id) : nullptr;
            if (!record)
                continue;
            Part card = parts_[j];
            card.kind = PartKind::Card;
            put(card, j, newCard(*record, lineEnd_));
        }
    };

    // Cards without their end and the parts between them, held until it is known what follows:
    // before lines outside a card, which they would take in (and with an END among them become
    // a card), they go to the end of the file, where nothing follows them.
    std::vector<size_t> held, last;
    auto putKept = [&](size_t at) {
        const Part &part = parts_[at];
        if (part.kind == PartKind::Gone) {
            if (!compact)
                put(part, at, {});
            return;
        }
        std::string_view text = stored(part);
        // The marks that started the line of a removed card go with it when no line follows.
        const bool lineFollows =
            (lastLine != kNone && at <= lastLine) || !last.empty() || (anyNew && at < newCardsAt);
        if (part.kind == PartKind::Blank && part.beforeALine && !lineFollows)
            while (text.ends_with(kByteOrderMark))
                text.remove_suffix(kByteOrderMark.size());
        put(part, at, text);
    };
    auto placeHeld = [&](bool beforeText) {
        for (size_t at : held)
            if (beforeText && parts_[at].kind == PartKind::Unended)
                last.push_back(at);
            else
                putKept(at);
        held.clear();
    };
    for (size_t i = 0; i < newFrom_; ++i) {
        if (i == newCardsAt)
            putNewCards();
        const Part &part = parts_[i];
        switch (part.kind) {
        case PartKind::Unended:
            held.push_back(i);
            break;
        case PartKind::Blank:
        case PartKind::Gone:
            if (held.empty())
                putKept(i);
            else
                held.push_back(i);
            break;
        case PartKind::Text:
            placeHeld(true);
            putKept(i);
            break;
        case PartKind::Card:
            placeHeld(false);
            if (part.id > 0)
                putCard(part, i);
            else
                putKept(i);
            break;
        case PartKind::New:
            break;
        }
    }
    if (newCardsAt >= newFrom_)
        putNewCards();
    placeHeld(false);
    for (size_t at : last)
        putKept(at);
    // Lines kept outside a card may end in a soft line break that the card after them stopped.
    // Where that card went (or they moved) and another line follows, the break would take it in:
    // it ends there, as it stands for nothing. The text closes up over them in one pass.
    std::vector<EndedValue> ends; // in order, at offsets in out
    for (size_t j = 0; j < written_.size(); ++j) {
        const Part &part = written_[j];
        if (part.kind != PartKind::Text && part.kind != PartKind::Unended)
            continue;
        const size_t end = j + 1 < written_.size() ? written_[j + 1].begin : out.size();
        size_t next;
        if (end == out.size() || stopsASoftBreak(physicalLineAt(out, end, &next)))
            continue;
        if (std::optional<EndedValue> ended = endedValue(
                std::string_view(out).substr(part.begin, end - part.begin), Version::V30)) {
            ended->from += part.begin;
            ended->to += part.begin;
            ends.push_back(std::move(*ended));
        }
    }
    if (!ends.empty()) {
        std::string closed;
        closed.reserve(out.size());
        size_t copiedTo = 0, k = 0;
        auto closeUpTo = [&](size_t limit) {
            for (; k < ends.size() && ends[k].to <= limit; ++k) {
                closed.append(out, copiedTo, ends[k].from - copiedTo).append(ends[k].text);
                copiedTo = ends[k].to;
            }
        };
        for (Part &part : written_) {
            closeUpTo(part.begin);
            part.begin = closed.size() + (part.begin - copiedTo);
        }
        closeUpTo(out.size());
        closed.append(out, copiedTo);
        out.swap(closed);
    }
    for (size_t j = 0; j < written_.size(); ++j)
        written_[j].end = j + 1 < written_.size() ? written_[j + 1].begin : out.size();
    return out;
}

void Document::wrote(std::string text) {
    text_ = std::move(text);
    parts_.swap(written_);
    for (const auto &[id, at] : moved_)
        if (uint32_t *part = partOf_.find(id))
            *part = at;
    gone_ = writtenGone_;
    newFrom_ = parts_.size();
    written_.clear();
    moved_.clear();
}

} // namespace tov::host::contacts::vcard
