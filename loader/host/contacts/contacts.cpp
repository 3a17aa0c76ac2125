// The headless address book: records in memory, in the order they were added.
#include "host/contacts/contacts.h"

#include <atomic>

namespace tov::host::contacts {

namespace {

struct Book {
    std::vector<Record> records;
    int32_t nextId = 1;
    std::atomic<bool> accessGranted{true};
    std::atomic<bool> saveFails{false};
    std::atomic<int32_t> saves{0};
};
Book &book() {
    static Book b;
    return b;
}

} // namespace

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

const std::string *LabeledDictionary::find(const std::string &key) const noexcept {
    for (const auto &entry : entries)
        if (entry.first == key)
            return &entry.second;
    return nullptr;
}

void LabeledDictionary::set(const std::string &key, const std::string &value) {
    for (auto &entry : entries)
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    entries.emplace_back(key, value);
}

std::optional<std::string> *Record::text(Property property) noexcept {
    auto index = static_cast<int32_t>(property);
    return index >= 0 && index < kTextPropertyCount ? &texts[index] : nullptr;
}

std::optional<std::vector<LabeledText>> *Record::textList(Property property) noexcept {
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

bool requestAccess() noexcept {
    return book().accessGranted.load();
}

std::vector<int32_t> people() {
    std::vector<int32_t> ids;
    for (const Record &record : book().records)
        if (record.isPerson)
            ids.push_back(record.id);
    return ids;
}

Record *find(int32_t id) noexcept {
    for (Record &record : book().records)
        if (record.id == id)
            return &record;
    return nullptr;
}

int32_t add(Record record) {
    Book &b = book();
    record.id = b.nextId++;
    b.records.push_back(std::move(record));
    return b.records.back().id;
}

bool remove(int32_t id) noexcept {
    auto &records = book().records;
    for (auto it = records.begin(); it != records.end(); ++it)
        if (it->id == id) {
            records.erase(it);
            return true;
        }
    return false;
}

bool save() noexcept {
    Book &b = book();
    if (b.saveFails.load())
        return false;
    ++b.saves;
    return true;
}

namespace headless {

void setAccessGranted(bool granted) noexcept {
    book().accessGranted.store(granted);
}
void setSaveFails(bool fails) noexcept {
    book().saveFails.store(fails);
}
int32_t saveCount() noexcept {
    return book().saves.load();
}
void reset() noexcept {
    Book &b = book();
    b.records.clear();
    b.nextId = 1;
    b.accessGranted.store(true);
    b.saveFails.store(false);
    b.saves.store(0);
}

} // namespace headless

} // namespace tov::host::contacts
