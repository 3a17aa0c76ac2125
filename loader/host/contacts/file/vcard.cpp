// vCard 3.0 and 4.0: the file's lines unfolded and split into cards, each card's properties
// read into a record, and records written back as folded lines.
#include "host/contacts/file/vcard.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

namespace tov::host::contacts::vcard {

namespace {

constexpr size_t kFoldBytes = 75;
constexpr char kSeparator = '\x1f'; // between the parts of a piece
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

// The logical lines of a file: a physical line starting with a space or a tab continues the
// one before. Blank lines end a line and are dropped.
std::vector<Line> unfold(const std::string &text) {
    std::vector<Line> lines;
    size_t pos = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        pos = 3;
    int32_t number = 0;
    bool canContinue = false;
    while (pos < text.size()) {
        size_t newline = text.find('\n', pos);
        size_t next = newline == std::string::npos ? text.size() : newline + 1;
        size_t stop = newline == std::string::npos ? text.size() : newline;
        if (stop > pos && text[stop - 1] == '\r')
            --stop;
        ++number;
        std::string_view physical(text.data() + pos, stop - pos);
        if (canContinue && !physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
            lines.back().text.append(physical.substr(1));
            lines.back().end = next;
        } else if (trimmed(physical).empty()) {
            canContinue = false;
        } else {
            // A line that starts blank after a blank line would continue another when written
            // back; its leading blanks carry nothing.
            lines.push_back({std::string(trimmedFront(physical)), pos, next, number});
            canContinue = true;
        }
        pos = next;
    }
    return lines;
}

bool isBegin(const Line &line) {
    return sameWord(trimmed(line.text), "BEGIN:VCARD");
}
bool isEnd(const Line &line) {
    return sameWord(trimmed(line.text), "END:VCARD");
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

std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty())
            out += kSeparator;
        out.append(part);
    }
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
    std::string piece(kind);
    for (Property part : parts)
        piece.append({kSeparator}).append(textOf(record, part));
    return piece;
}
std::string namePieceOf(const Record &record) {
    return compoundPiece("N", record, kNameParts);
}
std::string dictionaryPiece(std::string_view kind, const LabeledDictionary &entry) {
    std::string piece = join({kind, entry.label});
    for (const auto &[key, value] : entry.entries)
        piece.append({kSeparator}).append(key).append({'='}).append(value);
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
    char text[16];
    std::snprintf(text, sizeof text, version4 ? "%04d%02d%02d" : "%04d-%02d-%02d", date.year,
                  date.month, date.day);
    return text;
}

// ---- Reading a card.

class CardReader {
  public:
    CardReader(Card *card, std::vector<std::string> *problems)
        : card_(*card), record_(card->record), problems_(*problems) {}

    void read(const Line &line) {
        ContentLine property;
        if (!parseLine(line.text, &property)) {
            problem(line, "a line that is not a property; kept as it is");
            card_.extras.kept.push_back(line.text);
            return;
        }
        if (!map(property, line.text))
            card_.extras.kept.push_back(line.text);
    }

    void finish() { card_.extras.namePiece = namePieceOf(record_); }

  private:
    void problem(const Line &line, const char *what) {
        problems_.push_back("line " + std::to_string(line.number) + ": " + what);
    }

    void mapped(std::string piece, const std::string &line) {
        card_.extras.mapped.push_back({std::move(piece), line});
    }

    // A single-valued property is read from its first line; a second one stays as it is.
    static bool first(bool *seen) {
        if (*seen)
            return false;
        *seen = true;
        return true;
    }

    // Fills the record from one property; false when the line is kept as it is instead.
    bool map(const ContentLine &p, const std::string &line) {
        const std::string &name = p.name;
        if (name == "VERSION")
            return true; // read before, written anew
        if (name == kIdProperty) {
            std::string_view digits = trimmed(p.value);
            if (record_.id > 0 || !isDigits(digits) || digits.size() > 10)
                return true;
            int64_t id = 0;
            for (char c : digits)
                id = id * 10 + (c - '0');
            if (id > 0 && id <= INT32_MAX)
                record_.id = static_cast<int32_t>(id);
            return true;
        }
        if (name == "KIND" && sameWord(trimmed(p.value), "group"))
            record_.isPerson = false;
        if (name == "FN" && card_.extras.formattedName.empty()) {
            card_.extras.formattedName = line;
            return true;
        }
        // A value that gives the record nothing is kept as it is, so that it neither hides a
        // later one nor goes missing: only a name is written when empty.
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
                return false;
            for (size_t i = 0; i < parts.size(); ++i)
                if (!values[i].empty())
                    *record_.text(parts[i]) = values[i];
            mapped(compoundPiece(name, record_, parts), line);
            return true;
        }
        if (name == "NICKNAME" || name == "TITLE" || name == "NOTE") {
            Property target = name == "NICKNAME" ? Property::Nickname
                              : name == "TITLE"  ? Property::JobTitle
                                                 : Property::Note;
            bool *seen = name == "NICKNAME" ? &seenNickname_
                         : name == "TITLE"  ? &seenTitle_
                                            : &seenNote_;
            std::string value = unescape(p.value);
            if (value.empty() || !first(seen))
                return false;
            *record_.text(target) = value;
            mapped(join({name, value}), line);
            return true;
        }
        if (name == "BDAY") {
            Date date;
            const Parameter *type = p.find("VALUE");
            if (record_.birthday || (type && !sameWord(type->value, "date")) ||
                !parseDate(p.value, &date))
                return false;
            record_.birthday = date;
            mapped(join({"BDAY", dateText(date, false)}), line);
            return true;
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
            mapped(join({name, list->back().label, value}), line);
            return true;
        }
        if (name == "ADR") {
            std::vector<std::string> parts = components(p.value);
            parts.resize(std::size(kAddressKeys));
            LabeledDictionary entry;
            entry.label = labelOf(p);
            for (size_t i = 0; i < std::size(kAddressKeys); ++i)
                if (!parts[i].empty())
                    entry.set(kAddressKeys[i], parts[i]);
            return addDictionary(record_.addresses, "ADR", std::move(entry), line);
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
            return addDictionary(record_.instantMessages, "IMPP", std::move(entry), line);
        }
        return false;
    }

    bool addDictionary(std::optional<std::vector<LabeledDictionary>> &list, std::string_view kind,
                       LabeledDictionary entry, const std::string &line) {
        if (!list)
            list.emplace();
        mapped(dictionaryPiece(kind, entry), line);
        list->push_back(std::move(entry));
        return true;
    }

    Card &card_;
    Record &record_;
    std::vector<std::string> &problems_;
    bool seenName_ = false, seenOrganization_ = false, seenNickname_ = false, seenTitle_ = false,
         seenNote_ = false;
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
void appendFolded(std::string &out, std::string_view line) {
    size_t limit = kFoldBytes;
    while (line.size() > limit) {
        size_t cut = limit;
        while (cut > 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(line.substr(0, cut)).append("\r\n ");
        line.remove_prefix(cut);
        limit = kFoldBytes - 1; // the leading space counts
    }
    out.append(line).append("\r\n");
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

class CardWriter {
  public:
    CardWriter(const Extras *extras) : extras_(extras) {
        if (extras)
            used_.assign(extras->mapped.size(), false);
    }

    // The line read for that piece when there is one not used yet, else the one made.
    void add(const std::string &piece, const std::string &made) {
        if (extras_)
            for (size_t i = 0; i < extras_->mapped.size(); ++i)
                if (!used_[i] && extras_->mapped[i].piece == piece) {
                    used_[i] = true;
                    appendFolded(out_, extras_->mapped[i].line);
                    return;
                }
        appendFolded(out_, made);
    }
    void addLine(std::string_view line) { appendFolded(out_, line); }
    std::string take() { return std::move(out_); }

  private:
    const Extras *extras_;
    std::vector<bool> used_;
    std::string out_;
};

} // namespace

bool parse(const std::string &text, File *file) {
    const std::vector<Line> lines = unfold(text);
    bool sawCard = false;
    auto keepWhole = [&](size_t first, size_t last, const std::string &why,
                         std::vector<std::string> *into) {
        size_t end = lines[last].end;
        std::string block = text.substr(lines[first].begin, end - lines[first].begin);
        // A block that starts blank follows a blank line (or starts the file): written after
        // another, it must still not continue that one's last line.
        if (!block.empty() && (block[0] == ' ' || block[0] == '\t'))
            block.insert(0, "\r\n");
        // The last line gets its end; one that ends in CR already has half of it.
        if (block.empty() || block.back() != '\n')
            block += !block.empty() && block.back() == '\r' ? "\n" : "\r\n";
        into->push_back(std::move(block));
        file->problems.push_back("line " + std::to_string(lines[first].number) + ": " + why +
                                 "; kept as it is");
    };
    size_t i = 0;
    while (i < lines.size()) {
        if (!isBegin(lines[i])) {
            size_t last = i;
            while (last + 1 < lines.size() && !isBegin(lines[last + 1]))
                ++last;
            keepWhole(i, last, "text outside a card", &file->unread);
            i = last + 1;
            continue;
        }
        sawCard = true;
        // A card ends at its END line; one that meets the next card's BEGIN first has lost it.
        size_t end = i + 1;
        while (end < lines.size() && !isEnd(lines[end]) && !isBegin(lines[end]))
            ++end;
        if (end == lines.size() || isBegin(lines[end])) {
            keepWhole(i, end - 1, "a card without its end", &file->unended);
            i = end;
            continue;
        }
        bool version4 = false;
        std::string declared;
        if (!readVersion(lines, i + 1, end, &version4, &declared)) {
            keepWhole(i, end, "a card of version " + declared + ", which is not read",
                      &file->unread);
        } else {
            Card card;
            card.extras.version4 = version4;
            CardReader reader(&card, &file->problems);
            for (size_t k = i + 1; k < end; ++k)
                reader.read(lines[k]);
            reader.finish();
            file->cards.push_back(std::move(card));
        }
        i = end + 1;
    }
    return sawCard || lines.empty();
}

std::string write(const Record &record, const Extras *extras) {
    const bool version4 = extras && extras->version4;
    CardWriter out(extras);
    out.addLine("BEGIN:VCARD");
    out.addLine(version4 ? "VERSION:4.0" : "VERSION:3.0");
    const std::string namePiece = namePieceOf(record);
    out.add(namePiece, "N:" + compoundText(record, kNameParts));
    if (extras && !extras->formattedName.empty() && namePiece == extras->namePiece)
        out.addLine(extras->formattedName);
    else
        out.addLine("FN:" + escape(record.compositeName()));
    if (!textOf(record, Property::Organization).empty() ||
        !textOf(record, Property::Department).empty())
        out.add(compoundPiece("ORG", record, kOrganizationParts),
                "ORG:" + compoundText(record, kOrganizationParts));
    const std::pair<const char *, Property> texts[] = {
        {"NICKNAME", Property::Nickname}, {"TITLE", Property::JobTitle}, {"NOTE", Property::Note}};
    for (const auto &[name, property] : texts)
        if (const std::string &value = textOf(record, property); !value.empty())
            out.add(join({name, value}), std::string(name) + ":" + escape(value));
    if (record.birthday)
        out.add(join({"BDAY", dateText(*record.birthday, false)}),
                "BDAY:" + dateText(*record.birthday, version4));
    const std::pair<const char *, const std::optional<std::vector<LabeledText>> *> lists[] = {
        {"TEL", &record.phones}, {"EMAIL", &record.emails}, {"URL", &record.urls}};
    for (const auto &[name, list] : lists)
        if (*list)
            for (const LabeledText &entry : **list)
                out.add(join({name, entry.label, entry.value}),
                        std::string(name) + labelParameter(entry.label) + ":" +
                            escape(entry.value, std::strcmp(name, "URL") == 0));
    if (record.addresses)
        for (const LabeledDictionary &entry : *record.addresses) {
            std::string line = "ADR" + labelParameter(entry.label) + ":";
            for (size_t i = 0; i < std::size(kAddressKeys); ++i) {
                const std::string *part = entry.find(kAddressKeys[i]);
                if (i)
                    line += ';';
                if (part)
                    line += escape(*part);
            }
            out.add(dictionaryPiece("ADR", entry), line);
        }
    if (record.instantMessages)
        for (const LabeledDictionary &entry : *record.instantMessages) {
            const std::string *service = entry.find(kKeyService);
            const std::string *user = entry.find(kKeyUsername);
            // The service is named in a parameter of its own; the address's scheme is the
            // service's name where that makes one.
            const std::string named = service ? *service : "";
            std::string line = "IMPP" + labelParameter(entry.label) + ";" + kServiceParameter +
                               "=" + quoteParameter(named) + ":" + schemeFor(named) + ":" +
                               escape(user ? *user : "", true);
            out.add(dictionaryPiece("IMPP", entry), line);
        }
    out.addLine(std::string(kIdProperty) + ":" + std::to_string(record.id));
    if (extras)
        for (const std::string &line : extras->kept)
            out.addLine(line);
    out.addLine("END:VCARD");
    return out.take();
}

} // namespace tov::host::contacts::vcard
