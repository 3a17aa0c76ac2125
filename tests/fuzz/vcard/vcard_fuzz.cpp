// Fuzz target for the address book's vCard reader: any bytes are read as a file and written
// back. A save that changes nothing gives the text back as it was. After a record is removed,
// or every record changed and one added (to a book without any too), the file reads back as
// those records with their ids, and saving that again changes nothing, from the text read again
// or from the saved document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/contacts/file/vcard.h"

namespace {

namespace hc = tov::host::contacts;

void check(bool condition) {
    if (!condition)
        std::abort();
}

std::vector<hc::Record> all(const hc::RecordList &records) {
    std::vector<hc::Record> out;
    records.forEach([&out](const hc::Record &record) { out.push_back(record); });
    return out;
}

// Writes records over what document read, and checks what that text reads as. Then, the text
// saved, the document gives it again, also when every record may have changed.
void checkWritten(hc::vcard::Document document, const hc::RecordList &records) {
    const std::string saved = document.write(records);
    hc::vcard::Document again;
    hc::RecordList reread;
    std::vector<std::string> problems;
    // Text that is no card is kept, so a file whose last card went may not read as a book.
    if (!again.read(saved, &reread, &problems)) {
        check(all(records).empty());
        return;
    }
    check(all(reread) == all(records));
    check(again.write(reread) == saved);
    document.wrote(saved);
    check(document.write(records) == saved);
    records.forEach([&document](const hc::Record &record) { document.touch(record.id); });
    check(document.write(records) == saved);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    hc::vcard::Document document;
    hc::RecordList records;
    std::vector<std::string> problems;
    if (!document.read(text, &records, &problems))
        return 0;
    check(document.write(records) == text);
    const std::vector<hc::Record> read = all(records);

    // The first record removed, and the last: the others keep their ids.
    std::vector<int32_t> removals;
    if (!read.empty())
        removals.push_back(read.front().id);
    if (read.size() > 1)
        removals.push_back(read.back().id);
    for (int32_t id : removals) {
        hc::vcard::Document removed = document;
        hc::RecordList rest = records;
        removed.forget(id);
        rest.remove(id);
        checkWritten(removed, rest);
    }

    // A change to every record (a note set that needs escapes, and in 2.1 quoted-printable with
    // soft line breaks; the first phone's number changed, which in a URI needs percent-encoding;
    // a phone added, the first e-mail gone), and a new one.
    hc::vcard::Document touched = document;
    hc::RecordList changed;
    for (hc::Record record : read) {
        *record.text(hc::Property::Note) =
            "changed: a note, with; a \\ caf\xC3\xA9\nEND:VCARD and on past what a line holds ";
        if (!record.phones)
            record.phones.emplace();
        else if (!record.phones->empty())
            record.phones->front().value = "+49 30 555;ext=9 %";
        record.phones->push_back({hc::kLabelMobile, "555"});
        if (record.emails && !record.emails->empty())
            record.emails->erase(record.emails->begin());
        if (record.emails && record.emails->empty())
            record.emails.reset(); // a file holds no empty list
        touched.touch(record.id);
        changed.add(record);
    }
    hc::Record added;
    *added.text(hc::Property::FirstName) = "New";
    touched.add(changed.add(added));
    checkWritten(touched, changed);
    return 0;
}
