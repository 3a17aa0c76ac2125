// vCard text (versions 3.0 and 4.0), the format of the address-book file: cards read into
// records, with every line a record does not hold kept as it was read, and records written back
// as cards. Reading never fails on one bad card or line: what cannot be read is kept whole and
// written back unchanged, with a note of the problem.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/contacts/contacts.h"

namespace tov::host::contacts::vcard {

// A line of a card that filled a piece of the record, kept so that a piece left unchanged is
// written back exactly as it was read.
struct MappedLine {
    std::string piece; // what the line put into the record, in one text
    std::string line;  // the line, unfolded
};

// What a card holds beside its record.
struct Extras {
    bool version4 = false;
    std::vector<MappedLine> mapped;
    std::vector<std::string> kept; // lines the record does not hold, unfolded
    std::string namePiece;         // the name as read
    std::string formattedName;     // the FN line as read; empty: none
};

struct Card {
    Record record; // id: the id stored in the card, or -1 when it has none
    Extras extras;
};

// A file's parts are written back in this order: the cards, the text that is not a readable
// card, and last the cards without an end, which would otherwise take in what follows them.
struct File {
    std::vector<Card> cards;
    std::vector<std::string> unread;   // text that is not a readable card, kept whole
    std::vector<std::string> unended;  // cards without their end, kept whole
    std::vector<std::string> problems; // one per problem: "line 12: ..."
};

// Reads a file's text. False when the text holds something but no card at all: it is not an
// address book.
bool parse(const std::string &text, File *file);
// A card's text: CRLF line ends, lines folded at 75 bytes. extras: null for a new card.
std::string write(const Record &record, const Extras *extras);

} // namespace tov::host::contacts::vcard
