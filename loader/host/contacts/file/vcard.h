// vCard text (versions 2.1, 3.0 and 4.0), the format of the address-book file. A file is read
// into records and written back with the text of every card that nothing changed exactly as it
// was read, the cards that changed edited line by line where they stand in their own version's
// form, and everything that is not a readable card kept as it is where it is. Reading never
// fails on one bad card or line: what cannot be read is kept whole, with a note of the problem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/contacts/contacts.h"
#include "host/contacts/id_table.h"

namespace tov::host::contacts::vcard {

// The versions of cards that are read. 2.1 differs from the others in how its lines are folded,
// in its escapes, and in writing what is not plain ASCII text in quoted-printable.
enum class Version : uint8_t { V21, V30, V40 };

// A file in memory: the records of its cards live in a RecordList, the file's text and where
// each card lies in it here. A card is read again only when its record may have changed, so a
// save costs about a copy of the file and the work on the changed cards.
class Document {
  public:
    // Reads a file's text, adding each card's record to records (which gives it its id); one
    // line per problem found goes to problems. False when the text holds something but no card
    // at all: it is not an address book.
    bool read(std::string text, RecordList *records, std::vector<std::string> *problems);
    // The record with that id may be changed: the next write compares it with its card. The
    // cards of records nobody touched since the file was read or last written stand as they are.
    void touch(int32_t id) noexcept;
    // A record added to the records since the file was read: the next write gives it a card.
    void add(int32_t id);
    // The record with that id is no longer written.
    void forget(int32_t id) noexcept;
    // The file's text with the records as they are now. A record that nothing changed keeps its
    // card's text; new records come after the last card that was read.
    std::string write(const RecordList &records);
    // The text the last write gave is now the file's (it was saved): the next write starts from
    // it. Nothing may be touched, added or forgotten between that write and this call.
    void wrote(std::string text);

  private:
    // A stretch of the file: a card of a record, or text kept as it is.
    enum class PartKind : uint8_t {
        Card,    // a record's card, or one kept as it is (of a version not read)
        Unended, // a card without its end: it takes in the lines after it up to a BEGIN
        Text,    // lines outside a card
        Blank,   // blank lines and byte-order marks
        New,     // a record added since the last write, not written yet
        Gone,    // a card whose record was removed
    };
    struct Part {
        size_t begin = 0, end = 0; // its bytes in text_
        int32_t id = 0;            // > 0: the record's card
        int32_t askedId = 0;       // the id its card asks for when read
        PartKind kind = PartKind::Blank;
        bool touched = false;
        bool beforeALine = false;       // Blank: its byte-order marks start the line after it
        Version version = Version::V30; // a record's card's, as it was read and is written
    };

    std::string text_;
    std::string lineEnd_ = "\r\n"; // the file's first, for lines made here
    // The file's parts in order, then the New ones from newFrom_ on.
    std::vector<Part> parts_;
    size_t newFrom_ = 0;
    IdTable partOf_;  // each record's part in parts_
    size_t gone_ = 0; // Gone parts among them
    // What the last write made of the parts, and the records whose parts moved in it.
    std::vector<Part> written_;
    std::vector<std::pair<int32_t, uint32_t>> moved_;
    size_t writtenGone_ = 0;
};

} // namespace tov::host::contacts::vcard
