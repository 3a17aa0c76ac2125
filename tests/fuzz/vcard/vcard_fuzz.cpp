// Fuzz target for the address book's vCard reader: any bytes are read as a file, the book is
// written back, and writing what that reads must give the same text again (nothing is lost or
// changed by a save that changes nothing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/contacts/file/vcard.h"

namespace {

namespace hc = tov::host::contacts;

// The file's text after one open and save, as the file book writes it.
std::string saved(const std::string &text) {
    hc::vcard::File file;
    if (!hc::vcard::parse(text, &file))
        return {};
    hc::RecordList records;
    std::string out;
    for (hc::vcard::Card &card : file.cards) {
        const int32_t id = records.add(std::move(card.record));
        if (id > 0)
            out += hc::vcard::write(*records.find(id), &card.extras);
    }
    for (const std::string &block : file.unread)
        out += block;
    for (const std::string &block : file.unended)
        out += block;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string first = saved(std::string(reinterpret_cast<const char *>(data), size));
    if (saved(first) != first)
        std::abort();
    return 0;
}
