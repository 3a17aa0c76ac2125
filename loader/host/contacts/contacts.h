// The device's address book: people and groups with single-valued texts, a birthday, and
// labelled lists of texts and of dictionaries. The file back end keeps the book as a vCard file in
// the application-data location; the headless one is an in-memory book that tests seed, with the
// user's answer to the access prompt scripted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/contacts/id_table.h"

namespace tov::host::contacts {

enum class Property : int32_t {
    FirstName,
    LastName,
    MiddleName,
    Nickname,
    Prefix,
    Suffix,
    Organization,
    Department,
    JobTitle,
    Note,
    Birthday,
    Phone,
    Email,
    Url,
    Address,
    InstantMessage,
};
inline constexpr int32_t kTextPropertyCount = 10; // FirstName .. Note

// The kind of value a property holds, as the address book reports it.
enum class PropertyType : int32_t {
    Text = 1,
    Date = 4,
    MultiText = 257,
    MultiDictionary = 261,
};
PropertyType propertyType(Property property) noexcept;

// Labels of list entries.
inline constexpr char kLabelWork[] = "@work";
inline constexpr char kLabelHome[] = "@home";
inline constexpr char kLabelOther[] = "@other";
inline constexpr char kLabelMobile[] = "@mobile";
inline constexpr char kLabelIPhone[] = "@iphone";
inline constexpr char kLabelMain[] = "@main";
inline constexpr char kLabelHomeFax[] = "@homefax";
inline constexpr char kLabelWorkFax[] = "@workfax";
inline constexpr char kLabelPager[] = "@pager";
inline constexpr char kLabelHomePage[] = "@homepage";

// Keys of address and instant-message dictionaries.
inline constexpr char kKeyStreet[] = "Street";
inline constexpr char kKeyCity[] = "City";
inline constexpr char kKeyState[] = "State";
inline constexpr char kKeyZip[] = "ZIP";
inline constexpr char kKeyCountry[] = "Country";
inline constexpr char kKeyUsername[] = "username";
inline constexpr char kKeyService[] = "service";

struct Date {
    int32_t year, month, day; // month 1..12
    bool operator==(const Date &) const = default;
};

struct LabeledText {
    std::string label;
    std::string value;
    bool operator==(const LabeledText &) const = default;
};

struct LabeledDictionary {
    std::string label;
    std::vector<std::pair<std::string, std::string>> entries;
    const std::string *find(const std::string &key) const noexcept;
    void set(const std::string &key, const std::string &value);
    bool operator==(const LabeledDictionary &) const = default;
};

// One record. A property without value is empty (nullopt); a list property can also be present
// with no entries.
struct Record {
    int32_t id = -1;
    bool isPerson = true;
    std::optional<std::string> texts[kTextPropertyCount];
    std::optional<Date> birthday;
    std::optional<std::vector<LabeledText>> phones, emails, urls;
    std::optional<std::vector<LabeledDictionary>> addresses, instantMessages;

    std::optional<std::string> *text(Property property) noexcept;
    const std::optional<std::string> *text(Property property) const noexcept;
    std::optional<std::vector<LabeledText>> *textList(Property property) noexcept;
    const std::optional<std::vector<LabeledText>> *textList(Property property) const noexcept;
    std::optional<std::vector<LabeledDictionary>> *dictionaryList(Property property) noexcept;
    const std::optional<std::vector<LabeledDictionary>> *
    dictionaryList(Property property) const noexcept;
    // First, middle and last name joined by single spaces, the empty ones left out.
    std::string compositeName() const;
    bool operator==(const Record &) const = default;
};

// Ids from here up are not given in sequence: a book may make them from what a record holds,
// so that they do not depend on the records before it.
inline constexpr int32_t kFirstKeyedId = int32_t{1} << 30;

// Records in memory, in the order they were added, each with an id of its own (> 0). Both back
// ends keep their records so.
class RecordList {
  public:
    // The ids of every person (not groups), in order.
    std::vector<int32_t> people() const;
    Record *find(int32_t id) noexcept;
    const Record *find(int32_t id) const noexcept;
    // Adds a record under its own id when it has one (> 0) not in use yet, else under the next
    // after every one below kFirstKeyedId given out, and once those run out the smallest one not
    // in use; the id, or -1 when none is left.
    int32_t add(Record record);
    bool remove(int32_t id) noexcept;
    void clear() noexcept;
    // Room for that many more records.
    void reserve(size_t records);
    // Calls visit with every record, in order.
    template <typename Visit> void forEach(Visit &&visit) const {
        for (const Record &record : records_)
            if (record.id > 0)
                visit(record);
    }

  private:
    // The id for a record without one of its own that is free; -1 when none is left.
    int32_t newId() const noexcept;

    // A removed record stays, with id 0, so that a removal moves nothing; such records go once
    // they are more than the others.
    std::vector<Record> records_;
    size_t removed_ = 0;
    IdTable index_;    // where each id's record is in records_
    int32_t next_ = 1; // after every id below kFirstKeyedId given out
};

class AddressBook {
  public:
    virtual ~AddressBook() = default;
    // Reads the book from where it is kept, replacing what is in memory. False when it cannot be
    // read; the book is then empty and refuses changes until an open succeeds.
    virtual bool open() noexcept = 0;
    virtual bool isOpen() const noexcept = 0;
    // Asks the user for access (the answer is remembered by the system).
    virtual bool requestAccess() noexcept = 0;
    // The ids of every person (not groups), in the order they were added.
    virtual std::vector<int32_t> people() = 0;
    // The record with that id, or null; valid until a record is added or removed. The next save
    // keeps what is changed through it; to change it after that save, find it again.
    virtual Record *find(int32_t id) noexcept = 0;
    // Adds a record and gives it a new id (> 0); -1 on failure.
    virtual int32_t add(Record record) = 0;
    virtual bool remove(int32_t id) noexcept = 0;
    // Commits the changes made since the last save; false when the book refuses.
    virtual bool save() noexcept = 0;
};

// The book in use: the headless one until another is installed. Calls are made by the thread
// that holds the loader's global lock; tests seed the book before the game runs.
AddressBook &book() noexcept;
// Installs a book (kept by pointer); null restores the headless one.
void setBook(AddressBook *book) noexcept;
// Installs the default loader's book: the file in the application-data location.
void choose() noexcept;
// A book kept in the vCard file at path; an empty path: "contacts.vcf" in the application-data
// location, found when the book is opened.
std::unique_ptr<AddressBook> newFileBook(const std::string &path);

// The book in use, for callers outside the host layer.
bool open() noexcept;
bool isOpen() noexcept;
bool requestAccess() noexcept;
std::vector<int32_t> people();
Record *find(int32_t id) noexcept;
int32_t add(Record record);
bool remove(int32_t id) noexcept;
bool save() noexcept;

namespace headless {
// The user's answer to the access prompt (granted after reset).
void setAccessGranted(bool granted) noexcept;
// Saves fail while set.
void setSaveFails(bool fails) noexcept;
int32_t saveCount() noexcept;
// An empty book, access granted, ids from 1 again.
void reset() noexcept;
} // namespace headless

} // namespace tov::host::contacts
