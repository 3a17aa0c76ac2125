// The Contacts extension: field descriptors over the host address book, reading and writing
// fields as UTF-8 text, the record list with its simple search, and creating and deleting
// contacts. Every call runs on the calling thread.
#include "contacts/contacts.h"

#include <string>

#include "host/contacts/contacts.h"
#include "tov/tov_edk.h"

namespace {

namespace hc = tov::host::contacts;
using hc::Property;
using hc::PropertyType;
using tov::contacts::kExtensionId;

// These codes are recorded through setError under the extension's id.
enum : int32_t {
    kErrorBadArgument = 1,
    kErrorFailed = 6,
    kErrorNotSupported = 7,
    kErrorOutOfMemory = 8,
    kErrorTooLong = 1000,
    kErrorNoRecord = 1001,
    kErrorAccessRefused = 1002,
};

// The maxEntries value of list fields.
constexpr int32_t kUnlimited = TOV_CONTACTS_UNLIMITED;
constexpr size_t kMaxCopied = 255;     // bytes of text written into a large buffer
// It is checked with QaStrnlen against one byte more, so a longer value is caught without reading
// all of it.
constexpr size_t kMaxValueBytes = 256; // longest value a set accepts
// Search text is cut as if read into a buffer of this size, which keeps 255 bytes.
constexpr int32_t kSearchBufferSize = 256;

// Indexed by field id. tovContactsGetFieldName returns these names for every in-range field,
// supported or not.
constexpr const char *kFieldNames[TOV_CONTACTS_FIELD_COUNT] = {
    "DisplayName",
    "FirstName",
    "LastName",
    "MiddleName",
    "NickName",
    "HomePhone",
    "MobilePhone",
    "WorkPhone",
    "EMailAddr",
    "URL",
    "Address",
    "City",
    "PostalCode",
    "Country",
    "PhotoURL",
    "FormattedName",
    "HonorificPrefix",
    "HonorificSuffix",
    "PhoneNumber",
    "AddressFormatted",
    "Region",
    "PhoneNumberType",
    "PhoneNumberPref",
    "EMailAddrType",
    "EMailAddrPref",
    "IMID",
    "IMType",
    "IMPref",
    "AddressPref",
    "AddressType",
    "OrganizationPref",
    "OrganizationType",
    "Organization",
    "Department",
    "Title",
    "Birthday",
    "Note",
    "PhotoURLPref",
    "PhotoURLType",
    "UserDataPref",
    "UserDataType",
    "UserData",
    "URLPref",
    "URLType",
};
// Returned for any id outside the table.
constexpr char kInvalidName[] = "Invalid";

// One field: the property it maps to, the property's type, how many entries it may have, the
// dictionary key (dictionaries) or the label filter (text lists), and whether it reads and writes
// the entry's label instead of its value.
struct FieldEntry {
    // -1 together with maxEntries 0 marks a field as unsupported. The formatted name has -1 but
    // maxEntries 1.
    int32_t property; // a Property, or -1 for none
    PropertyType type;
    // 0 makes supported() false, 1 marks a single value and kUnlimited a list.
    int32_t maxEntries;
    // For a text list, null counts every non-empty value, while a label counts the entries
    // carrying it whatever their value. For a dictionary list it is the key read and written.
    const char *key;
    // A second label that also counts, as main does for the home phone.
    const char *secondLabel;
    // Reads and writes the entry's label, through kLabelNames, instead of its value.
    bool labelField;
};

// Every field that makeFields does not set keeps this entry.
constexpr FieldEntry kUnsupported{-1, PropertyType::Text, 0, nullptr, nullptr, false};

constexpr FieldEntry text(Property p) {
    return {static_cast<int32_t>(p), PropertyType::Text, 1, nullptr, nullptr, false};
}
// Lists count non-empty values unless a label filter is given.
constexpr FieldEntry textList(Property p, const char *first = nullptr, const char *second = nullptr,
                              bool labelField = false) {
    return {
        static_cast<int32_t>(p), PropertyType::MultiText, kUnlimited, first, second, labelField};
}
constexpr FieldEntry dictionaryList(Property p, const char *key, bool labelField = false) {
    return {static_cast<int32_t>(p),
            PropertyType::MultiDictionary,
            kUnlimited,
            key,
            nullptr,
            labelField};
}

// Wraps the array so that a constexpr function can build and return it.
struct FieldTable {
    FieldEntry entries[TOV_CONTACTS_FIELD_COUNT];
};

// Evaluated at compile time into kFields.
constexpr FieldTable makeFields() {
    FieldTable t{};
    for (FieldEntry &e : t.entries)
        e = kUnsupported;
    t.entries[TOV_CONTACTS_FIRST_NAME] = text(Property::FirstName);
    t.entries[TOV_CONTACTS_LAST_NAME] = text(Property::LastName);
    t.entries[TOV_CONTACTS_MIDDLE_NAME] = text(Property::MiddleName);
    t.entries[TOV_CONTACTS_NICK_NAME] = text(Property::Nickname);
    // The home phone counts entries labelled home or main.
    t.entries[TOV_CONTACTS_HOME_PHONE] = textList(Property::Phone, hc::kLabelHome, hc::kLabelMain);
    t.entries[TOV_CONTACTS_MOBILE_PHONE] =
        textList(Property::Phone, hc::kLabelMobile, hc::kLabelIPhone);
    t.entries[TOV_CONTACTS_WORK_PHONE] = textList(Property::Phone, hc::kLabelWork);
    t.entries[TOV_CONTACTS_EMAIL_ADDR] = textList(Property::Email);
    t.entries[TOV_CONTACTS_URL] = textList(Property::Url);
    // The four address parts share the address list, and each reads one key of every entry.
    t.entries[TOV_CONTACTS_ADDRESS] = dictionaryList(Property::Address, hc::kKeyStreet);
    t.entries[TOV_CONTACTS_CITY] = dictionaryList(Property::Address, hc::kKeyCity);
    t.entries[TOV_CONTACTS_POSTAL_CODE] = dictionaryList(Property::Address, hc::kKeyZip);
    t.entries[TOV_CONTACTS_COUNTRY] = dictionaryList(Property::Address, hc::kKeyCountry);
    // The composite name is read only and has no property of its own.
    t.entries[TOV_CONTACTS_FORMATTED_NAME] = {-1, PropertyType::Text, 1, nullptr, nullptr, false};
    t.entries[TOV_CONTACTS_HONORIFIC_PREFIX] = text(Property::Prefix);
    t.entries[TOV_CONTACTS_HONORIFIC_SUFFIX] = text(Property::Suffix);
    t.entries[TOV_CONTACTS_PHONE_NUMBER] = textList(Property::Phone);
    t.entries[TOV_CONTACTS_REGION] = dictionaryList(Property::Address, hc::kKeyState);
    // Reads the label of every non-empty phone.
    t.entries[TOV_CONTACTS_PHONE_NUMBER_TYPE] = textList(Property::Phone, nullptr, nullptr, true);
    t.entries[TOV_CONTACTS_IM_ID] = dictionaryList(Property::InstantMessage, hc::kKeyUsername);
    t.entries[TOV_CONTACTS_IM_TYPE] = dictionaryList(Property::InstantMessage, hc::kKeyService);
    // With a null key and labelField set, this reads the label of each address.
    t.entries[TOV_CONTACTS_ADDRESS_TYPE] = dictionaryList(Property::Address, nullptr, true);
    t.entries[TOV_CONTACTS_ORGANIZATION] = text(Property::Organization);
    t.entries[TOV_CONTACTS_DEPARTMENT] = text(Property::Department);
    t.entries[TOV_CONTACTS_TITLE] = text(Property::JobTitle);
    // The only Date field. entryText and setValue convert it through formatDate and parseDate.
    t.entries[TOV_CONTACTS_BIRTHDAY] = {
        static_cast<int32_t>(Property::Birthday), PropertyType::Date, 1, nullptr, nullptr, false};
    t.entries[TOV_CONTACTS_NOTE] = text(Property::Note);
    t.entries[TOV_CONTACTS_URL_TYPE] = textList(Property::Url, nullptr, nullptr, true);
    return t;
}
constexpr FieldTable kFields = makeFields();

// What label fields read and write for the system's labels. Each system label has a name of its
// own, so that writing back a name read gives the same label.
struct LabelName {
    const char *label;
    const char *name;
};
// Only labels found here are translated, and any other label passes through unchanged in both
// directions.
constexpr LabelName kLabelNames[] = {
    {hc::kLabelWork, "work"},         {hc::kLabelHome, "home"},       {hc::kLabelOther, "other"},
    {hc::kLabelMobile, "mobile"},     {hc::kLabelIPhone, "iphone"},   {hc::kLabelMain, "main"},
    {hc::kLabelHomeFax, "homeFax"},   {hc::kLabelWorkFax, "workFax"}, {hc::kLabelPager, "pager"},
    {hc::kLabelHomePage, "homePage"},
};

// Three-letter names shared by formatDate and parseDate.
constexpr const char *kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The record list: all persons after an update, the matches after a search.
struct UidList {
    // Grown by append and freed by release.
    int32_t *items;
    int32_t count;
    int32_t capacity;
};
// Holds every person after tovContactsUpdate and only the matches after tovContactsSimpleSearch,
// until the next update.
UidList g_UIDList;

void setError(int32_t code) {
    tovEdkErrorSet(kExtensionId, code, 1);
}

// Capacity doubles, starting from 16. On failure the list keeps its items and count.
bool append(UidList &list, int32_t uid) {
    if (list.count == list.capacity) {
        int32_t capacity = list.capacity ? list.capacity * 2 : 16;
        auto *items = static_cast<int32_t *>(
            tovEdkReallocOS(list.items, static_cast<size_t>(capacity) * sizeof(int32_t), 0));
        if (!items)
            return false;
        list.items = items;
        list.capacity = capacity;
    }
    list.items[list.count++] = uid;
    return true;
}

// Zeroing after the free lets the list grow again from nothing.
void release(UidList &list) {
    tovEdkFreeOS(list.items);
    list = UidList{};
}

bool inRange(int32_t field) {
    return field >= 0 && field < TOV_CONTACTS_FIELD_COUNT;
}
bool supported(int32_t field) {
    return inRange(field) && kFields.entries[field].maxEntries != 0;
}

// When no system label matches, the returned pointer is label's own text and lives only as long as
// label, so callers copy it at once.
const char *nameOfLabel(const std::string &label) {
    for (const LabelName &entry : kLabelNames)
        if (label == entry.label)
            return entry.name;
    return label.c_str();
}
// An unknown name is stored as the label itself.
const char *labelOfName(const char *name) {
    for (const LabelName &entry : kLabelNames)
        if (QaStrcmp(name, entry.name) == 0)
            return entry.label;
    return name;
}

// Called only when f.key is set.
bool labelMatches(const std::string &label, const FieldEntry &f) {
    return label == f.key || (f.secondLabel && label == f.secondLabel);
}

// The position in a text list of the n-th entry the field counts, or -1.
int32_t valueIndexByLabel(const std::vector<hc::LabeledText> &values, int32_t n,
                          const FieldEntry &f) {
    // Counts entries the way numEntries does, so the game's index n means the same entry. For
    // labels home, work, main, the home phone field with n 1 gives position 2.
    int32_t seen = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        bool counts = f.key ? labelMatches(values[i].label, f) : !values[i].value.empty();
        if (counts && seen++ == n)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Finds the person with that uid, recording why when there is none.
hc::Record *getPerson(int32_t uid) {
    // Access is requested on every call, and each of the three failures records a different code.
    if (!hc::requestAccess()) {
        setError(kErrorAccessRefused);
        return nullptr;
    }
    hc::Record *record = hc::find(uid);
    if (!record) {
        setError(kErrorNoRecord);
        return nullptr;
    }
    if (!record->isPerson) {
        setError(kErrorBadArgument);
        return nullptr;
    }
    return record;
}

// Returns -1 with an error set, or a count below which the game may index.
int32_t numEntries(hc::Record &record, int32_t field) {
    if (field == TOV_CONTACTS_FORMATTED_NAME)
        return 1;
    if (!supported(field)) {
        setError(kErrorBadArgument);
        return -1;
    }
    const FieldEntry &f = kFields.entries[field];
    auto property = static_cast<Property>(f.property);
    // A property whose host type differs from the table is refused with error 6 instead of being
    // read with the wrong accessor.
    if (hc::propertyType(property) != f.type) {
        setError(kErrorFailed);
        return -1;
    }
    switch (f.type) {
    case PropertyType::Text: {
        const auto *value = record.text(property);
        // A text that is set but empty counts as absent.
        return *value && !(*value)->empty() ? 1 : 0;
    }
    case PropertyType::Date:
        return record.birthday ? 1 : 0;
    case PropertyType::MultiText: {
        const auto *list = record.textList(property);
        if (!*list)
            return 0;
        // With a label filter, a matching entry counts even when its value is empty. Without a
        // filter, only non-empty values count.
        int32_t count = 0;
        for (const hc::LabeledText &entry : **list)
            if (f.key ? labelMatches(entry.label, f) : !entry.value.empty())
                ++count;
        return count;
    }
    case PropertyType::MultiDictionary: {
        const auto *list = record.dictionaryList(property);
        // Every address counts for each address part, so entry 2's city exists whenever address 2
        // does, possibly as empty text.
        return *list ? static_cast<int32_t>((*list)->size()) : 0;
    }
    }
    return 0;
}

// The text of entry index of a field (index checked by the caller); false with error 6 when the
// entry cannot be found.
bool entryText(hc::Record &record, int32_t field, int32_t index, std::string *out) {
    // The composite name is built by the record and ignores the index.
    if (field == TOV_CONTACTS_FORMATTED_NAME) {
        *out = record.compositeName();
        return true;
    }
    const FieldEntry &f = kFields.entries[field];
    auto property = static_cast<Property>(f.property);
    switch (f.type) {
    // An unset text reads as empty.
    case PropertyType::Text:
        *out = record.text(property)->value_or("");
        return true;
    // The caller's index check ensures the birthday is set here.
    case PropertyType::Date: {
        char date[32];
        tov::contacts::formatDate(
            {record.birthday->year, record.birthday->month, record.birthday->day}, date,
            sizeof date);
        *out = date;
        return true;
    }
    case PropertyType::MultiText: {
        // The list exists because the index is below a positive count.
        const auto &list = **record.textList(property);
        int32_t position = valueIndexByLabel(list, index, f);
        if (position < 0)
            break;
        const hc::LabeledText &entry = list[static_cast<size_t>(position)];
        *out = f.labelField ? nameOfLabel(entry.label) : entry.value;
        return true;
    }
    case PropertyType::MultiDictionary: {
        const auto &list = **record.dictionaryList(property);
        if (index < 0 || static_cast<size_t>(index) >= list.size())
            break;
        const hc::LabeledDictionary &entry = list[static_cast<size_t>(index)];
        if (f.labelField) {
            *out = nameOfLabel(entry.label);
        } else {
            // A missing key reads as empty text.
            const std::string *value = entry.find(f.key);
            *out = value ? *value : "";
        }
        return true;
    }
    }
    // Reached only by breaking out of the switch when the entry cannot be found.
    setError(kErrorFailed);
    return false;
}

// Bytes of text that fit in at most limit bytes without cutting a UTF-8 sequence.
size_t boundaryBefore(const std::string &text, size_t limit) {
    // Steps back while the first byte left out continues a sequence. For "aé", bytes 61 C3 A9,
    // with limit 2 the byte at 2 is a continuation, so 1 is returned.
    if (text.size() <= limit)
        return text.size();
    size_t n = limit;
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

bool save() {
    // Access is requested again before the book is written.
    if (!hc::requestAccess()) {
        setError(kErrorAccessRefused);
        return false;
    }
    if (!hc::save()) {
        setError(kErrorFailed);
        return false;
    }
    return true;
}

// Applies a set of a non-empty value to the property behind field (index checked).
bool setValue(hc::Record &record, const FieldEntry &f, const char *value, int32_t index,
              int32_t entries) {
    // An index equal to entries appends a new entry and a smaller index changes an existing one.
    // Nothing is saved here.
    auto property = static_cast<Property>(f.property);
    switch (f.type) {
    case PropertyType::Text:
        *record.text(property) = value;
        return true;
    case PropertyType::Date: {
        tov::contacts::Date date;
        // Text that parseDate rejects gives error 1 and leaves the birthday unchanged.
        if (!tov::contacts::parseDate(value, &date)) {
            setError(kErrorBadArgument);
            return false;
        }
        record.birthday = hc::Date{date.year, date.month, date.day};
        return true;
    }
    case PropertyType::MultiText: {
        auto *list = record.textList(property);
        // A list is changed on a copy of its current value, which must exist.
        if (!*list) {
            setError(kErrorFailed);
            return false;
        }
        std::vector<hc::LabeledText> copy = **list;
        // A value appended to a filtered list takes the filter's first label, so it counts
        // afterwards. A label field appends the label with an empty value.
        if (index == entries) {
            if (f.labelField)
                copy.push_back({labelOfName(value), ""});
            else
                copy.push_back({f.key ? f.key : "", value});
        } else {
            // The position is found on the copy, which matches the list the count came from.
            int32_t position = valueIndexByLabel(copy, index, f);
            if (position < 0) {
                setError(kErrorFailed);
                return false;
            }
            hc::LabeledText &entry = copy[static_cast<size_t>(position)];
            if (f.labelField)
                entry.label = labelOfName(value);
            else
                entry.value = value;
        }
        *list = std::move(copy);
        return true;
    }
    case PropertyType::MultiDictionary: {
        auto *list = record.dictionaryList(property);
        if (!*list) {
            setError(kErrorFailed);
            return false;
        }
        std::vector<hc::LabeledDictionary> copy = **list;
        // A new dictionary holds only this field's key or label.
        if (index == entries) {
            hc::LabeledDictionary entry;
            if (f.labelField)
                entry.label = labelOfName(value);
            else
                entry.set(f.key, value);
            copy.push_back(std::move(entry));
        } else if (f.labelField) {
            // The index is below the list size here, because for dictionaries entries is that
            // size.
            copy[static_cast<size_t>(index)].label = labelOfName(value);
        } else {
            copy[static_cast<size_t>(index)].set(f.key, value);
        }
        *list = std::move(copy);
        return true;
    }
    }
    return false;
}

// Removes what a set of an empty value removes: a single value, or one entry of a text list.
void removeValue(hc::Record &record, const FieldEntry &f, int32_t index, int32_t entries) {
    // For list fields only an existing text-list entry is erased. Dictionary fields and an index
    // equal to the count change nothing, and the caller saves either way.
    auto property = static_cast<Property>(f.property);
    // Single-value fields are cleared, and the caller has already checked that the index is 0.
    if (f.maxEntries == 1) {
        if (f.type == PropertyType::Date)
            record.birthday.reset();
        else
            record.text(property)->reset();
        return;
    }
    if (f.type == PropertyType::MultiText && index < entries) {
        // The list exists because the index is below a positive count.
        auto &list = **record.textList(property);
        int32_t position = valueIndexByLabel(list, index, f);
        if (position >= 0)
            list.erase(list.begin() + position);
    }
}

// The record list from a book that is open: every person in it.
tovResult readRecordList() {
    // Clearing the count first means every failure leaves an empty list, while its storage is
    // kept.
    g_UIDList.count = 0;
    if (!hc::requestAccess()) {
        setError(kErrorAccessRefused);
        return TOV_RESULT_ERROR;
    }
    for (int32_t uid : hc::people())
        if (!append(g_UIDList, uid)) {
            // Running out of memory empties the list instead of leaving part of it.
            g_UIDList.count = 0;
            setError(kErrorOutOfMemory);
            return TOV_RESULT_ERROR;
        }
    return TOV_RESULT_SUCCESS;
}

// Reads the book anew, then the record list from it.
tovResult openAndReadRecordList() {
    // The list is emptied even when opening fails.
    g_UIDList.count = 0;
    if (!hc::open()) {
        setError(kErrorFailed);
        return TOV_RESULT_ERROR;
    }
    return readRecordList();
}

} // namespace

extern "C" const char *tovContactsGetErrorString() noexcept {
    return nullptr;
}

extern "C" int32_t tovContactsGetError() noexcept {
    return tovEdkErrorGet(kExtensionId);
}

// Any other property gives error 1 and -1.
extern "C" int32_t tovContactsGetInt(int32_t property) noexcept {
    if (property == TOV_CONTACTS_PROP_AVAILABLE)
        return 1;
    // An unknown property must not read as "available".
    setError(kErrorBadArgument);
    return -1;
}

extern "C" const char *tovContactsGetFieldName(tovContactsField field) noexcept {
    return inRange(field) ? kFieldNames[field] : kInvalidName;
}

extern "C" tovResult tovContactsUpdate() noexcept {
    // A book that could not be read is tried again, so that a mended file is picked up.
    return hc::isOpen() ? readRecordList() : openAndReadRecordList();
}

// A case-insensitive substring test that tries the search at every start position. An empty search
// matches any field, even an empty one, and a non-empty search never matches an empty field. For
// example "Smithson" with "SON" matches at offset 5.
extern "C" int32_t tovContactsSimpleFieldMatch_internal(const char *field,
                                                        const char *search) noexcept {
    size_t searchLength = QaStrlen(search);
    if (searchLength == 0)
        return 1;
    for (const char *start = field; *start; ++start)
        if (QaStrncmpi(start, search, searchLength) == 0)
            return 1;
    return 0;
}

// Refreshes the list first, then replaces it with the persons having a matching entry in any
// listed field.
extern "C" tovResult tovContactsSimpleSearch(const char *text, const tovContactsField *fields,
                                             int32_t count, int32_t findAll) noexcept {
    if (tovContactsUpdate() != TOV_RESULT_SUCCESS)
        return TOV_RESULT_ERROR;
    // With no fields given, the refreshed full list stays.
    if (count < 1)
        return TOV_RESULT_SUCCESS;
    if (!fields) {
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
    // A null text searches as empty, which matches every person with at least one entry in a
    // listed field.
    const char *search = text ? text : "";
    UidList matches{};
    bool done = false;
    for (int32_t i = 0; i < g_UIDList.count && !done; ++i) {
        // Records that are gone or are no longer persons are dropped.
        hc::Record *record = hc::find(g_UIDList.items[i]);
        if (!record || !record->isPerson)
            continue;
        bool match = false;
        for (int32_t k = 0; k < count && !match; ++k) {
            int32_t field = fields[k];
            // Unsupported fields are skipped without an error.
            if (!supported(field))
                continue;
            int32_t entries = numEntries(*record, field);
            // When numEntries fails it records an error, but the search goes on.
            if (entries <= 0)
                continue;
            if (!*search) {
                match = true;
                break;
            }
            for (int32_t e = 0; e < entries && !match; ++e) {
                std::string value;
                if (!entryText(*record, field, e, &value))
                    continue;
                // Read as into a buffer of 256 bytes.
                value.resize(boundaryBefore(value, kSearchBufferSize - 1));
                match = tovContactsSimpleFieldMatch_internal(value.c_str(), search) != 0;
            }
        }
        if (!match)
            continue;
        if (!append(matches, record->id)) {
            // On this failure the refreshed full list remains.
            release(matches);
            setError(kErrorOutOfMemory);
            return TOV_RESULT_ERROR;
        }
        // With findAll 0 the search stops at the first match, leaving one uid.
        done = findAll == 0;
    }
    // The old list's storage is freed and the matches take its place.
    release(g_UIDList);
    g_UIDList = matches;
    return TOV_RESULT_SUCCESS;
}

// Counts what the last update or search left.
extern "C" int32_t tovContactsGetNumRecords() noexcept {
    return g_UIDList.count;
}

// Indexes the current list, which the last update or search filled.
extern "C" int32_t tovContactsGetUID(int32_t index) noexcept {
    if (index < 0 || index >= g_UIDList.count) {
        setError(kErrorBadArgument);
        return -1;
    }
    return g_UIDList.items[index];
}

extern "C" int32_t tovContactsFieldSupported(tovContactsField field) noexcept {
    return supported(field) ? 1 : 0;
}

// Gives -1 for a missing person or a bad field, each with its own error.
extern "C" int32_t tovContactsGetNumEntries(int32_t uid, tovContactsField field) noexcept {
    hc::Record *record = getPerson(uid);
    return record ? numEntries(*record, field) : -1;
}

// Needs no record. It gives 0 out of range or for unsupported fields, 1 for single values
// including the formatted name, and kUnlimited for lists.
extern "C" int32_t tovContactsGetMaxEntries(tovContactsField field) noexcept {
    return inRange(field) ? kFields.entries[field].maxEntries : 0;
}

extern "C" tovResult tovContactsGetField(int32_t uid, tovContactsField field, char *buffer,
                                         int32_t length, int32_t index) noexcept {
    // A buffer without room for the terminating NUL is as unusable as none.
    if (!buffer || length < 1) {
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
    // Any failure after this point leaves an empty string in the buffer.
    buffer[0] = '\0';
    hc::Record *record = getPerson(uid);
    if (!record)
        return TOV_RESULT_ERROR;
    // The formatted name skips the index check and accepts whatever index is passed.
    if (field != TOV_CONTACTS_FORMATTED_NAME) {
        if (!supported(field)) {
            setError(kErrorBadArgument);
            return TOV_RESULT_ERROR;
        }
        int32_t entries = numEntries(*record, field);
        if (entries == -1)
            return TOV_RESULT_ERROR;
        if (index < 0 || index >= entries) {
            setError(kErrorBadArgument);
            return TOV_RESULT_ERROR;
        }
    }
    std::string text;
    if (!entryText(*record, field, index, &text))
        return TOV_RESULT_ERROR;
    // A text fits when the buffer holds it and its NUL; a buffer of more than 255 bytes gets
    // at most 255 bytes, cut before a whole character.
    if (text.size() >= static_cast<size_t>(length) && static_cast<size_t>(length) <= kMaxCopied) {
        setError(kErrorTooLong);
        return TOV_RESULT_ERROR;
    }
    // Length 10 with 10 bytes of text fails, and length 255 with 300 bytes fails. Length 256 with
    // 300 bytes gets 255 bytes and the NUL. Text that fits a small buffer is shorter than 255
    // bytes, so all of it is copied.
    size_t n = boundaryBefore(text, kMaxCopied);
    QaMemcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return TOV_RESULT_SUCCESS;
}

// A null or empty value removes, and any other value sets or appends. The book is saved after
// either.
extern "C" tovResult tovContactsSetField(int32_t uid, tovContactsField field, const char *value,
                                         int32_t index) noexcept {
    if (value && QaStrnlen(value, kMaxValueBytes + 1) > kMaxValueBytes) {
        setError(kErrorTooLong);
        return TOV_RESULT_ERROR;
    }
    // The formatted name is refused before the record is looked up.
    if (field == TOV_CONTACTS_FORMATTED_NAME) {
        setError(kErrorNotSupported);
        return TOV_RESULT_ERROR;
    }
    hc::Record *record = getPerson(uid);
    if (!record)
        return TOV_RESULT_ERROR;
    if (!supported(field)) {
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
    int32_t entries = numEntries(*record, field);
    if (entries == -1)
        return TOV_RESULT_ERROR;
    const FieldEntry &f = kFields.entries[field];
    // With 2 entries, index 2 appends and index 3 is refused. Single fields accept only index 0.
    if (index < 0 || index > entries || (f.maxEntries == 1 && index != 0)) {
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
    if (!value || !*value)
        removeValue(*record, f, index, entries);
    else if (!setValue(*record, f, value, index, entries))
        return TOV_RESULT_ERROR;
    return save() ? TOV_RESULT_SUCCESS : TOV_RESULT_ERROR;
}

// Adds an empty record and saves at once. If the save fails the record is removed again and -1 is
// returned.
extern "C" int32_t tovContactsCreate() noexcept {
    if (!hc::requestAccess()) {
        setError(kErrorAccessRefused);
        return -1;
    }
    int32_t uid = hc::add(hc::Record{});
    // A uid of 0 or below means the add failed.
    if (uid <= 0) {
        setError(kErrorFailed);
        return -1;
    }
    if (!save()) {
        hc::remove(uid);
        return -1;
    }
    return uid;
}

extern "C" tovResult tovContactsDelete(int32_t uid) noexcept {
    // Only an existing person can be deleted.
    if (!getPerson(uid))
        return TOV_RESULT_ERROR;
    hc::remove(uid);
    return save() ? TOV_RESULT_SUCCESS : TOV_RESULT_ERROR;
}

// Always reports success.
extern "C" int32_t tovContactsInit() noexcept {
    // The book is read as the platform starts. One that cannot be read leaves the list empty;
    // the game may update later.
    openAndReadRecordList();
    return 0;
}

extern "C" void tovContactsTerminate() noexcept {
    // Frees the list, and a later Init reads the book again into it.
    release(g_UIDList);
}

extern "C" void tovContactsRegisterExt() noexcept {
    // The table order fixes each entry's position, while Init and Terminate are passed separately.
    const tovWord table[TOV_CONTACTS_ENTRY_COUNT] = {
        reinterpret_cast<tovWord>(tovContactsGetErrorString),
        reinterpret_cast<tovWord>(tovContactsGetError),
        reinterpret_cast<tovWord>(tovContactsGetInt),
        reinterpret_cast<tovWord>(tovContactsGetFieldName),
        reinterpret_cast<tovWord>(tovContactsUpdate),
        reinterpret_cast<tovWord>(tovContactsSimpleSearch),
        reinterpret_cast<tovWord>(tovContactsGetNumRecords),
        reinterpret_cast<tovWord>(tovContactsGetUID),
        reinterpret_cast<tovWord>(tovContactsFieldSupported),
        reinterpret_cast<tovWord>(tovContactsGetNumEntries),
        reinterpret_cast<tovWord>(tovContactsGetMaxEntries),
        reinterpret_cast<tovWord>(tovContactsGetField),
        reinterpret_cast<tovWord>(tovContactsSetField),
        reinterpret_cast<tovWord>(tovContactsCreate),
        reinterpret_cast<tovWord>(tovContactsDelete),
    };
    const uint32_t flags[TOV_CONTACTS_ENTRY_COUNT] = {};
    tovExtRegister("tovContacts", table, static_cast<int32_t>(sizeof table), flags, tovContactsInit,
                   tovContactsTerminate, 0);
}

namespace tov::contacts {

void formatDate(const Date &date, char *out, size_t size) noexcept {
    // Writes the month's three letters, the day, a comma and the year. A month outside 1 to 12
    // prints as Jan.
    int32_t month = date.month >= 1 && date.month <= 12 ? date.month : 1;
    QaSnprintf(out, size, "%s %d, %d", kMonths[month - 1], date.day, date.year);
}

// Accepts leading spaces, a three-letter month in any case, at least one space, a day of one or
// two digits followed directly by a comma, a year of one to four digits, and trailing spaces. A
// full month name fails, because the fourth character is not a space.
bool parseDate(const char *text, Date *date) noexcept {
    if (!text || !date)
        return false;
    const char *p = text;
    while (*p == ' ')
        ++p;
    int32_t month = 0;
    for (int32_t m = 0; m < 12 && !month; ++m)
        if (QaStrncmpi(p, kMonths[m], 3) == 0)
            month = m + 1;
    if (!month)
        return false;
    p += 3;
    // Reads up to digits digits. It fails when no digit is read or another digit follows, so a
    // three-digit day is refused.
    auto number = [&p](int32_t digits, int32_t *value) {
        int32_t n = 0, v = 0;
        while (*p >= '0' && *p <= '9' && n < digits) {
            v = v * 10 + (*p++ - '0');
            ++n;
        }
        *value = v;
        return n > 0 && !(*p >= '0' && *p <= '9');
    };
    if (*p != ' ')
        return false;
    while (*p == ' ')
        ++p;
    int32_t day, year;
    if (!number(2, &day) || *p++ != ',')
        return false;
    while (*p == ' ')
        ++p;
    if (!number(4, &year))
        return false;
    while (*p == ' ')
        ++p;
    // Nothing may follow the trailing spaces, and a year of 0 is refused.
    if (*p || year < 1)
        return false;
    // February allows 29 in the table and is cut to 28 below for years that are not leap.
    static constexpr int32_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // For example year 100 is not leap and year 400 is.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int32_t last = month == 2 && !leap ? 28 : kDays[month - 1];
    if (day < 1 || day > last)
        return false;
    *date = Date{year, month, day};
    return true;
}

} // namespace tov::contacts
