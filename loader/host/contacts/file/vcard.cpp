// vCard 3.0 and 4.0: the file's lines unfolded and split into cards, each card's properties
// read into a record, and the file written back with the cards that changed edited in place.
#include "host/contacts/file/vcard.h"

#include <cstdio>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

namespace tov::host::contacts::vcard {

namespace {

constexpr size_t kFoldBytes = 75;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr char kIdProperty[] = "X-TOV-RECORD-ID";
constexpr char kLabelParameter[] = "X-LABEL";
constexpr char kServiceParameter[] = "X-SERVICE-TYPE";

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
bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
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
    std::string text; // unfolded, without its line end
    size_t begin;     // offset of its first byte in the file
    size_t end;       // offset after its last line end
    int32_t number;   // of its first physical line
};

bool containsWord(std::string_view text, std::string_view word) {
    for (size_t i = 0; i + word.size() <= text.size(); ++i)
        if (sameWord(text.substr(i, word.size()), word))
            return true;
    return false;
}

// Quoted-printable text goes on at the next physical line after a '=' that ends a line (a soft
// line break). Whether a line declares that is read from its parameters (up to the first ':'
// outside quotes) once, as the line grows.
class SoftBreaks {
  public:
    void start() { *this = SoftBreaks(); }
    bool continues(const std::string &line) {
        if (line.empty() || line.back() != '=')
            return false;
        for (; valueAt_ == std::string::npos && scanned_ < line.size(); ++scanned_) {
            const char c = line[scanned_];
            if (c == '"') {
                inQuotes_ = !inQuotes_;
            } else if (c == ':' && !inQuotes_) {
                valueAt_ = scanned_ + 1;
                quotedPrintable_ =
                    containsWord(std::string_view(line).substr(0, scanned_), "QUOTED-PRINTABLE");
            }
        }
        return quotedPrintable_ && line.size() > valueAt_;
    }

  private:
    size_t scanned_ = 0;
    size_t valueAt_ = std::string::npos;
    bool inQuotes_ = false;
    bool quotedPrintable_ = false;
};

bool isBegin(std::string_view line) {
    return sameWord(trimmed(line), "BEGIN:VCARD");
}
bool isEnd(std::string_view line) {
    return sameWord(trimmed(line), "END:VCARD");
}

// The logical lines of a file: a physical line starting with a space or a tab continues the
// one before, and so does any line after a soft line break. Blank lines end a line and are
// dropped.
std::vector<Line> unfold(const std::string &text) {
    std::vector<Line> lines;
    size_t pos = 0;
    int32_t number = 0;
    bool canContinue = false;
    SoftBreaks softBreaks;
    while (pos < text.size()) {
        size_t newline = text.find('\n', pos);
        size_t next = newline == std::string::npos ? text.size() : newline + 1;
        size_t stop = newline == std::string::npos ? text.size() : newline;
        if (stop > pos && text[stop - 1] == '\r')
            --stop;
        ++number;
        std::string_view physical(text.data() + pos, stop - pos);
        // Files joined one after another keep their byte-order marks: a line starts after one,
        // which stays outside it.
        std::string_view content = physical;
        while (content.starts_with(kByteOrderMark))
            content.remove_prefix(kByteOrderMark.size());
        const size_t mark = physical.size() - content.size();
        // A card's first and last lines are never taken in by a value that lost its end.
        if (canContinue && softBreaks.continues(lines.back().text) && !isBegin(content) &&
            !isEnd(content)) {
            lines.back().text.pop_back();
            lines.back().text.append(physical);
            lines.back().end = next;
        } else if (canContinue && !physical.empty() &&
                   (physical[0] == ' ' || physical[0] == '\t')) {
            lines.back().text.append(physical.substr(1));
            lines.back().end = next;
        } else {
            // A line that starts blank after a blank line would continue another when written
            // back; its leading blanks carry nothing.
            canContinue = !trimmed(content).empty();
            if (canContinue) {
                lines.push_back({std::string(trimmedFront(content)), pos + mark, next, number});
                softBreaks.start();
            }
        }
        pos = next;
    }
    return lines;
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
    std::string name; // upper case
    std::string value;
};

struct ContentLine {
    std::string name; // upper case, without its group
    std::vector<Parameter> parameters;
    std::string value;

    const Parameter *find(std::string_view parameter) const {
        for (const Parameter &p : parameters)
            if (p.name == parameter)
                return &p;
        return nullptr;
    }
};

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

std::string_view nameAt(std::string_view line, size_t *i) {
    size_t start = *i;
    while (*i < line.size() && isNameChar(line[*i]))
        ++*i;
    return line.substr(start, *i - start);
}

std::string upperText(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = upper(c);
    return out;
}

// [group "."] name *(";" parameter) ":" value. A parameter without "=" is a type (an older
// form some programs still write).
bool parseLine(std::string_view line, ContentLine *out) {
    size_t i = 0;
    std::string_view name = nameAt(line, &i);
    if (i < line.size() && line[i] == '.') {
        ++i;
        name = nameAt(line, &i);
    }
    if (name.empty())
        return false;
    out->name = upperText(name);
    while (i < line.size() && line[i] == ';') {
        ++i;
        std::string_view parameter = nameAt(line, &i);
        if (parameter.empty())
            return false;
        if (i >= line.size() || line[i] != '=') {
            out->parameters.push_back({"TYPE", lowerText(parameter)});
            continue;
        }
        ++i;
        const std::string parameterName = upperText(parameter);
        for (;;) {
            std::string value;
            if (i < line.size() && line[i] == '"') {
                size_t close = line.find('"', i + 1);
                if (close == std::string_view::npos)
                    return false;
                value.assign(line.substr(i + 1, close - i - 1));
                i = close + 1;
            } else {
                size_t start = i;
                while (i < line.size() && line[i] != ';' && line[i] != ':' && line[i] != ',' &&
                       line[i] != '"')
                    ++i;
                value.assign(line.substr(start, i - start));
            }
            out->parameters.push_back({parameterName, std::move(value)});
            if (i < line.size() && line[i] == ',') {
                ++i;
                continue;
            }
            break;
        }
    }
    if (i >= line.size() || line[i] != ':')
        return false;
    out->value.assign(line.substr(i + 1));
    return true;
}

// ---- Values.

// Text with its backslash escapes undone; an escape this reader does not know is kept as it is.
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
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
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Quoted-printable text decoded (its soft line breaks are gone already); false when it holds
// a '=' that is not followed by two hex digits.
bool decodeQuotedPrintable(std::string *text) {
    std::string out;
    out.reserve(text->size());
    for (size_t i = 0; i < text->size(); ++i) {
        char c = (*text)[i];
        if (c != '=') {
            out += c;
            continue;
        }
        if (i + 2 >= text->size())
            return false;
        const int high = hexDigit((*text)[i + 1]), low = hexDigit((*text)[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    *text = std::move(out);
    return true;
}

// The parts of a compound value (separated by unescaped ';'), each unescaped.
std::vector<std::string> components(std::string_view value) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size() && value[i] == '\\') {
            ++i;
            continue;
        }
        if (i == value.size() || value[i] == ';') {
            parts.push_back(unescape(value.substr(start, i - start)));
            start = i + 1;
        }
    }
    return parts;
}

// Escapes for a text value; uri: only what would break the line or the escapes themselves.
std::string escape(std::string_view text, bool uri = false) {
    std::string out;
    out.reserve(text.size());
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
        } else if (!uri && (c == ',' || c == ';')) {
            out.append({'\\', c});
        } else {
            out += c;
        }
    }
    return out;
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

// A piece is a list of parts, each written with its length, so that no two lists make one text.
void appendPart(std::string &piece, std::string_view part) {
    piece.append(std::to_string(part.size())).append(1, ':').append(part);
}
std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts)
        appendPart(out, part);
    return out;
}

const std::string &textOf(const Record &record, Property property) {
    static const std::string none;
    const std::optional<std::string> *value = record.text(property);
    return value && *value ? **value : none;
}
// The parts of a name and of an organisation, in the order of their compound values.
constexpr Property kNameParts[] = {Property::LastName, Property::FirstName, Property::MiddleName,
                                   Property::Prefix, Property::Suffix};
constexpr Property kOrganizationParts[] = {Property::Organization, Property::Department};

// The pieces as they are compared with the lines read.
std::string compoundPiece(std::string_view kind, const Record &record,
                          std::span<const Property> parts) {
    std::string piece = join({kind});
    for (Property part : parts)
        appendPart(piece, textOf(record, part));
    return piece;
}
std::string namePieceOf(const Record &record) {
    return compoundPiece("N", record, kNameParts);
}
std::string dictionaryPiece(std::string_view kind, const LabeledDictionary &entry) {
    std::string piece = join({kind, entry.label});
    for (const auto &[key, value] : entry.entries) {
        appendPart(piece, key);
        appendPart(piece, value);
    }
    return piece;
}

// The label that a text's types or its own label parameter stand for; empty: none.
std::string labelOf(const ContentLine &property) {
    if (const Parameter *label = property.find(kLabelParameter))
        return unquoteParameter(label->value);
    std::vector<std::string> types;
    for (const Parameter &p : property.parameters)
        if (p.name == "TYPE")
            types.push_back(lowerText(p.value));
    auto has = [&types](std::string_view type) {
        for (const std::string &t : types)
            if (t == type)
                return true;
        return false;
    };
    for (const LabelTypes &entry : kLabelTypes) {
        std::string_view wanted = entry.types;
        bool all = true;
        while (all && !wanted.empty()) {
            size_t comma = wanted.find(',');
            all = has(wanted.substr(0, comma));
            wanted =
                comma == std::string_view::npos ? std::string_view{} : wanted.substr(comma + 1);
        }
        if (all)
            return entry.label;
    }
    return {};
}

std::string labelParameter(const std::string &label) {
    if (label.empty())
        return {};
    for (const LabelTypes &entry : kLabelTypes)
        if (label == entry.label)
            return std::string(";TYPE=") + entry.types;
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

std::string dateText(const Date &date, bool version4) {
    char text[40]; // room for any int32 fields
    std::snprintf(text, sizeof text, version4 ? "%04d%02d%02d" : "%04d-%02d-%02d", date.year,
                  date.month, date.day);
    return text;
}

// The piece of a formatted-name line: the name it was made from.
std::string formattedNamePiece(const std::string &namePiece) {
    return join({"FN", namePiece});
}

// A value's text, undone from the encoding its parameters declare; false for one this reader
// does not read (base64, or quoted-printable in a character set other than UTF-8).
bool decodeValue(ContentLine *p) {
    const Parameter *encoding = p->find("ENCODING");
    bool quotedPrintable = encoding && sameWord(encoding->value, "quoted-printable");
    for (const Parameter &parameter : p->parameters)
        quotedPrintable =
            quotedPrintable || (parameter.name == "TYPE" && parameter.value == "quoted-printable");
    if (encoding && !quotedPrintable && !sameWord(encoding->value, "8bit"))
        return false;
    if (!quotedPrintable)
        return true;
    const Parameter *charset = p->find("CHARSET");
    if (charset && !sameWord(charset->value, "utf-8") && !sameWord(charset->value, "us-ascii"))
        return false;
    return decodeQuotedPrintable(&p->value);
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

class CardReader {
  public:
    CardReader(CardText *card, Record *record, std::vector<std::string> *problems)
        : card_(*card), record_(*record), problems_(*problems) {}

    void read(const Line &line, size_t base) {
        CardLine &out =
            card_.lines.emplace_back(CardLine{line.begin - base, line.end - base, Kind::Other, {}});
        ContentLine property;
        if (!parseLine(line.text, &property)) {
            problem(line, "a line that is not a property; kept as it is");
            return;
        }
        if (property.name == "VERSION" && card_.versionLine == 0)
            card_.versionLine = card_.lines.size() - 1;
        if (decodeValue(&property))
            map(property, &out);
    }

    void finish() {
        card_.namePiece = namePieceOf(record_);
        const std::string piece = formattedNamePiece(card_.namePiece);
        for (CardLine &line : card_.lines) {
            if (line.kind == Kind::FormattedName)
                line.piece = piece;
            ++card_.linesOfKind[static_cast<size_t>(line.kind)];
        }
        // The mapped lines sorted by kind, in order within each.
        uint32_t next[kKindCount] = {};
        uint32_t count = 0;
        for (size_t k = 1; k < kKindCount; ++k)
            if (static_cast<Kind>(k) != Kind::Id) {
                next[k] = count;
                count += card_.linesOfKind[k];
            }
        card_.byKind.resize(count);
        for (uint32_t x = 0; x < card_.lines.size(); ++x) {
            const Kind kind = card_.lines[x].kind;
            if (kind != Kind::Other && kind != Kind::Id)
                card_.byKind[next[static_cast<size_t>(kind)]++] = x;
        }
        card_.askedId = askedId(record_.id, card_.uid, card_.text);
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

    // Fills the record from one property and says what the line holds; a line that fills
    // nothing is kept as it is.
    void map(const ContentLine &p, CardLine *out) {
        auto mapped = [out](Kind kind, std::string piece) {
            out->kind = kind;
            out->piece = std::move(piece);
        };
        const std::string &name = p.name;
        if (name == kIdProperty) {
            // Every id line is the record's; the first valid one names it.
            std::string_view digits = trimmed(p.value);
            int64_t id = 0;
            if (isDigits(digits) && digits.size() <= 10)
                for (char c : digits)
                    id = id * 10 + (c - '0');
            const bool valid = id > 0 && id <= INT32_MAX;
            if (valid && record_.id <= 0)
                record_.id = static_cast<int32_t>(id);
            mapped(Kind::Id, valid ? std::to_string(id) : std::string());
            return;
        }
        if (name == "KIND" && sameWord(trimmed(p.value), "group"))
            record_.isPerson = false;
        if (name == "UID" && card_.uid.empty())
            card_.uid = trimmed(p.value);
        if (name == "FN" && first(&seenFormattedName_)) {
            mapped(Kind::FormattedName, {}); // the name it goes with is known at the end
            return;
        }
        // A value that gives the record nothing is kept as it is, so that it neither hides a
        // later one nor goes missing.
        if (name == "N" || name == "ORG") {
            const bool isName = name == "N";
            std::span<const Property> parts(isName ? std::span<const Property>(kNameParts)
                                                   : std::span<const Property>(kOrganizationParts));
            std::vector<std::string> values = components(p.value);
            values.resize(parts.size());
            bool empty = true;
            for (size_t i = 0; i < parts.size(); ++i)
                empty = empty && values[i].empty();
            if ((empty && !isName) || !first(isName ? &seenName_ : &seenOrganization_))
                return;
            for (size_t i = 0; i < parts.size(); ++i)
                if (!values[i].empty())
                    *record_.text(parts[i]) = values[i];
            mapped(isName ? Kind::Name : Kind::Organization, compoundPiece(name, record_, parts));
            return;
        }
        if (name == "NICKNAME" || name == "TITLE" || name == "NOTE") {
            const bool nickname = name == "NICKNAME", title = name == "TITLE";
            std::string value = unescape(p.value);
            if (value.empty() || !first(nickname ? &seenNickname_
                                        : title  ? &seenTitle_
                                                 : &seenNote_))
                return;
            *record_.text(nickname ? Property::Nickname
                          : title  ? Property::JobTitle
                                   : Property::Note) = value;
            mapped(nickname ? Kind::Nickname
                   : title  ? Kind::Title
                            : Kind::Note,
                   join({name, value}));
            return;
        }
        if (name == "BDAY") {
            Date date;
            const Parameter *type = p.find("VALUE");
            if (record_.birthday || (type && !sameWord(type->value, "date")) ||
                !parseDate(p.value, &date))
                return;
            record_.birthday = date;
            mapped(Kind::Birthday, join({"BDAY", dateText(date, false)}));
            return;
        }
        if (name == "TEL" || name == "EMAIL" || name == "URL") {
            std::string value = unescape(p.value);
            if (name == "TEL" && startsWithWord(value, "tel:"))
                value.erase(0, 4);
            auto &list = name == "TEL"     ? record_.phones
                         : name == "EMAIL" ? record_.emails
                                           : record_.urls;
            if (!list)
                list.emplace();
            list->push_back({labelOf(p), value});
            mapped(name == "TEL"     ? Kind::Phone
                   : name == "EMAIL" ? Kind::Email
                                     : Kind::Url,
                   join({name, list->back().label, value}));
            return;
        }
        if (name == "ADR") {
            std::vector<std::string> parts = components(p.value);
            parts.resize(std::size(kAddressKeys));
            LabeledDictionary entry;
            entry.label = labelOf(p);
            for (size_t i = 0; i < std::size(kAddressKeys); ++i)
                if (!parts[i].empty())
                    entry.set(kAddressKeys[i], parts[i]);
            mapped(Kind::Address, dictionaryPiece("ADR", entry));
            addTo(record_.addresses, std::move(entry));
            return;
        }
        if (name == "IMPP") {
            std::string value = unescape(p.value);
            size_t colon = value.find(':');
            LabeledDictionary entry;
            entry.label = labelOf(p);
            std::string service = colon == std::string::npos ? "" : value.substr(0, colon);
            if (const Parameter *named = p.find(kServiceParameter))
                service = unquoteParameter(named->value);
            std::string user = colon == std::string::npos ? value : value.substr(colon + 1);
            if (!service.empty())
                entry.set(kKeyService, service);
            if (!user.empty())
                entry.set(kKeyUsername, user);
            mapped(Kind::InstantMessage, dictionaryPiece("IMPP", entry));
            addTo(record_.instantMessages, std::move(entry));
        }
    }

    static void addTo(std::optional<std::vector<LabeledDictionary>> &list,
                      LabeledDictionary entry) {
        if (!list)
            list.emplace();
        list->push_back(std::move(entry));
    }

    CardText &card_;
    Record &record_;
    std::vector<std::string> &problems_;
    bool seenName_ = false, seenFormattedName_ = false, seenOrganization_ = false,
         seenNickname_ = false, seenTitle_ = false, seenNote_ = false;
};

// The version a card declares; false for one this reader does not read. A card without one is
// read as 3.0.
bool readVersion(const std::vector<Line> &lines, size_t first, size_t last, bool *version4,
                 std::string *declared) {
    for (size_t i = first; i < last; ++i) {
        ContentLine p;
        if (!parseLine(lines[i].text, &p) || p.name != "VERSION")
            continue;
        std::string_view v = trimmed(p.value);
        *declared = std::string(v);
        *version4 = v == "4.0";
        return v == "3.0" || v == "4.0";
    }
    *version4 = false;
    return true;
}

// ---- Writing.

// A URI scheme for a messaging service: its name in lower case when that is one, else "x-im".
std::string schemeFor(const std::string &service) {
    std::string scheme = lowerText(service);
    bool valid = !scheme.empty() && scheme[0] >= 'a' && scheme[0] <= 'z';
    for (char c : scheme)
        valid = valid && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                          c == '-' || c == '.');
    return valid ? scheme : "x-im";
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

// A compound value: its parts escaped, separated by ';'.
std::string compoundText(const Record &record, std::span<const Property> parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            text += ';';
        text += escape(textOf(record, parts[i]));
    }
    return text;
}

// A line a card for the record holds: what it puts into the record and its text, unfolded.
struct Wanted {
    Kind kind;
    std::string piece;
    std::string line;
};

bool hasName(const Record &record) {
    for (Property part : kNameParts)
        if (!textOf(record, part).empty())
            return true;
    return false;
}

// The lines of a card for record, in the order of their kinds; withLines: their texts too. A
// card that was read (card) gets a name, a formatted name and an id line only when it had one
// or they are new; withId: an id line always.
std::vector<Wanted> wantedLines(const Record &record, const CardText *card, bool withLines,
                                bool withId) {
    auto had = [card](Kind kind) {
        return !card || card->linesOfKind[static_cast<size_t>(kind)] > 0;
    };
    const bool version4 = card && card->version4;
    std::vector<Wanted> out;
    auto add = [&out, withLines](Kind kind, std::string piece, auto &&makeLine) {
        out.push_back({kind, std::move(piece), withLines ? makeLine() : std::string()});
    };
    const std::string namePiece = namePieceOf(record);
    if (had(Kind::Name) || hasName(record))
        add(Kind::Name, namePiece, [&] { return "N:" + compoundText(record, kNameParts); });
    if (had(Kind::FormattedName) || namePiece != card->namePiece)
        add(Kind::FormattedName, formattedNamePiece(namePiece),
            [&] { return "FN:" + escape(record.compositeName()); });
    if (!textOf(record, Property::Organization).empty() ||
        !textOf(record, Property::Department).empty())
        add(Kind::Organization, compoundPiece("ORG", record, kOrganizationParts),
            [&] { return "ORG:" + compoundText(record, kOrganizationParts); });
    const std::tuple<Kind, const char *, Property> texts[] = {
        {Kind::Nickname, "NICKNAME", Property::Nickname},
        {Kind::Title, "TITLE", Property::JobTitle},
        {Kind::Note, "NOTE", Property::Note}};
    for (const auto &[kind, name, property] : texts)
        if (const std::string &value = textOf(record, property); !value.empty())
            add(kind, join({name, value}),
                [&, name = name] { return std::string(name) + ":" + escape(value); });
    if (record.birthday)
        add(Kind::Birthday, join({"BDAY", dateText(*record.birthday, false)}),
            [&] { return "BDAY:" + dateText(*record.birthday, version4); });
    const std::tuple<Kind, const char *, const std::optional<std::vector<LabeledText>> *> lists[] =
        {{Kind::Phone, "TEL", &record.phones},
         {Kind::Email, "EMAIL", &record.emails},
         {Kind::Url, "URL", &record.urls}};
    for (const auto &[kind, name, list] : lists)
        if (*list)
            for (const LabeledText &entry : **list)
                add(kind, join({name, entry.label, entry.value}),
                    [&, name = name, isUrl = kind == Kind::Url] {
                        return std::string(name) + labelParameter(entry.label) + ":" +
                               escape(entry.value, isUrl);
                    });
    if (record.addresses)
        for (const LabeledDictionary &entry : *record.addresses)
            add(Kind::Address, dictionaryPiece("ADR", entry), [&] {
                std::string line = "ADR" + labelParameter(entry.label) + ":";
                for (size_t i = 0; i < std::size(kAddressKeys); ++i) {
                    const std::string *part = entry.find(kAddressKeys[i]);
                    if (i)
                        line += ';';
                    if (part)
                        line += escape(*part);
                }
                return line;
            });
    if (record.instantMessages)
        for (const LabeledDictionary &entry : *record.instantMessages)
            add(Kind::InstantMessage, dictionaryPiece("IMPP", entry), [&] {
                const std::string *service = entry.find(kKeyService);
                const std::string *user = entry.find(kKeyUsername);
                // The service is named in a parameter of its own; the address's scheme is the
                // service's name where that makes one.
                const std::string named = service ? *service : "";
                return "IMPP" + labelParameter(entry.label) + ";" + kServiceParameter + "=" +
                       quoteParameter(named) + ":" + schemeFor(named) + ":" +
                       escape(user ? *user : "", true);
            });
    if (withId)
        add(Kind::Id, std::to_string(record.id),
            [&] { return std::string(kIdProperty) + ":" + std::to_string(record.id); });
    return out;
}

// Whether the card as read holds record as it is now: the pieces of its lines, kind by kind,
// are the record's (its id aside).
bool holds(const CardText &card, const Record &record) {
    const std::vector<Wanted> wanted = wantedLines(record, &card, false, false);
    if (wanted.size() != card.byKind.size())
        return false;
    for (size_t i = 0; i < wanted.size(); ++i) {
        const CardLine &line = card.lines[card.byKind[i]];
        if (line.kind != wanted[i].kind || line.piece != wanted[i].piece)
            return false;
    }
    return true;
}

// The card read, edited so that it holds record: a line whose piece the record still holds
// stays as it is, where it is; a changed entry takes the place of the line it replaces; new
// entries follow the last line of their kind (or of the kinds before it); lines of removed
// entries go; every other line stays.
std::string editCard(const Record &record, const CardText &card, bool addId) {
    const std::vector<CardLine> &lines = card.lines;
    std::vector<size_t> originals[kKindCount]; // the lines of each kind, in order
    for (size_t x = 0; x < lines.size(); ++x)
        if (lines[x].kind != Kind::Other)
            originals[static_cast<size_t>(lines[x].kind)].push_back(x);
    const std::vector<Wanted> wanted =
        wantedLines(record, &card, true, card.linesOfKind[static_cast<size_t>(Kind::Id)] || addId);
    std::vector<size_t> wantedOf[kKindCount];
    for (size_t j = 0; j < wanted.size(); ++j)
        wantedOf[static_cast<size_t>(wanted[j].kind)].push_back(j);

    constexpr size_t kNone = SIZE_MAX;
    std::vector<uint8_t> keep(lines.size());
    std::vector<size_t> replacement(lines.size(), kNone);
    std::vector<std::vector<size_t>> after(lines.size()); // new lines after a line
    for (size_t x = 0; x < lines.size(); ++x)
        keep[x] = lines[x].kind == Kind::Other;
    size_t anchor = card.versionLine; // where a kind without lines goes
    for (size_t k = 1; k < kKindCount; ++k) {
        const std::vector<size_t> &have = originals[k];
        const std::vector<size_t> &want = wantedOf[k];
        // Each wanted line is matched with the next line of the same piece, in order.
        struct Positions {
            std::vector<size_t> at; // indices into have
            size_t next = 0;
        };
        std::unordered_map<std::string_view, Positions> byPiece;
        for (size_t i = 0; i < have.size(); ++i)
            byPiece[lines[have[i]].piece].at.push_back(i);
        std::vector<size_t> match(want.size(), kNone);
        size_t last = kNone;
        for (size_t j = 0; j < want.size(); ++j) {
            auto found = byPiece.find(wanted[want[j]].piece);
            if (found == byPiece.end())
                continue;
            Positions &p = found->second;
            while (p.next < p.at.size() && last != kNone && p.at[p.next] <= last)
                ++p.next;
            if (p.next < p.at.size())
                last = match[j] = p.at[p.next++];
        }
        // The others take the place of the unmatched lines between their matched neighbours,
        // or follow the one before them.
        size_t limit = have.size();
        std::vector<size_t> nextMatch(want.size());
        for (size_t j = want.size(); j-- > 0;) {
            nextMatch[j] = limit;
            if (match[j] != kNone)
                limit = match[j];
        }
        size_t previous = kNone; // index into have of the last line placed
        for (size_t j = 0; j < want.size(); ++j) {
            const size_t w = want[j];
            if (match[j] != kNone) {
                keep[have[match[j]]] = true;
                previous = match[j];
                continue;
            }
            const size_t candidate = previous == kNone ? 0 : previous + 1;
            if (candidate < nextMatch[j]) {
                replacement[have[candidate]] = w;
                previous = candidate;
            } else if (previous != kNone) {
                after[have[previous]].push_back(w);
            } else if (nextMatch[j] < have.size()) {
                after[have[nextMatch[j]] - 1].push_back(w);
            } else {
                after[anchor].push_back(w);
            }
        }
        if (!have.empty())
            anchor = have.back();
    }

    std::string out;
    out.reserve(card.text.size() + 256);
    for (size_t x = 0; x < lines.size(); ++x) {
        if (replacement[x] != kNone)
            appendFolded(out, wanted[replacement[x]].line, card.lineEnd);
        else if (keep[x])
            out.append(card.text, lines[x].begin, lines[x].end - lines[x].begin);
        for (size_t w : after[x])
            appendFolded(out, wanted[w].line, card.lineEnd);
        const size_t gapEnd = x + 1 < lines.size() ? lines[x + 1].begin : card.text.size();
        out.append(card.text, lines[x].end, gapEnd - lines[x].end);
    }
    return out;
}

// A new card for record.
std::string newCard(const Record &record, const std::string &lineEnd) {
    std::string out;
    appendFolded(out, "BEGIN:VCARD", lineEnd);
    appendFolded(out, "VERSION:3.0", lineEnd);
    for (const Wanted &line : wantedLines(record, nullptr, true, true))
        appendFolded(out, line.line, lineEnd);
    appendFolded(out, "END:VCARD", lineEnd);
    return out;
}

// Reads the card on lines first to last of text (the BEGIN and END lines).
void readCard(const std::string &text, const std::vector<Line> &lines, size_t first, size_t last,
              bool version4, CardText *card, Record *record, std::vector<std::string> *problems) {
    const size_t base = lines[first].begin;
    card->text = text.substr(base, lines[last].end - base);
    card->version4 = version4;
    card->lineEnd = firstLineEnd(card->text);
    CardReader reader(card, record, problems);
    for (size_t k = first; k <= last; ++k) {
        if (k == first || k == last)
            card->lines.push_back({lines[k].begin - base, lines[k].end - base, Kind::Other, {}});
        else
            reader.read(lines[k], base);
    }
    reader.finish();
}

} // namespace

bool Document::read(const std::string &text, RecordList *records,
                    std::vector<std::string> *problems) {
    *this = Document();
    lineEnd_ = firstLineEnd(text);
    const std::vector<Line> lines = unfold(text);
    size_t done = 0; // the text up to here has its part
    auto keep = [&](size_t end, PartKind kind) {
        if (end > done)
            parts_.push_back({kind, 0, text.substr(done, end - done)});
        done = end;
    };
    auto problem = [&](size_t line, const std::string &why) {
        problems->push_back("line " + std::to_string(lines[line].number) + ": " + why +
                            "; kept as it is");
    };
    bool sawCard = false;
    size_t i = 0;
    while (i < lines.size()) {
        keep(lines[i].begin, PartKind::Blank);
        if (!isBegin(lines[i].text)) {
            size_t last = i;
            while (last + 1 < lines.size() && !isBegin(lines[last + 1].text))
                ++last;
            problem(i, "text outside a card");
            keep(lines[last].end, PartKind::Text);
            i = last + 1;
            continue;
        }
        sawCard = true;
        // A card ends at its END line; one that meets the next card's BEGIN first has lost it.
        size_t end = i + 1;
        while (end < lines.size() && !isEnd(lines[end].text) && !isBegin(lines[end].text))
            ++end;
        if (end == lines.size() || isBegin(lines[end].text)) {
            problem(i, "a card without its end");
            keep(lines[end - 1].end, PartKind::Unended);
            i = end;
            continue;
        }
        bool version4 = false;
        std::string declared;
        if (!readVersion(lines, i + 1, end, &version4, &declared)) {
            problem(i, "a card of version " + declared + ", which is not read");
            keep(lines[end].end, PartKind::Card);
            i = end + 1;
            continue;
        }
        CardText card;
        Record record;
        readCard(text, lines, i, end, version4, &card, &record, problems);
        record.id = card.askedId;
        const int32_t id = records->add(std::move(record));
        if (id > 0) {
            parts_.push_back({PartKind::Card, id, {}});
            cards_.emplace(id, std::move(card));
            done = lines[end].end;
        } else {
            keep(lines[end].end, PartKind::Card); // no id left for it: kept as it is
        }
        i = end + 1;
    }
    keep(text.size(), PartKind::Blank);
    return sawCard || lines.empty();
}

std::string Document::write(const RecordList &records) const {
    std::unordered_map<int32_t, const Record *> byId;
    for (const Record &record : records.records())
        byId.emplace(record.id, &record);
    // New cards follow the last card, never a card without its end, which would take them in;
    // without a card, what starts the file.
    size_t newCardsAt = !parts_.empty() && parts_[0].kind == PartKind::Blank ? 1 : 0;
    for (size_t i = 0; i < parts_.size(); ++i)
        if (parts_[i].kind == PartKind::Card)
            newCardsAt = i + 1;

    std::string out;
    // Text goes on a line of its own: after a last line without its end, or with half of it,
    // that end comes first. A byte-order mark belongs to the line after it.
    auto put = [&](const std::string &text) {
        if (text.empty())
            return;
        std::string_view before = out;
        while (before.ends_with(kByteOrderMark))
            before.remove_suffix(kByteOrderMark.size());
        if (!before.empty() && before.back() != '\n')
            out.insert(before.size(), before.back() == '\r' ? "\n" : lineEnd_);
        out += text;
    };
    // A card gets an id line where the next read would give it another id without one: a new
    // card, a changed one without a UID, a twin of a card before it.
    RecordIds nextRead;
    auto putCard = [&](const Record &record) {
        auto found = cards_.find(record.id);
        const CardText *card = found == cards_.end() ? nullptr : &found->second;
        if (card && holds(*card, record) && nextRead.peek(card->askedId) == record.id) {
            nextRead.take(card->askedId);
            put(card->text);
            return;
        }
        std::string text;
        if (!card) {
            text = newCard(record, lineEnd_);
        } else {
            // Its id lines stay and hold the id; without them it asks for the id its UID or
            // its new text makes.
            const bool hasIdLine = card->linesOfKind[static_cast<size_t>(Kind::Id)] > 0;
            if (hasIdLine || !card->uid.empty())
                text = editCard(record, *card, false);
            if (text.empty() ||
                nextRead.peek(askedId(hasIdLine ? record.id : -1, card->uid, text)) != record.id)
                text = editCard(record, *card, true);
        }
        nextRead.take(record.id);
        put(text);
    };
    auto putNewCards = [&] {
        for (const Record &record : records.records())
            if (!cards_.count(record.id))
                putCard(record);
    };
    for (size_t i = 0; i < parts_.size(); ++i) {
        if (i == newCardsAt)
            putNewCards();
        const Part &part = parts_[i];
        if (part.id <= 0) {
            put(part.text);
        } else if (auto found = byId.find(part.id); found != byId.end()) {
            putCard(*found->second);
        }
    }
    if (newCardsAt == parts_.size())
        putNewCards();
    return out;
}

void Document::forget(int32_t id) {
    if (!cards_.erase(id))
        return;
    size_t at = 0;
    while (at < parts_.size() && parts_[at].id != id)
        ++at;
    if (at == parts_.size())
        return;
    parts_.erase(parts_.begin() + static_cast<ptrdiff_t>(at));
    // A card without its end now before lines outside a card would take them in, and with an
    // END among them become a card: it goes to the end of the file, where nothing follows it.
    std::vector<Part> moved;
    for (;;) {
        size_t before = at, after = at;
        while (before > 0 && parts_[before - 1].kind == PartKind::Blank)
            --before;
        while (after < parts_.size() && parts_[after].kind == PartKind::Blank)
            ++after;
        if (before == 0 || parts_[before - 1].kind != PartKind::Unended || after == parts_.size() ||
            parts_[after].kind != PartKind::Text)
            break;
        moved.push_back(std::move(parts_[before - 1]));
        parts_.erase(parts_.begin() + static_cast<ptrdiff_t>(before - 1));
        at = before - 1;
    }
    parts_.insert(parts_.end(), std::make_move_iterator(moved.rbegin()),
                  std::make_move_iterator(moved.rend()));
}

} // namespace tov::host::contacts::vcard
