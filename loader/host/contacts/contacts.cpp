// The address book in use, what both back ends share: the record model and the records kept in
// memory.
#include "host/contacts/contacts.h"

#include <climits>
#include <utility>

#include "host/installed/installed.h"

namespace tov::host::contacts {

namespace {
Installed<AddressBook> g_book;
} // namespace

AddressBook &headlessBook() noexcept;

AddressBook &book() noexcept {
    return g_book.get(headlessBook);
}

void setBook(AddressBook *book) noexcept {
    g_book.set(book);
}

// The file book is made on the first call and lives for the rest of the run, so the pointer
// installed stays valid; its empty path means the default file, located at open.
void choose() noexcept {
    static std::unique_ptr<AddressBook> file = newFileBook({});
    setBook(file.get());
}

// The types follow where Record stores each property: Birthday as a Date, the three text lists,
// the two dictionary lists; everything else is one of the single texts.
PropertyType propertyType(Property property) noexcept {
    switch (property) {
    case Property::Birthday:
        return PropertyType::Date;
    case Property::Phone:
    case Property::Email:
    case Property::Url:
        return PropertyType::MultiText;
    case Property::Address:
    case Property::InstantMessage:
        return PropertyType::MultiDictionary;
    default:
        return PropertyType::Text;
    }
}

// Linear search; with a repeated key the first entry wins. The pointer is valid only until entries
// changes.
const std::string *LabeledDictionary::find(const std::string &key) const noexcept {
    for (const auto &entry : entries)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

// An existing key is overwritten in place, keeping the entries' order; a new key goes at the end.
void LabeledDictionary::set(const std::string &key, const std::string &value) {
    for (auto &entry : entries)
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    entries.emplace_back(key, value);
}

// Shares the const overload's lookup, returning the same slot as writable.
std::optional<std::string> *Record::text(Property property) noexcept {
    return const_cast<std::optional<std::string> *>(std::as_const(*this).text(property));
}

const std::optional<std::string> *Record::text(Property property) const noexcept {
    auto index = static_cast<int32_t>(property);
    // Only FirstName through Note have text slots; Birthday, index 10, equals kTextPropertyCount
    // and so gets null, as do the list properties.
    return index >= 0 && index < kTextPropertyCount ? &texts[index] : nullptr;
}

std::optional<std::vector<LabeledText>> *Record::textList(Property property) noexcept {
    return const_cast<std::optional<std::vector<LabeledText>> *>(
        std::as_const(*this).textList(property));
}

const std::optional<std::vector<LabeledText>> *Record::textList(Property property) const noexcept {
    switch (property) {
    case Property::Phone:
        return &phones;
    case Property::Email:
        return &emails;
    case Property::Url:
        return &urls;
    default:
        return nullptr;
    }
}

std::optional<std::vector<LabeledDictionary>> *Record::dictionaryList(Property property) noexcept {
    return const_cast<std::optional<std::vector<LabeledDictionary>> *>(
        std::as_const(*this).dictionaryList(property));
}

const std::optional<std::vector<LabeledDictionary>> *
Record::dictionaryList(Property property) const noexcept {
    switch (property) {
    case Property::Address:
        return &addresses;
    case Property::InstantMessage:
        return &instantMessages;
    default:
        return nullptr;
    }
}

std::string Record::compositeName() const {
    std::string name;
    // Joined in first, middle, last order, not the enum's: first "Ann", middle empty, last "Lee"
    // gives "Ann Lee".
    for (Property part : {Property::FirstName, Property::MiddleName, Property::LastName}) {
        const auto &value = texts[static_cast<int32_t>(part)];
        if (!value || value->empty())
            continue;
        if (!name.empty())
            name += ' ';
        name += *value;
    }
    return name;
}

// These forward to whichever book is installed at the moment of each call.
bool open() noexcept {
    return book().open();
}
bool isOpen() noexcept {
    return book().isOpen();
}
bool requestAccess() noexcept {
    return book().requestAccess();
}
std::vector<int32_t> people() {
    return book().people();
}
Record *find(int32_t id) noexcept {
    return book().find(id);
}
int32_t add(Record record) {
    return book().add(std::move(record));
}
bool remove(int32_t id) noexcept {
    return book().remove(id);
}
bool save() noexcept {
    return book().save();
}

std::vector<int32_t> RecordList::people() const {
    std::vector<int32_t> ids;
    forEach([&ids](const Record &record) {
        if (record.isPerson)
            ids.push_back(record.id);
    });
    return ids;
}

Record *RecordList::find(int32_t id) noexcept {
    return const_cast<Record *>(std::as_const(*this).find(id));
}

const Record *RecordList::find(int32_t id) const noexcept {
    // Removed records lose their index entry, so find never answers one of them.
    const uint32_t *at = index_.find(id);
    return at ? &records_[*at] : nullptr;
}

int32_t RecordList::newId() const noexcept {
    // add keeps next_ above every stored id below kFirstKeyedId, so next_ is free while it stays
    // below that bound; removed ids are not handed out again until then.
    if (next_ < kFirstKeyedId)
        return next_;
    // Past the sequential range, the smallest unused id is searched from 1; -1 only when every id
    // up to INT32_MAX - 1 is taken.
    for (int32_t candidate = 1; candidate < INT32_MAX; ++candidate)
        if (!index_.find(candidate))
            return candidate;
    return -1;
}

int32_t RecordList::add(Record record) {
    const auto at = static_cast<uint32_t>(records_.size());
    // A record without an id of its own, or with one already in use, gets a new one; at is the
    // position it will take once pushed.
    if (record.id <= 0 || !index_.insert(record.id, at)) {
        record.id = newId();
        if (record.id <= 0)
            return -1;
        index_.insert(record.id, at);
    }
    // Example: next_ 3 and a record arriving with its own id 7 make next_ 8, so 3 to 6 are never
    // given out in sequence. Keyed ids leave next_ alone.
    if (record.id >= next_ && record.id < kFirstKeyedId)
        next_ = record.id + 1;
    records_.push_back(std::move(record));
    return records_.back().id;
}

bool RecordList::remove(int32_t id) noexcept {
    const uint32_t *at = index_.find(id);
    if (!at)
        return false;
    // The record stays where it is with id 0, which forEach and compaction treat as removed.
    records_[*at].id = 0;
    index_.erase(id);
    // Compaction waits until removed records outnumber the rest: of 10 slots, the 5th removal
    // returns here (10 <= 10) and the 6th compacts (12 > 10).
    if (++removed_ * 2 <= records_.size())
        return true;
    std::erase_if(records_, [](const Record &record) { return record.id <= 0; });
    removed_ = 0;
    // Erasing shifts positions, so every surviving id's index entry is rewritten to its new place.
    for (size_t i = 0; i < records_.size(); ++i)
        *index_.find(records_[i].id) = static_cast<uint32_t>(i);
    return true;
}

// Counted from the current size, removed records included.
void RecordList::reserve(size_t records) {
    records_.reserve(records_.size() + records);
    index_.reserve(index_.size() + records);
}

void RecordList::clear() noexcept {
    records_.clear();
    removed_ = 0;
    index_.clear();
    // After a clear, sequential ids start again from 1.
    next_ = 1;
}

} // namespace tov::host::contacts
