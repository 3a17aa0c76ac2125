// vCard text (versions 3.0 and 4.0), the format of the address-book file. A file is read into
// records and written back with the text of every card that nothing changed exactly as it was
// read, the cards that changed edited line by line where they stand, and everything that is not
// a readable card kept as it is where it is. Reading never fails on one bad card or line: what
// cannot be read is kept whole, with a note of the problem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/contacts/contacts.h"

namespace tov::host::contacts::vcard {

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
inline constexpr size_t kKindCount = static_cast<size_t>(Kind::Id) + 1;

struct CardLine {
    size_t begin, end; // its bytes in the card's text, folds and line end included
    Kind kind;
    std::string piece; // what it put into the record, in one text
};

// A card as it was read.
struct CardText {
    std::string text;            // from its BEGIN line to the end of its END line
    std::vector<CardLine> lines; // every line, BEGIN and END too
    // The lines that filled the record (id lines aside), kind by kind, each kind in order.
    std::vector<uint32_t> byKind;
    uint32_t linesOfKind[kKindCount] = {};
    size_t versionLine = 0; // the VERSION line, else the BEGIN line
    bool version4 = false;
    std::string lineEnd;   // its first, for lines made anew
    std::string namePiece; // the name it gave the record
    std::string uid;       // its first UID's value; empty: none
    // The id the card asks for when read: its id line's, else one made from its UID or, without
    // one, its text, so that it does not depend on the cards before it.
    int32_t askedId = -1;
};

// A file in memory: the records of its cards live in a RecordList, the rest here.
class Document {
  public:
    // Reads a file's text, adding each card's record to records (which gives it its id); one
    // line per problem found goes to problems. False when the text holds something but no card
    // at all: it is not an address book.
    bool read(const std::string &text, RecordList *records, std::vector<std::string> *problems);
    // The file's text with the records as they are now. A record that nothing changed keeps its
    // card's text; new records come after the last card that was read.
    std::string write(const RecordList &records) const;
    // The record with that id is no longer written.
    void forget(int32_t id);

  private:
    // A stretch of the file: a card of a record, or text kept as it is.
    enum class PartKind : uint8_t {
        Card,    // a record's card, or one kept as it is (of a version not read)
        Unended, // a card without its end: it takes in the lines after it up to a BEGIN
        Text,    // lines outside a card
        Blank,   // blank lines and byte-order marks
    };
    struct Part {
        PartKind kind;
        int32_t id; // > 0: the record's card; else the text below
        std::string text;
    };

    std::string lineEnd_ = "\r\n"; // the file's first, for lines made here
    std::vector<Part> parts_;
    std::unordered_map<int32_t, CardText> cards_;
};

} // namespace tov::host::contacts::vcard
