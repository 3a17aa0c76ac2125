// Fuzz target for the address book's vCard reader: any bytes are read as a file and written
// back. A save that changes nothing gives the text back as it was. After a record is removed,
// or every record changed and one added, the file reads back as those records with their ids,
// and saving that again changes nothing.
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

// Writes records over what document read, and checks what that text reads as.
void checkWritten(const hc::vcard::Document &document, const hc::RecordList &records) {
    const std::string saved = document.write(records);
    hc::vcard::Document again;
    hc::RecordList reread;
    std::vector<std::string> problems;
    // Text that is no card is kept, so a file whose last card went may not read as a book.
    if (!again.read(saved, &reread, &problems)) {
        check(records.records().empty());
        return;
    }
    check(reread.records() == records.records());
    check(again.write(reread) == saved);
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
    if (records.records().empty())
        return 0;

    // The first record removed: the others keep their ids.
    hc::vcard::Document removed = document;
    hc::RecordList rest = records;
    const int32_t first = records.records().front().id;
    removed.forget(first);
    rest.remove(first);
    checkWritten(removed, rest);

    // A change to every record (a note set, a phone added, the first e-mail gone), and a new one.
    hc::RecordList changed;
    for (hc::Record record : records.records()) {
        *record.text(hc::Property::Note) = "changed";
        if (!record.phones)
            record.phones.emplace();
        record.phones->push_back({hc::kLabelMobile, "555"});
        if (record.emails && !record.emails->empty())
            record.emails->erase(record.emails->begin());
        if (record.emails && record.emails->empty())
            record.emails.reset(); // a file holds no empty list
        changed.add(record);
    }
    hc::Record added;
    *added.text(hc::Property::FirstName) = "New";
    changed.add(added);
    checkWritten(document, changed);
    return 0;
}
