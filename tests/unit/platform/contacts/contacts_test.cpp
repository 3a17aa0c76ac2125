// The Contacts extension over a small seeded address book.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "contacts/contacts.h"
#include "host/contacts/contacts.h"
#include "unit/platform/ext_runtime.h"
#include "unit/text_files.h"

namespace {

namespace hc = tov::host::contacts;

// Shorthand for the maximum-entries value that list fields report in the field table below.
constexpr int32_t kUnlimited = TOV_CONTACTS_UNLIMITED;

// Each test gets a fresh headless address book holding five seeded records, with the Contacts
// extension already started over it.
class Contacts : public tovtest::ExtRuntime {
  protected:
    void SetUp() override {
        ExtRuntime::SetUp();
        hc::headless::reset();
        // Seeding comes before the first lookup because the extension builds its record list when
        // it starts; records added later stay out of the list until tovContactsUpdate runs, as
        // CreatingAndDeletingLeaveTheRecordListAlone shows.
        seed();
        // The first lookup starts the extension, which reads the record list.
        tovWord table[TOV_CONTACTS_ENTRY_COUNT] = {};
        ASSERT_EQ(tovExtGet("tovContacts", table, sizeof table), TOV_RESULT_SUCCESS);
        // Two slots of the handed-out table are checked against the functions that the tests call
        // directly, so calling them directly goes through the same entry points the game gets.
        ASSERT_EQ(table[TOV_CONTACTS_GET_FIELD], reinterpret_cast<tovWord>(tovContactsGetField));
        ASSERT_EQ(table[TOV_CONTACTS_DELETE], reinterpret_cast<tovWord>(tovContactsDelete));
    }
    // The headless book is cleared after the runtime is torn down, so no records or access and
    // save settings carry over into the next test.
    void TearDown() override {
        ExtRuntime::TearDown();
        hc::headless::reset();
    }
    // The records are added in this order: anna, a group, daniel, bob, frank. The group is not a
    // person, so the record list is anna, daniel, bob, frank.
    void seed() {
        hc::Record anna;
        *anna.text(hc::Property::FirstName) = "Anna";
        *anna.text(hc::Property::LastName) = "Smith";
        // The three labels make the label-based fields countable: the mobile and iphone labels
        // both count as mobile phones (2 entries), the home label as a home phone (1 entry), and
        // all three count as phone numbers (3 entries).
        anna.phones = std::vector<hc::LabeledText>{
            {hc::kLabelMobile, "111"}, {hc::kLabelHome, "222"}, {hc::kLabelIPhone, "333"}};
        anna.emails = std::vector<hc::LabeledText>{{hc::kLabelWork, "anna@example.org"}};
        // This address has a street and a city but no postal code, so the postal code reads as an
        // empty string with success.
        hc::LabeledDictionary home;
        home.label = hc::kLabelHome;
        home.set(hc::kKeyStreet, "1 Main St");
        home.set(hc::kKeyCity, "Springfield");
        anna.addresses = std::vector<hc::LabeledDictionary>{home};
        anna.birthday = hc::Date{1990, 3, 7};
        *anna.text(hc::Property::Note) = std::string(400, 'n');
        anna_ = hc::add(anna);

        hc::Record group;
        group.isPerson = false;
        group_ = hc::add(group);

        hc::Record daniel;
        *daniel.text(hc::Property::FirstName) = "DANIEL";
        *daniel.text(hc::Property::MiddleName) = "J";
        *daniel.text(hc::Property::LastName) = "Brown";
        // Daniel has a phone list that is empty; bob's phone list is left unset. Setting a first
        // phone works for daniel and fails for bob.
        daniel.phones = std::vector<hc::LabeledText>{};
        daniel_ = hc::add(daniel);

        hc::Record bob;
        *bob.text(hc::Property::FirstName) = "Bob";
        *bob.text(hc::Property::LastName) = "M\xC3\xBCller";
        bob_ = hc::add(bob);

        hc::Record frank;
        *frank.text(hc::Property::FirstName) = "Frank";
        frank_ = hc::add(frank);
    }
    // The buffer is pre-filled with 0x7f. If a call wrote nothing, c_str would return all 0x7f
    // characters. A failed read instead returns an empty string, because the call writes a NUL
    // into the first byte. The call's result is kept in result_ for the test to check.
    std::string get(int32_t uid, int32_t field, int32_t index = 0, int32_t length = 256) {
        std::string buffer(static_cast<size_t>(length), '\x7f');
        result_ = tovContactsGetField(uid, field, buffer.data(), length, index);
        return buffer.c_str();
    }
    // The record list is read one index at a time up to the count, so the vector shows exactly
    // what the extension lists and in that order.
    std::vector<int32_t> records() {
        std::vector<int32_t> uids;
        for (int32_t i = 0; i < tovContactsGetNumRecords(); ++i)
            uids.push_back(tovContactsGetUID(i));
        return uids;
    }

    int32_t anna_ = 0, group_ = 0, daniel_ = 0, bob_ = 0, frank_ = 0;
    tovResult result_ = 0;
};

// Field numbers 44 and -1 lie outside the table and report "Invalid", no entries and no support.
// Unsupported fields such as PhotoURL also report zero entries.
TEST_F(Contacts, FieldModel) {
    const struct {
        int32_t field;
        const char *name;
        int32_t maxEntries;
        int32_t supported;
    } cases[] = {
        {0, "DisplayName", 0, 0},
        {1, "FirstName", 1, 1},
        {6, "MobilePhone", kUnlimited, 1},
        {14, "PhotoURL", 0, 0},
        {15, "FormattedName", 1, 1},
        {21, "PhoneNumberType", kUnlimited, 1},
        {35, "Birthday", 1, 1},
        {42, "URLPref", 0, 0},
        {43, "URLType", kUnlimited, 1},
        {44, "Invalid", 0, 0},
        {-1, "Invalid", 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(tovContactsGetFieldName(c.field), c.name) << c.field;
        EXPECT_EQ(tovContactsGetMaxEntries(c.field), c.maxEntries) << c.field;
        EXPECT_EQ(tovContactsFieldSupported(c.field), c.supported) << c.field;
    }
    // A successful property read leaves the error at 0. An unknown property (2) returns -1 and
    // sets error 1, and there is no error string.
    EXPECT_EQ(tovContactsGetInt(TOV_CONTACTS_PROP_AVAILABLE), 1);
    EXPECT_EQ(tovContactsGetError(), 0);
    EXPECT_EQ(tovContactsGetInt(2), -1);
    EXPECT_EQ(tovContactsGetError(), 1);
    EXPECT_EQ(tovContactsGetErrorString(), nullptr);
}

// The group is left out of the list, so index 4 is already past the end. A failed index lookup
// returns -1 and sets error 1.
TEST_F(Contacts, TheRecordListHoldsEveryPersonInOrder) {
    EXPECT_EQ(records(), (std::vector<int32_t>{anna_, daniel_, bob_, frank_}));
    EXPECT_EQ(tovContactsGetUID(4), -1);
    EXPECT_EQ(tovContactsGetError(), 1);
    EXPECT_EQ(tovContactsGetUID(-1), -1);

    // With access refused, the update fails with error 1002 and leaves the record list empty
    // rather than keeping the old one.
    hc::headless::setAccessGranted(false);
    EXPECT_EQ(tovContactsUpdate(), TOV_RESULT_ERROR);
    EXPECT_EQ(tovContactsGetNumRecords(), 0);
    EXPECT_EQ(tovContactsGetError(), 1002);
}

// Each case checks the entry count for the field together with the text at the given index. For
// example, mobile index 1 is "333": the iphone entry, which is third in the full phone list.
TEST_F(Contacts, EntriesAreCountedAndFoundByLabel) {
    const struct {
        int32_t field;
        int32_t index;
        int32_t entries;
        const char *text;
    } cases[] = {
        {TOV_CONTACTS_MOBILE_PHONE, 0, 2, "111"},
        {TOV_CONTACTS_MOBILE_PHONE, 1, 2, "333"},
        {TOV_CONTACTS_HOME_PHONE, 0, 1, "222"},
        {TOV_CONTACTS_PHONE_NUMBER, 2, 3, "333"},
        {TOV_CONTACTS_PHONE_NUMBER_TYPE, 0, 3, "mobile"},
        {TOV_CONTACTS_PHONE_NUMBER_TYPE, 1, 3, "home"},
        {TOV_CONTACTS_PHONE_NUMBER_TYPE, 2, 3, "iphone"},
        {TOV_CONTACTS_EMAIL_ADDR, 0, 1, "anna@example.org"},
        {TOV_CONTACTS_ADDRESS, 0, 1, "1 Main St"},
        {TOV_CONTACTS_CITY, 0, 1, "Springfield"},
        {TOV_CONTACTS_POSTAL_CODE, 0, 1, ""}, // the address has no ZIP
        {TOV_CONTACTS_ADDRESS_TYPE, 0, 1, "home"},
        {TOV_CONTACTS_FORMATTED_NAME, 0, 1, "Anna Smith"},
        {TOV_CONTACTS_BIRTHDAY, 0, 1, "Mar 7, 1990"},
        {TOV_CONTACTS_FIRST_NAME, 0, 1, "Anna"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tovContactsGetNumEntries(anna_, c.field), c.entries) << c.field;
        EXPECT_EQ(get(anna_, c.field, c.index), c.text) << c.field << "/" << c.index;
        EXPECT_EQ(result_, TOV_RESULT_SUCCESS) << c.field << "/" << c.index;
    }
    // Anna has no phone labelled work, and bob has no phone list at all; both count as zero
    // entries rather than as an error.
    EXPECT_EQ(tovContactsGetNumEntries(anna_, TOV_CONTACTS_WORK_PHONE), 0);
    EXPECT_EQ(tovContactsGetNumEntries(bob_, TOV_CONTACTS_PHONE_NUMBER), 0);
    // The formatted name joins first, middle and last names with spaces and keeps the stored
    // capitals.
    EXPECT_EQ(get(daniel_, TOV_CONTACTS_FORMATTED_NAME), "DANIEL J Brown");
}

// Every case must fail. The error code tells apart an unknown contact (1001), refused access
// (1002) and every other bad argument (1).
TEST_F(Contacts, ReadingFailures) {
    char buffer[8];
    const struct {
        const char *what;
        int32_t uid, field, index;
        char *buffer;
        int32_t length;
        bool accessGranted;
        int32_t error;
    } cases[] = {
        {"no such contact", 999, TOV_CONTACTS_FIRST_NAME, 0, buffer, 8, true, 1001},
        {"a group", 0, TOV_CONTACTS_FIRST_NAME, 0, buffer, 8, true, 1},
        {"unsupported field", -1, TOV_CONTACTS_PHOTO_URL, 0, buffer, 8, true, 1},
        {"field out of range", -1, 44, 0, buffer, 8, true, 1},
        {"index past the entries", -1, TOV_CONTACTS_MOBILE_PHONE, 2, buffer, 8, true, 1},
        {"negative index", -1, TOV_CONTACTS_MOBILE_PHONE, -1, buffer, 8, true, 1},
        {"null buffer", -1, TOV_CONTACTS_FIRST_NAME, 0, nullptr, 8, true, 1},
        {"no room for the NUL", -1, TOV_CONTACTS_FIRST_NAME, 0, buffer, 0, true, 1},
        {"access refused", -1, TOV_CONTACTS_FIRST_NAME, 0, buffer, 8, false, 1002},
    };
    for (const auto &c : cases) {
        // A uid of -1 selects anna's record, 0 selects the group's, and any other value is used as
        // given, so 999 matches no record.
        int32_t uid = c.uid == -1 ? anna_ : c.uid == 0 ? group_ : c.uid;
        hc::headless::setAccessGranted(c.accessGranted);
        // The buffer is refilled with 'x' before each case, so the NUL check only passes if this
        // call wrote it.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(tovContactsGetField(uid, c.field, c.buffer, c.length, c.index), TOV_RESULT_ERROR)
            << c.what;
        EXPECT_EQ(tovContactsGetError(), c.error) << c.what;
        // When there is a usable buffer, even a failed read writes an empty string into it.
        if (c.buffer && c.length > 0) {
            EXPECT_EQ(buffer[0], '\0') << c.what;
        }
    }
}

// A read never returns more than 255 bytes, and it only succeeds if the buffer holds the text plus
// its NUL. Otherwise it fails with error 1000.
TEST_F(Contacts, TextsAreCopiedOnlyWhenTheyFit) {
    *hc::find(frank_)->text(hc::Property::FirstName) = "Maximiliana"; // 11 characters
    // The note is built so that bytes 254 and 255 form one two-byte character, so a 255-byte cut
    // would split it.
    std::string utf8 = std::string(254, 'a') + "\xC3\xA9" + "z";      // 257 bytes
    *hc::find(frank_)->text(hc::Property::Note) = utf8;
    const struct {
        int32_t uid, field, length;
        tovResult result;
        int32_t error;
        std::string text;
    } cases[] = {
        {frank_, TOV_CONTACTS_FIRST_NAME, 10, 1, 1000, ""},
        {frank_, TOV_CONTACTS_FIRST_NAME, 11, 1, 1000, ""},
        {frank_, TOV_CONTACTS_FIRST_NAME, 12, 0, 0, "Maximiliana"},
        {anna_, TOV_CONTACTS_NOTE, 300, 0, 0, std::string(255, 'n')},
        {anna_, TOV_CONTACTS_NOTE, 256, 0, 0, std::string(255, 'n')},
        {anna_, TOV_CONTACTS_NOTE, 255, 1, 1000, ""},
        // The cut never splits a character.
        {frank_, TOV_CONTACTS_NOTE, 300, 0, 0, std::string(254, 'a')},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(get(c.uid, c.field, 0, c.length), c.text) << c.field << "/" << c.length;
        EXPECT_EQ(result_, c.result) << c.field << "/" << c.length;
        EXPECT_EQ(tovContactsGetError(), c.error) << c.field << "/" << c.length;
    }
}

// A birthday read from the field can be written back and gives the same date.
TEST_F(Contacts, BirthdaysReadAndWriteTheSameText) {
    std::string text = get(anna_, TOV_CONTACTS_BIRTHDAY);
    ASSERT_EQ(tovContactsSetField(anna_, TOV_CONTACTS_BIRTHDAY, text.c_str(), 0),
              TOV_RESULT_SUCCESS);
    EXPECT_EQ(hc::find(anna_)->birthday, (hc::Date{1990, 3, 7}));

    // The cases run in order. A rejected text leaves the last stored date in place, so every
    // failing case expects Feb 29, 2000 from the case before. That includes a day that does not
    // exist in a non-leap year, a day out of range and the other formats.
    const struct {
        const char *text;
        tovResult result;
        hc::Date stored;
    } cases[] = {
        {"Dec 25, 1985", 0, {1985, 12, 25}}, {"feb 29, 2000", 0, {2000, 2, 29}},
        {"Feb 29, 2001", 1, {2000, 2, 29}},  {"Jan 32, 2001", 1, {2000, 2, 29}},
        {"25/12/1985", 1, {2000, 2, 29}},    {"Dec 25 1985", 1, {2000, 2, 29}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tovContactsSetField(bob_, TOV_CONTACTS_BIRTHDAY, c.text, 0), c.result) << c.text;
        ASSERT_TRUE(hc::find(bob_)->birthday.has_value()) << c.text;
        EXPECT_EQ(*hc::find(bob_)->birthday, c.stored) << c.text;
        // A successful write clears the error to 0, and a rejected birthday sets error 1.
        EXPECT_EQ(tovContactsGetError(), c.result ? 1 : 0) << c.text;
    }
    // A month name written in lower case is read back capitalised.
    EXPECT_EQ(get(bob_, TOV_CONTACTS_BIRTHDAY), "Feb 29, 2000");
}

TEST_F(Contacts, SettingAppendsReplacesAndRemoves) {
    // Index n appends with the field's own label.
    ASSERT_EQ(tovContactsSetField(anna_, TOV_CONTACTS_MOBILE_PHONE, "444", 2), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovContactsGetNumEntries(anna_, TOV_CONTACTS_MOBILE_PHONE), 3);
    EXPECT_EQ(get(anna_, TOV_CONTACTS_MOBILE_PHONE, 2), "444");
    // A lower index replaces the value found through the label.
    ASSERT_EQ(tovContactsSetField(anna_, TOV_CONTACTS_HOME_PHONE, "999", 0), TOV_RESULT_SUCCESS);
    EXPECT_EQ(get(anna_, TOV_CONTACTS_PHONE_NUMBER, 1), "999");
    // An empty value removes that entry.
    ASSERT_EQ(tovContactsSetField(anna_, TOV_CONTACTS_MOBILE_PHONE, "", 0), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovContactsGetNumEntries(anna_, TOV_CONTACTS_PHONE_NUMBER), 3);
    EXPECT_EQ(get(anna_, TOV_CONTACTS_MOBILE_PHONE, 0), "333");
    // ... and a single value.
    ASSERT_EQ(tovContactsSetField(anna_, TOV_CONTACTS_FIRST_NAME, nullptr, 0), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovContactsGetNumEntries(anna_, TOV_CONTACTS_FIRST_NAME), 0);
    ASSERT_EQ(tovContactsSetField(anna_, TOV_CONTACTS_FIRST_NAME, "Ann", 0), TOV_RESULT_SUCCESS);
    EXPECT_EQ(get(anna_, TOV_CONTACTS_FORMATTED_NAME), "Ann Smith");

    // Dictionaries: a key of an entry, its label, and a new entry.
    ASSERT_EQ(tovContactsSetField(anna_, TOV_CONTACTS_CITY, "Paris", 0), TOV_RESULT_SUCCESS);
    ASSERT_EQ(tovContactsSetField(anna_, TOV_CONTACTS_ADDRESS_TYPE, "work", 0), TOV_RESULT_SUCCESS);
    ASSERT_EQ(tovContactsSetField(anna_, TOV_CONTACTS_COUNTRY, "France", 1), TOV_RESULT_SUCCESS);
    EXPECT_EQ(get(anna_, TOV_CONTACTS_CITY, 0), "Paris");
    EXPECT_EQ(get(anna_, TOV_CONTACTS_ADDRESS, 0), "1 Main St");
    EXPECT_EQ(get(anna_, TOV_CONTACTS_ADDRESS_TYPE, 0), "work");
    EXPECT_EQ(get(anna_, TOV_CONTACTS_COUNTRY, 1), "France");
    EXPECT_EQ(hc::find(anna_)->addresses->at(0).label, hc::kLabelWork);

    // A list that a person has, empty, takes a first entry.
    ASSERT_EQ(tovContactsSetField(daniel_, TOV_CONTACTS_WORK_PHONE, "555", 0), TOV_RESULT_SUCCESS);
    EXPECT_EQ(get(daniel_, TOV_CONTACTS_PHONE_NUMBER_TYPE, 0), "work");
    // The headless book counts saves, which shows that the successful writes were saved.
    EXPECT_GT(hc::headless::saveCount(), 0);
}

// Each case writes a type name onto anna's second phone. A known name is stored as the matching
// label constant, while any other text is stored and read back as it is. The number itself stays
// "222".
TEST_F(Contacts, LabelsReadAndWriteTheirNames) {
    const struct {
        const char *written;
        const char *storedLabel;
        const char *read;
    } cases[] = {
        {"main", hc::kLabelMain, "main"},
        {"homeFax", hc::kLabelHomeFax, "homeFax"},
        {"workFax", hc::kLabelWorkFax, "workFax"},
        {"iphone", hc::kLabelIPhone, "iphone"},
        {"beach house", "beach house", "beach house"}, // a label of the user's own
    };
    for (const auto &c : cases) {
        ASSERT_EQ(tovContactsSetField(anna_, TOV_CONTACTS_PHONE_NUMBER_TYPE, c.written, 1),
                  TOV_RESULT_SUCCESS)
            << c.written;
        EXPECT_EQ(hc::find(anna_)->phones->at(1).label, c.storedLabel) << c.written;
        EXPECT_EQ(get(anna_, TOV_CONTACTS_PHONE_NUMBER_TYPE, 1), c.read) << c.written;
        EXPECT_EQ(hc::find(anna_)->phones->at(1).value, "222") << c.written;
    }
    // A main number counts as a home phone.
    tovContactsSetField(anna_, TOV_CONTACTS_PHONE_NUMBER_TYPE, "main", 1);
    EXPECT_EQ(tovContactsGetNumEntries(anna_, TOV_CONTACTS_HOME_PHONE), 1);
}

// Writes accept up to 256 bytes, one more than a read returns, so 257 bytes fails with error 1000.
TEST_F(Contacts, SettingFailures) {
    const std::string longest(256, 'v'), tooLong(257, 'v');
    const struct {
        const char *what;
        int32_t uid, field;
        const char *value;
        int32_t index;
        int32_t error;
    } cases[] = {
        {"257 bytes", anna_, TOV_CONTACTS_NOTE, tooLong.c_str(), 0, 1000},
        {"formatted name", anna_, TOV_CONTACTS_FORMATTED_NAME, "X", 0, 7},
        {"no such contact", 999, TOV_CONTACTS_FIRST_NAME, "X", 0, 1001},
        {"a group", group_, TOV_CONTACTS_FIRST_NAME, "X", 0, 1},
        {"unsupported field", anna_, TOV_CONTACTS_PHOTO_URL, "X", 0, 1},
        {"index past n", anna_, TOV_CONTACTS_MOBILE_PHONE, "X", 3, 1},
        {"negative index", anna_, TOV_CONTACTS_MOBILE_PHONE, "X", -1, 1},
        {"single value at index 1", bob_, TOV_CONTACTS_NICK_NAME, "X", 1, 1},
        {"first value of a list", bob_, TOV_CONTACTS_PHONE_NUMBER, "123", 0, 6},
        {"first dictionary of a list", bob_, TOV_CONTACTS_CITY, "Rome", 0, 6},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tovContactsSetField(c.uid, c.field, c.value, c.index), TOV_RESULT_ERROR)
            << c.what;
        EXPECT_EQ(tovContactsGetError(), c.error) << c.what;
    }
    EXPECT_EQ(tovContactsSetField(anna_, TOV_CONTACTS_NOTE, longest.c_str(), 0),
              TOV_RESULT_SUCCESS);
    EXPECT_FALSE(hc::find(bob_)->phones.has_value());

    // A failing save also makes the write fail, with error 6. Refused access is reported as 1002
    // instead.
    hc::headless::setSaveFails(true);
    EXPECT_EQ(tovContactsSetField(anna_, TOV_CONTACTS_NICK_NAME, "Annie", 0), TOV_RESULT_ERROR);
    EXPECT_EQ(tovContactsGetError(), 6);
    hc::headless::setSaveFails(false);
    hc::headless::setAccessGranted(false);
    EXPECT_EQ(tovContactsSetField(anna_, TOV_CONTACTS_NICK_NAME, "Annie", 0), TOV_RESULT_ERROR);
    EXPECT_EQ(tovContactsGetError(), 1002);
}

// Each search replaces the record list, so records() shows its result. Text is matched as a
// substring, ignoring case.
TEST_F(Contacts, SimpleSearchReplacesTheRecordList) {
    const tovContactsField firstName[] = {TOV_CONTACTS_FIRST_NAME};
    const tovContactsField mixed[] = {TOV_CONTACTS_PHOTO_URL, TOV_CONTACTS_PHONE_NUMBER_TYPE,
                                      TOV_CONTACTS_LAST_NAME};
    const struct {
        const char *text;
        const tovContactsField *fields;
        int32_t count, findAll;
        std::vector<int32_t> expected;
    } cases[] = {
        {"an", firstName, 1, 1, {anna_, daniel_, frank_}},
        {"AN", firstName, 1, 0, {anna_}},
        {"", firstName, 1, 1, {anna_, daniel_, bob_, frank_}},
        {"zz", firstName, 1, 1, {}},
        {"HOME", mixed, 3, 1, {anna_}},
        {"m\xC3\xBC", mixed, 3, 1, {bob_}}, // bytes beyond ASCII compare exactly
        {"an", firstName, 0, 1, {anna_, daniel_, bob_, frank_}}, // no fields: the full list
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tovContactsSimpleSearch(c.text, c.fields, c.count, c.findAll), TOV_RESULT_SUCCESS)
            << c.text;
        EXPECT_EQ(records(), c.expected) << c.text;
    }
    // The match is a case-insensitive substring test, and a pattern longer than the text never
    // matches.
    EXPECT_EQ(tovContactsSimpleFieldMatch_internal("DaNiEl", "nie"), 1);
    EXPECT_EQ(tovContactsSimpleFieldMatch_internal("Dan", "Dani"), 0);
}

// Creating and deleting change the book but not the record list; only tovContactsUpdate rebuilds
// the list.
TEST_F(Contacts, CreatingAndDeletingLeaveTheRecordListAlone) {
    int32_t uid = tovContactsCreate();
    ASSERT_GT(uid, 0);
    // The new contact is not in the list yet; the update then brings the count from 4 to 5.
    EXPECT_EQ(tovContactsGetNumRecords(), 4);
    EXPECT_EQ(tovContactsGetNumEntries(uid, TOV_CONTACTS_FIRST_NAME), 0);
    ASSERT_EQ(tovContactsSetField(uid, TOV_CONTACTS_FIRST_NAME, "Zed", 0), TOV_RESULT_SUCCESS);
    EXPECT_EQ(get(uid, TOV_CONTACTS_FORMATTED_NAME), "Zed");
    ASSERT_EQ(tovContactsUpdate(), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovContactsGetNumRecords(), 5);

    EXPECT_EQ(tovContactsDelete(anna_), TOV_RESULT_SUCCESS);
    // The deleted uid stays counted in the list, but every lookup of it fails with 1001, and so
    // does a second delete.
    EXPECT_EQ(tovContactsGetNumRecords(), 5);
    EXPECT_EQ(tovContactsGetNumEntries(anna_, TOV_CONTACTS_FIRST_NAME), -1);
    EXPECT_EQ(tovContactsGetError(), 1001);
    EXPECT_EQ(tovContactsDelete(anna_), TOV_RESULT_ERROR);
    EXPECT_EQ(tovContactsGetError(), 1001);

    hc::headless::setAccessGranted(false);
    EXPECT_EQ(tovContactsCreate(), -1);
    EXPECT_EQ(tovContactsGetError(), 1002);
    hc::headless::setAccessGranted(true);
    hc::headless::setSaveFails(true);
    EXPECT_EQ(tovContactsCreate(), -1);
    EXPECT_EQ(tovContactsGetError(), 6);
    // The book then holds daniel, bob, frank and Zed, which is 4 people, so the create that failed
    // to save added nothing.
    EXPECT_EQ(hc::people().size(), 4u); // the unsaved contact is not left behind
}

// The default loader's book: a vCard file in the application-data location, read when the
// extension starts.
class ContactsFile : public tovtest::ExtRuntime {
  protected:
    // Every test in this fixture works on one file, contacts.vcf, under the runtime's root.
    void SetUp() override {
        ExtRuntime::SetUp();
        path_ = (root_ / "contacts.vcf").string();
    }
    // The book is unregistered before the fixture and its book_ are destroyed.
    void TearDown() override {
        ExtRuntime::TearDown();
        hc::setBook(nullptr);
    }
    void writeFile(const std::string &text) { tovtest::writeText(path_, text); }
    std::string readFile() const { return tovtest::readText(path_); }
    // A new run of the application over the same file.
    void start() {
        hc::setBook(nullptr);
        book_ = hc::newFileBook(path_);
        hc::setBook(book_.get());
        restart();
        tovWord table[TOV_CONTACTS_ENTRY_COUNT] = {};
        ASSERT_EQ(tovExtGet("tovContacts", table, sizeof table), TOV_RESULT_SUCCESS);
    }
    // The fixed buffer leaves room for the longest text a read returns, 255 bytes plus NUL. A
    // failed read writes a NUL and so reads as "".
    std::string get(int32_t uid, int32_t field, int32_t index = 0) {
        char buffer[256];
        result_ = tovContactsGetField(uid, field, buffer, sizeof buffer, index);
        return buffer;
    }
    std::vector<int32_t> records() {
        std::vector<int32_t> uids;
        for (int32_t i = 0; i < tovContactsGetNumRecords(); ++i)
            uids.push_back(tovContactsGetUID(i));
        return uids;
    }

    std::string path_;
    std::unique_ptr<hc::AddressBook> book_;
    tovResult result_ = 0;
};

// The file holds one version 3.0 card and one 4.0 card, and anna's card carries a PHOTO line that
// no game field covers.
TEST_F(ContactsFile, WhatTheGameCreatesChangesAndDeletesOutlivesARestart) {
    writeFile("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;Anna;;;\r\nFN:Anna Smith\r\n"
              "TEL;TYPE=CELL:111\r\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bob Brown\r\nN:Brown;Bob;;;\r\nEND:VCARD\r\n");
    start();
    const std::vector<int32_t> read = records();
    ASSERT_EQ(read.size(), 2u);
    const int32_t anna = read[0], bob = read[1];
    EXPECT_EQ(get(anna, TOV_CONTACTS_MOBILE_PHONE), "111");

    const int32_t carla = tovContactsCreate();
    ASSERT_GT(carla, 0);
    const struct {
        int32_t uid, field, index;
        const char *value;
    } changes[] = {
        {carla, TOV_CONTACTS_FIRST_NAME, 0, "Carla"},
        {carla, TOV_CONTACTS_LAST_NAME, 0, "D\u00edaz; Jr., \\x"},
        {carla, TOV_CONTACTS_BIRTHDAY, 0, "Mar 7, 1990"},
        {carla, TOV_CONTACTS_NOTE, 0, "line one\nline two"},
        {anna, TOV_CONTACTS_MOBILE_PHONE, 0, "999"},
        {anna, TOV_CONTACTS_HOME_PHONE, 0, "222"},
        {anna, TOV_CONTACTS_PHONE_NUMBER_TYPE, 1, "beach house"},
    };
    for (const auto &c : changes)
        ASSERT_EQ(tovContactsSetField(c.uid, c.field, c.value, c.index), TOV_RESULT_SUCCESS)
            << c.value;
    // Bob is deleted here, and after the restart no record with bob's uid is found.
    ASSERT_EQ(tovContactsDelete(bob), TOV_RESULT_SUCCESS);

    start();
    // The uids read back after the restart match the ones from before it, so the same variables
    // still name the same people.
    EXPECT_EQ(records(), (std::vector<int32_t>{anna, carla}));
    for (const auto &c : changes) {
        // Retyping anna's home phone as "beach house" takes away its home label. After the
        // restart, home phone index 0 reads empty and the number is only found through the phone
        // list.
        const int32_t index = c.field == TOV_CONTACTS_HOME_PHONE ? 0 : c.index;
        EXPECT_EQ(get(c.uid, c.field, index), c.field == TOV_CONTACTS_HOME_PHONE ? "" : c.value)
            << c.value;
    }
    // The home phone took the label of the user's own.
    EXPECT_EQ(get(anna, TOV_CONTACTS_PHONE_NUMBER, 1), "222");
    EXPECT_EQ(get(carla, TOV_CONTACTS_FORMATTED_NAME), "Carla D\u00edaz; Jr., \\x");
    EXPECT_EQ(tovContactsGetNumEntries(bob, TOV_CONTACTS_FIRST_NAME), -1);
    EXPECT_EQ(tovContactsGetError(), 1001);
    // What the game has no field for is still in the file.
    EXPECT_NE(readFile().find("PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ\r\n"), std::string::npos);
}

// A phone's export in vCard 2.1 lists its people, and a change keeps the card a 2.1 card.
TEST_F(ContactsFile, APhonesExportInVersion21IsListedAndEditedInItsForm) {
    // The fixture directory comes from the TOV_FIXTURES environment variable.
    writeFile(tovtest::readText(std::string(std::getenv("TOV_FIXTURES")) +
                                "/contacts/phone_export_21.vcf"));
    start();
    const std::vector<int32_t> read = records();
    ASSERT_EQ(read.size(), 3u);
    const int32_t anna = read[0];
    EXPECT_EQ(get(anna, TOV_CONTACTS_FORMATTED_NAME), "Anna M\u00fcller");
    EXPECT_EQ(get(anna, TOV_CONTACTS_MOBILE_PHONE), "+49 171 5550100");
    // The quoted-printable street comes back decoded, line break included.
    EXPECT_EQ(get(anna, TOV_CONTACTS_ADDRESS), "Hauptstra\u00dfe 5\r\nHinterhaus");
    ASSERT_EQ(tovContactsSetField(anna, TOV_CONTACTS_CITY, "K\u00f6ln", 0), TOV_RESULT_SUCCESS);

    // After the city change and a restart, the card keeps version 2.1. The name line, which was
    // not edited, keeps its original charset and encoding, while the edited address is written as
    // UTF-8 quoted-printable with a soft line break.
    start();
    EXPECT_EQ(records(), read);
    EXPECT_EQ(get(anna, TOV_CONTACTS_CITY), "K\u00f6ln");
    EXPECT_NE(
        readFile().find("\r\nVERSION:2.1\r\n"
                        "N;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;Anna;;;\r\n"),
        std::string::npos);
    EXPECT_NE(readFile().find("\r\nADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Hauptstra=C3"
                              "=9Fe 5=0D=\r\n=0AHinterhaus;K=C3=B6ln;;10115;Deutschland\r\n"),
              std::string::npos)
        << readFile();
}

// A file with no vCard is reported on stderr and gives an empty list with error 6. Update and
// create fail the same way, and the file is left byte for byte as it was.
TEST_F(ContactsFile, ABookThatCannotBeReadIsNeitherUsedNorReplaced) {
    const std::string garbage = "not an address book\n";
    writeFile(garbage);
    testing::internal::CaptureStderr();
    start();
    EXPECT_NE(testing::internal::GetCapturedStderr().find(path_ + ": holds no vCard"),
              std::string::npos);
    EXPECT_EQ(tovContactsGetNumRecords(), 0);
    EXPECT_EQ(tovContactsGetError(), 6);
    // Stderr is captured again only to keep the repeated messages out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(tovContactsUpdate(), TOV_RESULT_ERROR);
    EXPECT_EQ(tovContactsGetError(), 6);
    EXPECT_EQ(tovContactsCreate(), -1);
    EXPECT_EQ(tovContactsGetError(), 6);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(), garbage);

    // Mended while the game runs: the next update reads it.
    writeFile("BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Mended;;;\r\nEND:VCARD\r\n");
    ASSERT_EQ(tovContactsUpdate(), TOV_RESULT_SUCCESS);
    ASSERT_EQ(tovContactsGetNumRecords(), 1);
    EXPECT_EQ(get(tovContactsGetUID(0), TOV_CONTACTS_FIRST_NAME), "Mended");
}

} // namespace
