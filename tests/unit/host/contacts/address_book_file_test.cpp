// The address book kept as a vCard file: cards other programs wrote are read and written back
// with nothing lost, damaged parts are kept whole while the rest is read, values survive the
// trip through the file, and a save replaces the file whole.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/contacts/contacts.h"
#include "unit/text_files.h"

namespace {

namespace hc = tov::host::contacts;
namespace fs = std::filesystem;

class AddressBookFile : public ::testing::Test {
  protected:
    void write(const std::string &text) { tovtest::writeText(path_, text); }
    std::string read() const { return tovtest::readText(path_); }
    // A new run: a book opened on the file.
    std::unique_ptr<hc::AddressBook> open(bool expectOpen = true) {
        auto book = hc::newFileBook(path_);
        EXPECT_EQ(book->open(), expectOpen);
        return book;
    }
    static std::string first(hc::AddressBook &book, int32_t id) {
        const hc::Record *record = book.find(id);
        return record ? record->text(hc::Property::FirstName)->value_or("(none)") : "(no record)";
    }
    // A file with one person's card: change edits the record, and the save gives expected, which
    // reads back as the record changed.
    void expectEdit(const std::string &file, const std::function<void(hc::Record &)> &change,
                    const std::string &expected) {
        write(file);
        auto book = open();
        const int32_t id = book->people().at(0);
        change(*book->find(id));
        const hc::Record changed = *book->find(id);
        ASSERT_TRUE(book->save());
        EXPECT_EQ(read(), expected);
        auto again = open();
        ASSERT_EQ(again->people(), std::vector<int32_t>{id});
        EXPECT_TRUE(*again->find(id) == changed);
    }
    static std::vector<std::string> firstNames(hc::AddressBook &book) {
        std::vector<std::string> names;
        for (int32_t id : book.people())
            names.push_back(first(book, id));
        return names;
    }

    tovtest::TempDirectory directory_{"tovbook"};
    const fs::path &root_ = directory_.path();
    std::string path_ = (root_ / "contacts.vcf").string();
};

// The logical lines of a vCard text: folds joined, line ends and blank lines dropped.
std::vector<std::string> unfolded(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t'))
            lines.back() += line.substr(1);
        else if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// Written by other programs: a 3.0 card with a byte-order mark, folded lines, a group, a photo,
// parameters and parts this book has no field for; a 4.0 card with LF line ends; a group.
const char kForeign[] =
    "\xEF\xBB\xBF"
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "PRODID:-//Other Program//EN\r\n"
    "N:Smith;Anna;Marie;Dr.;\r\n"
    "FN:Dr. Anna Smith\r\n"
    "ORG:Acme;Research;Lab 3\r\n"
    "TEL;TYPE=CELL,VOICE;TYPE=pref:+1 555 0100\r\n"
    "item1.TEL;TYPE=HOME:+1 555 0101\r\n"
    "TEL;TYPE=WORK;TYPE=FAX:+1 555 0102\r\n"
    "EMAIL;TYPE=INTERNET,WORK:anna@example.org\r\n"
    "ADR;TYPE=HOME:;Apt 2;1 Main St;Springfield;IL;62701;USA\r\n"
    "NOTE:Met at the conference\\, 2019\\nSecond line with a fold that runs past the\r\n"
    "  seventy-five byte limit\r\n"
    "BDAY:1985-04-12\r\n"
    "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD\r\n"
    "X-OTHER-PROGRAM-FLAG:1\r\n"
    "UID:9b4f0c2e-1d6a-4d7e-9a51-2f3c4b5d6e7f\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\n"
    "VERSION:4.0\n"
    "FN:Bob\n"
    "N:Brown;Bob;;;\n"
    "TEL;VALUE=uri;TYPE=cell:tel:+44-20-7946-0000\n"
    "IMPP;TYPE=home:xmpp:bob@example.net\n"
    "BDAY:19900307\n"
    "URL:https://example.net/bob\n"
    "END:VCARD\n"
    "BEGIN:VCARD\r\n"
    "VERSION:4.0\r\n"
    "KIND:group\r\n"
    "FN:Friends\r\n"
    "END:VCARD\r\n";

TEST_F(AddressBookFile, ReadsWhatOtherProgramsWroteAndWritesItBackWithNothingLost) {
    write(kForeign);
    auto book = open();
    const std::vector<int32_t> people = book->people();
    ASSERT_EQ(people.size(), 2u); // the group is not a person
    const hc::Record &anna = *book->find(people[0]);
    EXPECT_EQ(anna.compositeName(), "Anna Marie Smith");
    EXPECT_EQ(anna.text(hc::Property::Prefix)->value_or(""), "Dr.");
    EXPECT_EQ(anna.text(hc::Property::Organization)->value_or(""), "Acme");
    EXPECT_EQ(anna.text(hc::Property::Department)->value_or(""), "Research");
    EXPECT_EQ(anna.text(hc::Property::Note)->value_or(""),
              "Met at the conference, 2019\nSecond line with a fold that runs past the "
              "seventy-five byte limit");
    ASSERT_TRUE(anna.phones && anna.phones->size() == 3);
    EXPECT_EQ((*anna.phones)[0].label, hc::kLabelMobile);
    EXPECT_EQ((*anna.phones)[1].label, hc::kLabelHome);
    EXPECT_EQ((*anna.phones)[2].label, hc::kLabelWorkFax);
    EXPECT_EQ((*anna.emails)[0].label, hc::kLabelWork);
    const hc::LabeledDictionary &address = (*anna.addresses)[0];
    EXPECT_EQ(address.label, hc::kLabelHome);
    EXPECT_EQ(*address.find(hc::kKeyStreet), "1 Main St");
    EXPECT_EQ(*address.find(hc::kKeyZip), "62701");
    EXPECT_EQ(anna.birthday, (hc::Date{1985, 4, 12}));

    const hc::Record &bob = *book->find(people[1]);
    EXPECT_EQ((*bob.phones)[0].value, "+44-20-7946-0000");
    EXPECT_EQ((*bob.phones)[0].label, hc::kLabelMobile);
    EXPECT_EQ(*(*bob.instantMessages)[0].find(hc::kKeyService), "xmpp");
    EXPECT_EQ(*(*bob.instantMessages)[0].find(hc::kKeyUsername), "bob@example.net");
    EXPECT_EQ(bob.birthday, (hc::Date{1990, 3, 7}));

    // Written back unchanged: every line of every card is still there.
    ASSERT_TRUE(book->save());
    const std::vector<std::string> after = unfolded(read());
    const std::set<std::string> written(after.begin(), after.end());
    for (const std::string &line : unfolded(kForeign + 3))
        EXPECT_TRUE(written.count(line)) << line;
    // And read the same again.
    auto again = open();
    EXPECT_EQ(again->people(), people);
    EXPECT_EQ(again->find(people[1])->birthday, bob.birthday);
}

// Parameter values in quotes hold lists as well; and a card of a group, however it says so, is no
// person, while its card stays in the file.
TEST_F(AddressBookFile, TypeListsInQuotesAndGroupCardsReadAsWritten) {
    const struct {
        const char *line;
        const char *label;
    } labels[] = {
        {"TEL;VALUE=uri;TYPE=\"voice,cell\";PREF=1:tel:+1-555-0100", hc::kLabelMobile},
        {"TEL;TYPE=\"HOME,FAX\":+1 555 0101", hc::kLabelHomeFax},
        {"TEL;TYPE=\"work\",\"fax\":+1 555 0102", hc::kLabelWorkFax},
        {"TEL;TYPE=\"voice\";TYPE=\"pager,x-other\":+1 555 0103", hc::kLabelPager},
        {"TEL;TYPE=\"cell,\":+1 555 0104", hc::kLabelMobile},
        {"TEL;X-OTHER=\"home,cell\":+1 555 0105", ""},
    };
    for (const auto &c : labels) {
        SCOPED_TRACE(c.line);
        write(std::string("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:A\r\n") + c.line + "\r\nEND:VCARD\r\n");
        auto book = open();
        const hc::Record &record = *book->find(book->people().at(0));
        ASSERT_TRUE(record.phones && record.phones->size() == 1);
        EXPECT_EQ((*record.phones)[0].label, c.label);
    }

    const std::string kPerson =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Anna;;;\r\nFN:Anna\r\nEND:VCARD\r\n";
    const std::string groups[] = {
        "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nN:Friends;;;;\r\nFN:Friends\r\n"
        "MEMBER:urn:uuid:03a0e51f\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nX-ADDRESSBOOKSERVER-KIND:group\r\nN:Family;;;;\r\n"
        "FN:Family\r\nX-ADDRESSBOOKSERVER-MEMBER:urn:uuid:03a0e51f\r\nEND:VCARD\r\n",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nitem1.x-addressbookserver-kind:Group\r\nN:Club;;;;\r\n"
        "END:VCARD\r\n",
    };
    for (const std::string &group : groups) {
        SCOPED_TRACE(group);
        write(group + kPerson);
        auto book = open();
        ASSERT_EQ(firstNames(*book), std::vector<std::string>{"Anna"});
        // The person changed, the group's card stays as it was.
        *book->find(book->people()[0])->text(hc::Property::Note) = "changed";
        ASSERT_TRUE(book->save());
        EXPECT_EQ(read().substr(0, group.size()), group);
        EXPECT_EQ(firstNames(*open()), std::vector<std::string>{"Anna"});
    }
}

// Files as other programs write them, each with cards of a shape of its own. A save in which
// the game changed, removed or added one card leaves every other byte as it was.
TEST_F(AddressBookFile, CardsTheGameLeftAloneKeepEveryByte) {
    enum Change { SetNote, AddPhone, Remove, Create };
    const struct {
        const char *file;
        const char *card; // the one the game changes: its first name; for Create, the card after
                          // which the new one goes
        Change change;
    } cases[] = {
        // A quoted-printable note with soft line breaks before TEL:123, grouped properties, a
        // folded photo, properties of the writer's own.
        {"desktop_30.vcf", "Marta", SetNote},
        {"desktop_30.vcf", "Yusuf", AddPhone},
        {"desktop_30.vcf", "Marta", Remove},
        {"desktop_30.vcf", "Yusuf", Create},
        // 2.1 cards around a 3.0 card.
        {"phone_21.vcf", "Lena", SetNote},
        {"phone_21.vcf", "Minh", SetNote},
        {"phone_21.vcf", "Minh", Create},
        // A phone's export in 2.1: quoted-printable with soft line breaks, photos in base64 that
        // end at a blank line, a fold that keeps its blank.
        {"phone_export_21.vcf", "Anna", SetNote},
        {"phone_export_21.vcf", "Sean", AddPhone},
        {"phone_export_21.vcf", "Sean", Remove},
        {"phone_export_21.vcf", "Lan", Create},
        // LF line ends and one card with CRLF, folds with a tab, a group, unknown parameters, no
        // line end after the last line.
        {"server_40.vcf", "Sofia", AddPhone},
        {"server_40.vcf", "Pieter", Remove},
        // Two files joined, each starting with a byte-order mark.
        {"joined.vcf", "Claire", SetNote},
        {"joined.vcf", "Yuki", Remove},
        // A card without its end between two cards, and one cut off at the end of the file.
        {"truncated.vcf", "Nadia", SetNote},
        {"truncated.vcf", "Jo\xC3\xA3o", Create},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.card + " " + std::to_string(c.change));
        const std::string original =
            tovtest::readText(std::string(std::getenv("TOV_FIXTURES")) + "/contacts/" + c.file);
        ASSERT_FALSE(original.empty());
        // The card's bytes: from its BEGIN line to the end of its END line.
        const size_t name = original.find(std::string(";") + c.card + ";");
        ASSERT_NE(name, std::string::npos);
        const size_t begin = original.rfind("BEGIN:VCARD", name);
        const size_t end = original.find('\n', original.find("END:VCARD", name)) + 1;
        ASSERT_NE(end, 0u);
        write(original);
        testing::internal::CaptureStderr();
        auto book = open();
        testing::internal::GetCapturedStderr();
        if (c.change == Create) {
            ASSERT_GT(book->add(hc::Record{}), 0);
        } else {
            int32_t id = -1;
            for (int32_t person : book->people())
                if (first(*book, person) == c.card)
                    id = person;
            ASSERT_GT(id, 0);
            hc::Record &record = *book->find(id);
            if (c.change == SetNote) {
                *record.text(hc::Property::Note) = "changed by the game";
            } else if (c.change == AddPhone) {
                record.phones->push_back({hc::kLabelMobile, "+1 555 0199"});
            } else {
                ASSERT_TRUE(book->remove(id));
            }
        }
        ASSERT_TRUE(book->save());
        const std::string saved = read();
        const size_t keptTo = c.change == Create ? end : begin;
        EXPECT_EQ(saved.substr(0, keptTo), original.substr(0, keptTo));
        ASSERT_GE(saved.size(), original.size() - end);
        EXPECT_EQ(saved.substr(saved.size() - (original.size() - end)), original.substr(end));
        if (c.change == Remove) {
            // The card goes, and its own byte-order mark with it when the next line has one.
            const std::string kMark = "\xEF\xBB\xBF";
            const bool marksMeet = std::string_view(original).substr(0, begin).ends_with(kMark) &&
                                   std::string_view(original).substr(end).starts_with(kMark);
            EXPECT_EQ(saved.size(), original.size() - (end - begin) - (marksMeet ? 3 : 0));
        }

        // The others keep their ids.
        std::vector<int32_t> ids = book->people();
        auto reread = open();
        EXPECT_EQ(reread->people(), ids);
        for (int32_t person : ids) {
            EXPECT_EQ(first(*reread, person), first(*book, person));
        }

        // A save that changes nothing gives the file back as it is.
        auto again = open();
        ASSERT_TRUE(again->save());
        EXPECT_EQ(read(), saved);
    }
}

// Lines the book does not read keep their place in a card the game changed, and a value with
// soft line breaks stays one value. The card gets an id line, so that it keeps its id.
TEST_F(AddressBookFile, AChangedCardIsEditedWhereItStands) {
    const std::string kHead = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nFN:Jane Doe\r\n";
    const std::string kNote = "NOTE;ENCODING=QUOTED-PRINTABLE:caf=C3=A9 first=\r\nsecond=\r\n"
                              "third\r\n";
    const std::string kRest = "X-UNKNOWN:kept\r\nEND:VCARD\r\n";
    const std::string kId = "X-TOV-RECORD-ID:@\r\n"; // @: the card's id
    const struct {
        const char *what;
        void (*change)(hc::Record &);
        std::string expected;
    } cases[] = {
        {"a phone changed", [](hc::Record &r) { (*r.phones)[0].value = "456"; },
         kHead + kNote + "TEL:456\r\n" + kId + kRest},
        {"a phone added",
         [](hc::Record &r) {
             r.phones->push_back({hc::kLabelWork, "789"});
         },
         kHead + kNote + "TEL:123\r\nTEL;TYPE=work:789\r\n" + kId + kRest},
        {"the note changed", [](hc::Record &r) { *r.text(hc::Property::Note) = "new"; },
         kHead + "NOTE:new\r\nTEL:123\r\n" + kId + kRest},
        {"the note removed", [](hc::Record &r) { r.text(hc::Property::Note)->reset(); },
         kHead + "TEL:123\r\n" + kId + kRest},
        {"the name changed", [](hc::Record &r) { *r.text(hc::Property::FirstName) = "Joan"; },
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Joan;;;\r\nFN:Joan Doe\r\n" + kNote + "TEL:123\r\n" +
             kId + kRest},
        {"a title added", [](hc::Record &r) { *r.text(hc::Property::JobTitle) = "Chief"; },
         kHead + "TITLE:Chief\r\n" + kNote + "TEL:123\r\n" + kId + kRest},
    };
    for (bool withUid : {false, true}) {
        // A card with a UID keeps its id without an id line.
        const std::string uid = withUid ? "UID:5d1c0f3a\r\n" : "";
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (withUid ? " (UID)" : ""));
            write(kHead + kNote + "TEL:123\r\n" + uid + kRest);
            auto book = open();
            const int32_t id = book->people().at(0);
            hc::Record &jane = *book->find(id);
            EXPECT_EQ(jane.text(hc::Property::Note)->value_or(""), "caf\xC3\xA9 firstsecondthird");
            ASSERT_TRUE(jane.phones && jane.phones->size() == 1);
            c.change(jane);
            ASSERT_TRUE(book->save());
            std::string expected = c.expected;
            const size_t at = expected.find(kId);
            expected.replace(at, kId.size(),
                             withUid ? uid : "X-TOV-RECORD-ID:" + std::to_string(id) + "\r\n");
            EXPECT_EQ(read(), expected);
            EXPECT_EQ(open()->people(), std::vector<int32_t>{id});
        }
    }
}

// An entry the game changed keeps the group and the parameters of its line, but for those the
// change makes untrue: the types of a label that changed, an encoding the new value does not
// use, a printed address or a sort string that no longer spells the value. Of a value in parts
// (a name, an organisation, an address) only the parts that changed are written anew: further
// units, lists inside a part and their separators stay as they were. A URI stays a URI.
TEST_F(AddressBookFile, AChangedEntryKeepsItsGroupAndParameters) {
    const std::string kHead = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:e1\r\n";
    const std::string kName = "N:Doe;Jane;;;\r\nFN:Jane Doe\r\n";
    const std::string kTail = "X-UNKNOWN:kept\r\nEND:VCARD\r\n";
    const struct {
        const char *what;
        std::string lines; // as another program wrote them
        void (*change)(hc::Record &);
        std::string expected;
    } cases[] = {
        {"a grouped phone with a preference and a label line",
         kName + "item1.TEL;type=pref:+1 555 0001\r\nitem1.X-ABLabel:Grandma\r\n",
         [](hc::Record &r) { (*r.phones)[0].value = "+1 555 0002"; },
         kName + "item1.TEL;type=pref:+1 555 0002\r\nitem1.X-ABLabel:Grandma\r\n"},
        {"the label of a grouped phone",
         kName + "item1.TEL;type=pref:+1 555 0001\r\nitem1.X-ABLabel:Grandma\r\n",
         [](hc::Record &r) { (*r.phones)[0].label = hc::kLabelMobile; },
         kName + "item1.TEL;type=pref;TYPE=cell:+1 555 0001\r\nitem1.X-ABLabel:Grandma\r\n"},
        {"a label of two types", kName + "TEL;TYPE=HOME,FAX,VOICE;PREF=1:+1 555 0003\r\n",
         [](hc::Record &r) { (*r.phones)[0].label = hc::kLabelMobile; },
         kName + "TEL;TYPE=VOICE;PREF=1;TYPE=cell:+1 555 0003\r\n"},
        {"a label of its own replaced by a type",
         kName + "EMAIL;TYPE=INTERNET;X-LABEL=\"Gym\":jane@example.org\r\n",
         [](hc::Record &r) { (*r.emails)[0].label = hc::kLabelHome; },
         kName + "EMAIL;TYPE=INTERNET;TYPE=home:jane@example.org\r\n"},
        {"a type replaced by a label of its own",
         kName + "item2.EMAIL;TYPE=INTERNET,HOME:jane@example.org\r\n",
         [](hc::Record &r) { (*r.emails)[0].label = "Gym"; },
         kName + "item2.EMAIL;TYPE=INTERNET;X-LABEL=\"Gym\":jane@example.org\r\n"},
        {"a value in quoted-printable",
         kName + "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:caf=C3=A9\r\n",
         [](hc::Record &r) { *r.text(hc::Property::Note) = "th\xC3\xA9"; },
         kName + "NOTE;CHARSET=UTF-8:th\xC3\xA9\r\n"},
        {"a phone written as a URI", kName + "TEL;VALUE=uri;TYPE=cell:tel:+44-20-7946-0000\r\n",
         [](hc::Record &r) { (*r.phones)[0].value = "+44-20-7946-0001"; },
         kName + "TEL;VALUE=uri;TYPE=cell:tel:+44-20-7946-0001\r\n"},
        {"an address with its printed form",
         kName +
             "item3.ADR;TYPE=home;LABEL=\"1 Main St, Springfield\":;;1 Main St;Springfield;;;\r\n",
         [](hc::Record &r) { (*r.addresses)[0].set(hc::kKeyStreet, "2 Main St"); },
         kName + "item3.ADR;TYPE=home:;;2 Main St;Springfield;;;\r\n"},
        {"a messaging address",
         kName + "item4.IMPP;X-SERVICE-TYPE=Jabber;TYPE=home:xmpp:jane@example.net\r\n",
         [](hc::Record &r) { (*r.instantMessages)[0].set(hc::kKeyUsername, "doe@example.net"); },
         kName + "item4.IMPP;X-SERVICE-TYPE=Jabber;TYPE=home:xmpp:doe@example.net\r\n"},
        {"the name with its sort string",
         "N;SORT-AS=\"Doe,Jane\":Doe;Jane;;;\r\nFN;LANGUAGE=en:Jane Doe\r\n",
         [](hc::Record &r) { *r.text(hc::Property::FirstName) = "Joan"; },
         "N:Doe;Joan;;;\r\nFN;LANGUAGE=en:Joan Doe\r\n"},
        {"the department of an organisation of three units",
         kName + "ORG:ABC\\, Inc.;North American Division;Marketing\r\n",
         [](hc::Record &r) { *r.text(hc::Property::Department) = "Sales"; },
         kName + "ORG:ABC\\, Inc.;Sales;Marketing\r\n"},
        {"the name of an organisation of three units",
         kName + "ORG:ABC\\, Inc.;North American Division;Marketing\r\n",
         [](hc::Record &r) { *r.text(hc::Property::Organization) = "XYZ; Ltd."; },
         kName + "ORG:XYZ\\; Ltd.;North American Division;Marketing\r\n"},
        {"a department with a comma of its own", kName + "ORG:Acme;Research;Lab 3\r\n",
         [](hc::Record &r) { *r.text(hc::Property::Department) = "Sales, East"; },
         kName + "ORG:Acme;Sales\\, East;Lab 3\r\n"},
        {"the department removed", kName + "ORG:Acme;Research;Lab 3\r\n",
         [](hc::Record &r) { r.text(hc::Property::Department)->reset(); },
         kName + "ORG:Acme;;Lab 3\r\n"},
        {"a first name beside a list of additional names",
         "N:Doe;John;Paul,George;Sir;III\r\nFN:Sir John Doe III\r\n",
         [](hc::Record &r) { *r.text(hc::Property::FirstName) = "Jack"; },
         "N:Doe;Jack;Paul,George;Sir;III\r\nFN:Jack Paul\\,George Doe\r\n"},
        {"a name with more parts than five", "N:Doe;John;;;;Extra\r\nFN:John Doe\r\n",
         [](hc::Record &r) { *r.text(hc::Property::LastName) = "Roe"; },
         "N:Roe;John;;;;Extra\r\nFN:John Roe\r\n"},
        {"the city of an address whose street is a list",
         kName + "ADR;TYPE=home:;;Line1,Line2;Springfield;IL;62701;USA\r\n",
         [](hc::Record &r) { (*r.addresses)[0].set(hc::kKeyCity, "Shelbyville"); },
         kName + "ADR;TYPE=home:;;Line1,Line2;Shelbyville;IL;62701;USA\r\n"},
        {"an address in quoted-printable with a line break in its street",
         kName + "ADR;ENCODING=QUOTED-PRINTABLE:;;1 Main St=0AFloor 2;Springfield;;;\r\n",
         [](hc::Record &r) { (*r.addresses)[0].set(hc::kKeyCity, "Shelbyville"); },
         kName + "ADR:;;1 Main St\\nFloor 2;Shelbyville;;;\r\n"},
        {"the label of a phone URI with a parameter of its own",
         kName + "TEL;VALUE=uri:tel:+49-30-1234567;ext=12\r\n",
         [](hc::Record &r) { (*r.phones)[0].label = hc::kLabelWork; },
         kName + "TEL;VALUE=uri;TYPE=work:tel:+49-30-1234567;ext=12\r\n"},
        {"the number of a phone URI with a parameter of its own",
         kName + "TEL;VALUE=uri:tel:+49-30-1234567;ext=12\r\n",
         [](hc::Record &r) { (*r.phones)[0].value = "+49-30-7654321;ext=3"; },
         kName + "TEL;VALUE=uri:tel:+49-30-7654321;ext=3\r\n"},
        {"the label of a type list in quotes",
         kName + "TEL;VALUE=uri;TYPE=\"voice,cell\";PREF=1:tel:+1-555-0100\r\n",
         [](hc::Record &r) { (*r.phones)[0].label = hc::kLabelHome; },
         kName + "TEL;VALUE=uri;TYPE=\"voice\";PREF=1;TYPE=home:tel:+1-555-0100\r\n"},
        // Its backslash ended the value; before the part added after it, it would escape the ';'.
        {"a department after a name that ends in a backslash", kName + "ORG:Acme\\\r\n",
         [](hc::Record &r) { *r.text(hc::Property::Department) = "Sales"; },
         kName + "ORG:Acme\\\\;Sales\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expectEdit(kHead + c.lines + kTail, c.change, kHead + c.expected + kTail);
    }
}

// A value that is a URI holds only what a URI may: a phone number or a messaging user name in one
// is percent-encoded where a character has no place there, and reads back as it was set; a URL
// takes its URI form. A number set in a URI's form on a plain phone line is written as a URI, so
// that it too reads back as set.
TEST_F(AddressBookFile, AUriValueHoldsOnlyWhatAUriMayAndReadsBackAsSet) {
    const std::string kName = "N:Doe;Jane;;;\r\nFN:Jane Doe\r\n";
    const struct {
        const char *what;
        const char *version;
        std::string line; // as another program wrote it
        void (*change)(hc::Record &);
        std::string expected;
    } cases[] = {
        {"a number with spaces on a phone URI with a parameter of its own", "3.0",
         "TEL;VALUE=uri:tel:+49-30-1234567;ext=12\r\n",
         [](hc::Record &r) { (*r.phones)[0].value = "+49 30 7654321;ext=9"; },
         "TEL;VALUE=uri:tel:+49%2030%207654321;ext=9\r\n"},
        {"the same in a 4.0 card", "4.0", "TEL;VALUE=uri;TYPE=work:tel:+49-30-1234567;ext=12\r\n",
         [](hc::Record &r) { (*r.phones)[0].value = "+49 30 7654321;ext=9"; },
         "TEL;VALUE=uri;TYPE=work:tel:+49%2030%207654321;ext=9\r\n"},
        {"a phone URI without VALUE=uri", "3.0", "TEL;TYPE=cell:TEL:+1-555-0100\r\n",
         [](hc::Record &r) { (*r.phones)[0].value = "+1 (555) 0101 #2"; },
         "TEL;TYPE=cell:TEL:+1%20(555)%200101%20%232\r\n"},
        {"a phone said to be a URI without a scheme", "4.0", "TEL;VALUE=uri:+1-555-0100\r\n",
         [](hc::Record &r) { (*r.phones)[0].value = "+1 555 0101"; },
         "TEL;VALUE=uri:tel:+1%20555%200101\r\n"},
        {"characters no URI holds, and a percent sign", "3.0", "TEL;VALUE=uri:tel:+1-555\r\n",
         [](hc::Record &r) { (*r.phones)[0].value = "+1 555\\%20,\n\xC3\xBC\t\""; },
         "TEL;VALUE=uri:tel:+1%20555%5C%2520,%0A%C3%BC%09%22\r\n"},
        {"a number in a URI's form on a plain phone line", "3.0", "TEL;TYPE=home:+1 555 0100\r\n",
         [](hc::Record &r) { (*r.phones)[0].value = "tel:+1 555%"; },
         "TEL;TYPE=home:tel:tel:+1%20555%25\r\n"},
        {"a messaging user name with a space", "3.0",
         "IMPP;X-SERVICE-TYPE=Jabber:xmpp:jane@example.net\r\n",
         [](hc::Record &r) {
             (*r.instantMessages)[0].set(hc::kKeyUsername, "jane doe\\%@example.net");
         },
         "IMPP;X-SERVICE-TYPE=Jabber:xmpp:jane%20doe%5C%25@example.net\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string head =
            std::string("BEGIN:VCARD\r\nVERSION:") + c.version + "\r\nUID:u1\r\n" + kName;
        expectEdit(head + c.line + "END:VCARD\r\n", c.change, head + c.expected + "END:VCARD\r\n");
    }

    // Read from other programs' files: a number's percent-encoding is undone.
    write("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:A\r\nTEL;VALUE=uri:tel:+1%20555%2D0100;ext=1%\r\n"
          "IMPP:sip:a%20b@example.org\r\nEND:VCARD\r\n");
    {
        auto book = open();
        const hc::Record &record = *book->find(book->people().at(0));
        EXPECT_EQ((*record.phones)[0].value, "+1 555-0100;ext=1%");
        EXPECT_EQ(*(*record.instantMessages)[0].find(hc::kKeyUsername), "a b@example.org");
    }

    // A URL takes its URI form: what no URI holds is percent-encoded, the rest stays as it was.
    write("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u1\r\n" + kName +
          "URL:http://example.org/\r\nEND:VCARD\r\n");
    auto book = open();
    const int32_t id = book->people().at(0);
    (*book->find(id)->urls)[0].value = "http://example.org/a b/\xC3\xBC?q=%20&r=100%\\";
    ASSERT_TRUE(book->save());
    EXPECT_NE(read().find("\r\nURL:http://example.org/a%20b/%C3%BC?q=%20&r=100%25%5C\r\n"),
              std::string::npos)
        << read();
    EXPECT_EQ((*open()->find(id)->urls)[0].value,
              "http://example.org/a%20b/%C3%BC?q=%20&r=100%25%5C");
}

// Phones export their address books in vCard 2.1: types without a name, values in
// quoted-printable with soft line breaks and in a character set of their own, escapes of 2.1's
// (only "\;" in a value of parts, a backslash elsewhere is text), folds that keep their blank,
// photos in base64 that end at a blank line, properties of the phone's own. They are read, and
// written back as they were.
TEST_F(AddressBookFile, PhoneExportsInVersion21AreRead) {
    const std::string original = tovtest::readText(std::string(std::getenv("TOV_FIXTURES")) +
                                                   "/contacts/phone_export_21.vcf");
    ASSERT_FALSE(original.empty());
    write(original);
    testing::internal::CaptureStderr();
    auto book = open();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // nothing in it is a problem
    const std::vector<int32_t> people = book->people();
    ASSERT_EQ(people.size(), 3u);
    auto text = [](const hc::Record &record, hc::Property property) {
        return record.text(property)->value_or("(none)");
    };
    auto labelled = [](const std::optional<std::vector<hc::LabeledText>> &list) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const hc::LabeledText &entry : list.value_or(std::vector<hc::LabeledText>{}))
            out.emplace_back(entry.label, entry.value);
        return out;
    };
    using Entries = std::vector<std::pair<std::string, std::string>>;

    const hc::Record &anna = *book->find(people[0]);
    EXPECT_EQ(text(anna, hc::Property::LastName), "M\xC3\xBCller");
    EXPECT_EQ(text(anna, hc::Property::FirstName), "Anna");
    EXPECT_EQ(labelled(anna.phones), (Entries{{hc::kLabelMobile, "+49 171 5550100"},
                                              {hc::kLabelHome, "+49 30 5550101"},
                                              {hc::kLabelWorkFax, "+49 30 5550102"}}));
    EXPECT_EQ(labelled(anna.emails), (Entries{{"", "anna.mueller@example.de"}}));
    ASSERT_TRUE(anna.addresses && anna.addresses->size() == 1);
    const hc::LabeledDictionary &address = (*anna.addresses)[0];
    EXPECT_EQ(address.label, hc::kLabelHome);
    EXPECT_EQ(*address.find(hc::kKeyStreet), "Hauptstra\xC3\x9F"
                                             "e 5\r\nHinterhaus");
    EXPECT_EQ(*address.find(hc::kKeyCity), "Berlin");
    EXPECT_EQ(*address.find(hc::kKeyZip), "10115");
    EXPECT_EQ(*address.find(hc::kKeyCountry), "Deutschland");
    EXPECT_EQ(anna.birthday, (hc::Date{1980, 2, 14}));
    EXPECT_EQ(text(anna, hc::Property::Note), "Ordner C:\\neu\\Anna; Komma, und Backslash bleiben");

    const hc::Record &sean = *book->find(people[1]);
    EXPECT_EQ(anna.compositeName(), "Anna M\xC3\xBCller");
    EXPECT_EQ(sean.compositeName(), "Sean O'Brien");
    EXPECT_EQ(text(sean, hc::Property::Prefix), "Dr.");
    EXPECT_EQ(text(sean, hc::Property::Organization), "Smith; Sons");
    EXPECT_EQ(text(sean, hc::Property::Department), "Sales");
    EXPECT_EQ(text(sean, hc::Property::JobTitle), "Head of Sales, North");
    EXPECT_EQ(labelled(sean.phones), (Entries{{hc::kLabelMobile, "+353 87 5550199"},
                                              {hc::kLabelWork, "+353 1 5550123"},
                                              {hc::kLabelHome, "+353 1 5550124"}}));
    EXPECT_EQ(labelled(sean.emails), (Entries{{hc::kLabelWork, "sean@example.ie"}}));
    EXPECT_EQ(labelled(sean.urls), (Entries{{"", "http://example.ie/sean"}}));
    EXPECT_EQ(text(sean, hc::Property::Note),
              "Met at the trade fair in Cork, where he spoke on shipping");

    const hc::Record &lan = *book->find(people[2]);
    EXPECT_EQ(lan.compositeName(), "Lan Nguy\xE1\xBB\x85n");
    EXPECT_EQ(labelled(lan.phones), (Entries{{hc::kLabelMobile, "0912 555 010"}}));
    EXPECT_EQ(text(lan, hc::Property::Note),
              "G\xE1\xBA\xB7p \xE1\xBB\x9F H\xC3\xA0 N\xE1\xBB\x99i\r\n"
              "Th\xC3\xAD"
              "ch tr\xC3\xA0 sen");

    ASSERT_TRUE(book->save());
    EXPECT_EQ(read(), original);
}

// An edit of a 2.1 card keeps it a 2.1 card: a value that plain text cannot carry is written in
// quoted-printable in UTF-8, a long one broken by soft line breaks (2.1 folds only at a blank,
// which stays in the value), a label as types without a name, and only a ';' in a part is
// escaped.
TEST_F(AddressBookFile, AnEditKeepsACardOfVersion21InItsForm) {
    const std::string kHead = "BEGIN:VCARD\r\nVERSION:2.1\r\nUID:p1\r\n";
    const std::string kName = "N:Doe;Jane;;;\r\nFN:Jane Doe\r\n";
    const std::string kTail = "X-IRMC-LUID:0002\r\nEND:VCARD\r\n";
    const std::string kLatin1 =
        "N;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;Anna;;;\r\n"
        "FN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Anna M=FCller\r\n";
    const std::string kAddress =
        "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Hauptstra=C3=9Fe 5=0D=0A=\r\n"
        "Hinterhaus;Berlin;;10115;Deutschland\r\n";
    const struct {
        const char *what;
        std::string lines; // as a phone wrote them
        void (*change)(hc::Record &);
        std::string expected;
    } cases[] = {
        {"a name in Latin-1 quoted-printable", kLatin1,
         [](hc::Record &r) { *r.text(hc::Property::FirstName) = "Eva"; },
         "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;Eva;;;\r\n"
         "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Eva M=C3=BCller\r\n"},
        {"the same name made plain ASCII", kLatin1,
         [](hc::Record &r) { *r.text(hc::Property::LastName) = "Muller"; },
         "N:Muller;Anna;;;\r\nFN:Anna Muller\r\n"},
        // Backslashes before a ';' or at the end of a part go in pairs there, so that they do not
        // escape it; elsewhere a backslash is text.
        {"a part with a backslash and a semicolon", kName + "ORG:Acme;Sales\r\n",
         [](hc::Record &r) { *r.text(hc::Property::Organization) = "C:\\Daten; Smith\\;"; },
         kName + "ORG:C:\\Daten\\; Smith\\\\\\;;Sales\r\n"},
        {"parts that end in backslashes", kName + "ORG:Acme;Sales\r\n",
         [](hc::Record &r) {
             *r.text(hc::Property::Organization) = "C:\\Daten\\";
             *r.text(hc::Property::Department) = "\\\\";
         },
         kName + "ORG:C:\\Daten\\\\;\\\\\\\\\r\n"},
        {"a street that ends in a backslash", kName + "ADR;HOME:;;Weg 1;Berlin;;;\r\n",
         [](hc::Record &r) { (*r.addresses)[0].set(hc::kKeyStreet, "Weg 1\\"); },
         kName + "ADR;HOME:;;Weg 1\\\\;Berlin;;;\r\n"},
        {"a department after a name that ends in a backslash", kName + "ORG:Acme\\\r\n",
         [](hc::Record &r) { *r.text(hc::Property::Department) = "Sales"; },
         kName + "ORG:Acme\\\\;Sales\r\n"},
        {"a note with a line break, a comma, a semicolon and a backslash", kName + "NOTE:old\r\n",
         [](hc::Record &r) { *r.text(hc::Property::Note) = "a, b; c\\d\r\nnext"; },
         kName + "NOTE;ENCODING=QUOTED-PRINTABLE:a, b; c\\d=0D=0Anext\r\n"},
        // Without its ':' encoded, the line after the soft line break would end the card.
        {"a note whose line after a soft line break spells a card's end", kName + "NOTE:old\r\n",
         [](hc::Record &r) {
             *r.text(hc::Property::Note) = "\n" + std::string(40, 'a') + "END:VCARD";
         },
         kName + "NOTE;ENCODING=QUOTED-PRINTABLE:=0A" + std::string(40, 'a') +
             "=\r\nEND=3AVCARD\r\n"},
        {"a long note of plain text", kName + "NOTE:old\r\n",
         [](hc::Record &r) { *r.text(hc::Property::Note) = std::string(80, 'x') + " "; },
         kName + "NOTE;ENCODING=QUOTED-PRINTABLE:" + std::string(43, 'x') + "=\r\n" +
             std::string(37, 'x') + "=20\r\n"},
        {"the city of an address with a line break in its street", kName + kAddress,
         [](hc::Record &r) { (*r.addresses)[0].set(hc::kKeyCity, "Potsdam"); },
         kName + "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Hauptstra=C3=9Fe 5=0D=\r\n"
                 "=0AHinterhaus;Potsdam;;10115;Deutschland\r\n"},
        {"a phone's label", kName + "TEL;HOME;VOICE:+49 30 5550101\r\n",
         [](hc::Record &r) { (*r.phones)[0].label = hc::kLabelMobile; },
         kName + "TEL;VOICE;CELL:+49 30 5550101\r\n"},
        {"phones added", kName + "TEL;CELL:1\r\n",
         [](hc::Record &r) {
             r.phones->push_back({hc::kLabelWorkFax, "2"});
             r.phones->push_back({"Gym", "3"});
         },
         kName + "TEL;CELL:1\r\nTEL;WORK;FAX:2\r\nTEL;X-LABEL=\"Gym\":3\r\n"},
        {"a title in quoted-printable as a type",
         kName + "TITLE;QUOTED-PRINTABLE:Chef=0D=0Ades Hauses\r\n",
         [](hc::Record &r) { *r.text(hc::Property::JobTitle) = "Chief"; },
         kName + "TITLE:Chief\r\n"},
        {"a note in 8-bit UTF-8", kName + "NOTE;CHARSET=UTF-8;8BIT:caf\xC3\xA9\r\n",
         [](hc::Record &r) { *r.text(hc::Property::Note) = "tea"; }, kName + "NOTE:tea\r\n"},
        {"a note in 7-bit text", kName + "NOTE;ENCODING=7BIT:plain\r\n",
         [](hc::Record &r) { *r.text(hc::Property::Note) = "plain \xE2\x82\xAC"; },
         kName + "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:plain =E2=82=AC\r\n"},
        {"a birthday", kName + "BDAY:19800214\r\n",
         [](hc::Record &r) {
             r.birthday = hc::Date{1981, 3, 15};
         },
         kName + "BDAY:1981-03-15\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expectEdit(kHead + c.lines + kTail, c.change, kHead + c.expected + kTail);
    }
}

// A value in quoted-printable whose last line ends in a soft line break, with nothing after it
// before the card's end, reads as the text before that break, and an edit replaces its line.
// A line the edit puts after it goes before it, so that the break does not take the new line in.
TEST_F(AddressBookFile, AQuotedPrintableValueMayEndInASoftLineBreak) {
    const std::string kTitle = "TITLE;ENCODING=QUOTED-PRINTABLE:Chef=C3=A9=\r\n";
    const struct {
        const char *version;
        void (*change)(hc::Record &);
        std::string expected;
    } cases[] = {
        {"2.1", [](hc::Record &r) { *r.text(hc::Property::JobTitle) = "Chief"; },
         "TITLE:Chief\r\n"},
        {"3.0", [](hc::Record &r) { *r.text(hc::Property::JobTitle) = "Chief"; },
         "TITLE:Chief\r\n"},
        {"2.1", [](hc::Record &r) { *r.text(hc::Property::Note) = "new"; },
         "TITLE;ENCODING=QUOTED-PRINTABLE:Chef=C3=A9\r\nNOTE:new\r\n"},
        {"3.0", [](hc::Record &r) { *r.text(hc::Property::Note) = "new"; },
         "TITLE;ENCODING=QUOTED-PRINTABLE:Chef=C3=A9\r\nNOTE:new\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version + (": " + c.expected));
        const std::string head =
            std::string("BEGIN:VCARD\r\nVERSION:") + c.version + "\r\nUID:q1\r\nN:Doe;Jane;;;\r\n";
        write(head + kTitle + "END:VCARD\r\n");
        {
            auto book = open();
            EXPECT_EQ(book->find(book->people().at(0))->text(hc::Property::JobTitle)->value_or(""),
                      "Chef\xC3\xA9");
        }
        expectEdit(head + kTitle + "END:VCARD\r\n", c.change, head + c.expected + "END:VCARD\r\n");
    }
    // A phone added after one whose line ends so follows it, as in the record. Where the breaks
    // join lines, the value goes on one line: a joined line without its '=' may read as the
    // card's end.
    const struct {
        std::string version, phone, kept, number;
    } phones[] = {
        {"3.0", "TEL;ENCODING=QUOTED-PRINTABLE:+1 555 0101=\r\n",
         "TEL;ENCODING=QUOTED-PRINTABLE:+1 555 0101\r\n", "+1 555 0101"},
        {"2.1", "TEL;QUOTED-PRINTABLE:2=\r\nEND:VCARD=\r\n", "TEL;QUOTED-PRINTABLE:2END:VCARD\r\n",
         "2END:VCARD"},
        {"2.1", "TEL;QUOTED-PRINTABLE:2=\r\n BEGIN:VCARD=\r\n",
         "TEL;QUOTED-PRINTABLE:2 BEGIN:VCARD\r\n", "2 BEGIN:VCARD"},
        // A CR inside the line, before its '=' and an LF alone: a second CR keeps it.
        {"2.1", "TEL;QUOTED-PRINTABLE:2\r=\n", "TEL;QUOTED-PRINTABLE:2\r\r\n", "2\r"},
    };
    for (const auto &c : phones) {
        SCOPED_TRACE(c.phone);
        const std::string head =
            "BEGIN:VCARD\r\nVERSION:" + c.version + "\r\nUID:q2\r\nN:Doe;Jane;;;\r\n";
        expectEdit(
            head + c.phone + "END:VCARD\r\n",
            [](hc::Record &r) {
                r.phones->push_back({hc::kLabelMobile, "555"});
            },
            head + c.kept + "TEL;" + (c.version == "2.1" ? "CELL" : "TYPE=cell") + ":555\r\n" +
                "END:VCARD\r\n");
        auto book = open();
        EXPECT_EQ(book->find(book->people().at(0))->phones,
                  (std::vector<hc::LabeledText>{{"", c.number}, {hc::kLabelMobile, "555"}}));
    }
}

// A 2.1 card may hold an agent's card as the value of its AGENT line, on the lines after it. That
// card is part of the one it is in: neither a person of its own nor lines of the outer card's
// entries, and kept as it is when the outer card is edited.
TEST_F(AddressBookFile, AnAgentsCardInsideACardIsPartOfIt) {
    const std::string kAgent = "AGENT:\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN:Friday;Fred;;;\r\n"
                               "TEL;WORK;VOICE:+1 555 0102\r\nEND:VCARD\r\n";
    const std::string kHead = "BEGIN:VCARD\r\nVERSION:2.1\r\nUID:a1\r\nN:Boss;Anna;;;\r\n";
    const std::string kAnna = kHead + "TEL;WORK;VOICE:+1 555 0101\r\n" + kAgent +
                              "EMAIL;INTERNET:anna@example.org\r\nEND:VCARD\r\n";
    const std::string kCarl = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Other;Carl;;;\r\nEND:VCARD\r\n";
    write(kAnna + kCarl);
    testing::internal::CaptureStderr();
    auto book = open();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(firstNames(*book), (std::vector<std::string>{"Anna", "Carl"}));
    const hc::Record &anna = *book->find(book->people()[0]);
    EXPECT_EQ(anna.phones, (std::vector<hc::LabeledText>{{hc::kLabelWork, "+1 555 0101"}}));
    EXPECT_EQ(anna.emails, (std::vector<hc::LabeledText>{{"", "anna@example.org"}}));
    ASSERT_TRUE(book->remove(book->people()[1]));
    ASSERT_TRUE(book->save());
    EXPECT_EQ(read(), kAnna);

    expectEdit(
        kAnna,
        [](hc::Record &r) {
            (*r.phones)[0].value = "+1 555 0111";
            *r.text(hc::Property::Note) = "with an agent";
        },
        kHead + "NOTE:with an agent\r\nTEL;WORK;VOICE:+1 555 0111\r\n" + kAgent +
            "EMAIL;INTERNET:anna@example.org\r\nEND:VCARD\r\n");
}

// Older phones write values in the character set of their own, mostly in quoted-printable: they
// read as the text they spell, and a change replaces the line in UTF-8 where it stands. Bytes the
// character set does not have leave the line unread and as it is; of a set not known, only ASCII
// is read.
TEST_F(AddressBookFile, ValuesInOtherCharacterSetsAreReadAndEditedInPlace) {
    const std::string kHead = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:c1\r\n";
    const std::string kName = "N:Doe;Jane;;;\r\nFN:Jane Doe\r\n";
    const std::string kTail = "TEL:123\r\nEND:VCARD\r\n";
    const struct {
        const char *what;
        std::string lines;
        hc::Property property;
        const char *read; // what the property reads as
        void (*change)(hc::Record &);
        std::string expected;
    } cases[] = {
        {"a name in Latin-1, quoted-printable",
         "N;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;Anna;;;\r\n"
         "FN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Anna M=FCller\r\n",
         hc::Property::LastName, "M\xC3\xBCller",
         [](hc::Record &r) { *r.text(hc::Property::FirstName) = "Eva"; },
         "N:M\xC3\xBCller;Eva;;;\r\nFN:Eva M\xC3\xBCller\r\n"},
        // Without a byte-order mark, UTF-16 is big-endian; a separator is a character of it.
        {"a name in UTF-16 without a byte-order mark, quoted-printable",
         "N;CHARSET=UTF-16;ENCODING=QUOTED-PRINTABLE:=00M=00=FC=00l=00l=00e=00r=00;=00A=00n=00n=00a"
         "=00;=00;=00;\r\n"
         "FN;CHARSET=UTF-16;ENCODING=QUOTED-PRINTABLE:=00A=00n=00n=00a=00 =00M=00=FC=00l=00l=00e"
         "=00r\r\n",
         hc::Property::LastName, "M\xC3\xBCller",
         [](hc::Record &r) { *r.text(hc::Property::FirstName) = "Eva"; },
         "N:M\xC3\xBCller;Eva;;;\r\nFN:Eva M\xC3\xBCller\r\n"},
        {"a name in UTF-16 after a byte-order mark, little-endian",
         "N;CHARSET=UTF-16;ENCODING=QUOTED-PRINTABLE:=FF=FEM=00=FC=00l=00l=00e=00r=00;=00A=00n=00n"
         "=00a=00;=00;=00;=00\r\nFN:Anna M=C3=BCller\r\n",
         hc::Property::LastName, "M\xC3\xBCller",
         [](hc::Record &r) { *r.text(hc::Property::FirstName) = "Eva"; },
         "N:M\xC3\xBCller;Eva;;;\r\nFN:Eva M\xC3\xBCller\r\n"},
        // The second byte of the first character is a backslash in ASCII.
        {"a name in Shift_JIS, 8-bit", "N;CHARSET=Shift_JIS:\x95\x5C;\x91\xBE\x98Y;;;\r\n",
         hc::Property::LastName, "\xE8\xA1\xA8",
         [](hc::Record &r) { *r.text(hc::Property::FirstName) = "Eva"; },
         "N:\xE8\xA1\xA8;Eva;;;\r\nFN:Eva \xE8\xA1\xA8\r\n"},
        {"a department in KOI8-R, another line changed",
         kName + "ORG;CHARSET=KOI8-R;ENCODING=QUOTED-PRINTABLE:Acme;=EF=D4=C4=C5=CC\r\n",
         hc::Property::Department, "\xD0\x9E\xD1\x82\xD0\xB4\xD0\xB5\xD0\xBB",
         [](hc::Record &r) { *r.text(hc::Property::FirstName) = "Eva"; },
         "N:Doe;Eva;;;\r\nFN:Eva Doe\r\n"
         "ORG;CHARSET=KOI8-R;ENCODING=QUOTED-PRINTABLE:Acme;=EF=D4=C4=C5=CC\r\n"},
        {"a note in Windows-1252", kName + "NOTE;CHARSET=windows-1252:caf\xE9 \x80 5\r\n",
         hc::Property::Note, "caf\xC3\xA9 \xE2\x82\xAC 5",
         [](hc::Record &r) { *r.text(hc::Property::Note) = "\xE2\x82\xAC 6"; },
         kName + "NOTE:\xE2\x82\xAC 6\r\n"},
        {"a note with bytes Shift_JIS does not have", kName + "NOTE;CHARSET=Shift_JIS:\xFF\xFF\r\n",
         hc::Property::Note, "", [](hc::Record &r) { *r.text(hc::Property::FirstName) = "Eva"; },
         "N:Doe;Eva;;;\r\nFN:Eva Doe\r\nNOTE;CHARSET=Shift_JIS:\xFF\xFF\r\n"},
        {"a note in a character set that is no name",
         kName + "NOTE;CHARSET=\"ISO-8859-1//TRANSLIT\":caf\xE9\r\n", hc::Property::Note, "",
         [](hc::Record &) {}, kName + "NOTE;CHARSET=\"ISO-8859-1//TRANSLIT\":caf\xE9\r\n"},
        {"a note in ASCII in a character set not known", kName + "NOTE;CHARSET=X-OWN:plain\r\n",
         hc::Property::Note, "plain", [](hc::Record &r) { *r.text(hc::Property::Note) = "new"; },
         kName + "NOTE:new\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expectEdit(
            kHead + c.lines + kTail,
            [&c](hc::Record &record) {
                EXPECT_EQ(record.text(c.property)->value_or(""), c.read);
                c.change(record);
            },
            kHead + c.expected + kTail);
    }
}

// A byte-order mark belongs to the line after it: when the card it started goes, the mark goes
// too unless a line still follows it that has none of its own. Two marks never meet. One after
// something on a line is part of that line, and stays on it when a save puts a line after it.
TEST_F(AddressBookFile, ARemovedCardTakesItsByteOrderMarkWhenNoLineNeedsIt) {
    const std::string kMark = "\xEF\xBB\xBF";
    const std::string kA = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;A;;;\r\nEND:VCARD\r\n";
    const std::string kB = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;B;;;\r\nEND:VCARD\r\n";
    const std::string kC = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;C;;;\r\nEND:VCARD\r\n";
    const struct {
        const char *what;
        std::string file;
        const char *removed;  // their first names, one letter each
        bool addsCard;        // a card is added after the removal
        std::string expected; // the file, up to the added card
    } cases[] = {
        {"two files joined, the second's card removed", kMark + kA + kMark + kB, "B", false,
         kMark + kA},
        {"then blank lines", kMark + kA + kMark + kB + "\r\n", "B", false, kMark + kA + "\r\n"},
        {"the only card", kMark + kA, "A", false, ""},
        {"a new card after it", kMark + kA, "A", true, kMark},
        {"a card after it", kMark + kA + kB, "A", false, kMark + kB},
        {"a mark the file ended with", kA + kMark + kB + kMark, "B", false, kA + kMark},
        {"three files joined, the middle one's card removed", kMark + kA + kMark + kB + kMark + kC,
         "B", false, kMark + kA + kMark + kC},
        {"and then the last", kMark + kA + kMark + kB + kMark + kC, "BC", false, kMark + kA},
        {"the first two", kMark + kA + kMark + kB + kMark + kC, "AB", false, kMark + kC},
        // Without its mark, the last line would be the END this card lacks.
        {"a card without its end moved after a last line ending in a mark",
         "BEGIN:VCARD\r\n" + kA + "stray\r\nBEGIN:VCARD\r\nEND:VCARD" + kMark, "A", false,
         "stray\r\nBEGIN:VCARD\r\nEND:VCARD" + kMark + "\r\nBEGIN:VCARD\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write(c.file);
        auto book = open();
        for (int32_t id : book->people()) {
            if (std::string(c.removed).find(first(*book, id)) != std::string::npos) {
                ASSERT_TRUE(book->remove(id));
            }
        }
        if (c.addsCard) {
            hc::Record record;
            *record.text(hc::Property::FirstName) = "New";
            ASSERT_GT(book->add(record), 0);
        }
        ASSERT_TRUE(book->save());
        const std::string saved = read();
        EXPECT_EQ(saved.substr(0, c.expected.size()), c.expected);
        if (c.addsCard) {
            EXPECT_EQ(saved.substr(c.expected.size(), 11), "BEGIN:VCARD");
        } else {
            EXPECT_EQ(saved, c.expected);
        }
    }
}

// Saves one after another: each keeps what was changed since the one before, a save that
// failed leaves its changes to the next, and records removed one at a time, most of them, leave
// the others in order with their ids.
TEST_F(AddressBookFile, EverySaveKeepsWhatChangedSinceTheLast) {
    fs::create_directory(root_ / "book");
    path_ = (root_ / "book" / "contacts.vcf").string();
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;" + std::to_string(i) + ";;;\r\nEND:VCARD\r\n";
    write(text);
    auto book = open();
    const std::vector<int32_t> ids = book->people();
    ASSERT_EQ(ids.size(), 60u);
    *book->find(ids[0])->text(hc::Property::Note) = "first";
    ASSERT_TRUE(book->save());
    *book->find(ids[3])->text(hc::Property::Note) = "second";
    ASSERT_TRUE(book->save());
    *book->find(ids[6])->text(hc::Property::Note) = "third";
    hc::Record added;
    *added.text(hc::Property::FirstName) = "added";
    const int32_t addedId = book->add(added);
    fs::rename(root_ / "book", root_ / "away");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(book->save());
    testing::internal::GetCapturedStderr();
    fs::rename(root_ / "away", root_ / "book");
    ASSERT_TRUE(book->save());
    {
        auto again = open();
        for (const auto &[at, note] : {std::pair{0, "first"}, {3, "second"}, {6, "third"}})
            EXPECT_EQ(again->find(ids[at])->text(hc::Property::Note)->value_or(""), note);
        EXPECT_EQ(first(*again, addedId), "added");
    }

    // Two of every three go, a save after every ten, and two records come.
    std::vector<std::string> names;
    std::vector<int32_t> kept;
    int removed = 0;
    for (int i = 0; i < 60; ++i) {
        if (i % 3 == 0) {
            names.push_back(std::to_string(i));
            kept.push_back(ids[i]);
            continue;
        }
        ASSERT_TRUE(book->remove(ids[i]));
        if (++removed % 10 == 0) {
            ASSERT_TRUE(book->save());
        }
    }
    names.push_back("added");
    kept.push_back(addedId);
    for (const char *name : {"new 1", "new 2"}) {
        hc::Record record;
        *record.text(hc::Property::FirstName) = name;
        kept.push_back(book->add(record));
        names.push_back(name);
    }
    *book->find(ids[9])->text(hc::Property::Note) = "fourth";
    ASSERT_TRUE(book->save());
    EXPECT_EQ(book->people(), kept);
    EXPECT_EQ(firstNames(*book), names);
    auto again = open();
    EXPECT_EQ(again->people(), kept);
    EXPECT_EQ(firstNames(*again), names);
    EXPECT_EQ(again->find(ids[9])->text(hc::Property::Note)->value_or(""), "fourth");
    const std::string saved = read();
    ASSERT_TRUE(again->save());
    EXPECT_EQ(read(), saved);
}

// Only a line whose value is quoted-printable goes on after a last '=' (a soft line break): one
// whose parameters merely name quoted-printable does not take in a line the save puts after it.
TEST_F(AddressBookFile, ALineMadeAnewIsNotTakenInByASoftLineBreak) {
    write("BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Ann;;;\r\n"
          "URL;X-NOTE=QUOTED-PRINTABLE:http://example.org/=\r\nEND:VCARD\r\n");
    auto book = open();
    const int32_t id = book->people().at(0);
    *book->find(id)->text(hc::Property::Note) = "new";
    ASSERT_TRUE(book->save());
    auto again = open();
    ASSERT_EQ(again->people(), std::vector<int32_t>{id});
    EXPECT_TRUE(*again->find(id) == *book->find(id));
}

TEST_F(AddressBookFile, DamagedPartsAreKeptWholeAndTheRestIsRead) {
    const std::string kGood = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Good;;;\r\nEND:VCARD\r\n";
    const std::string kCut = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Cut;;;\r\n";
    enum Where { Between, InACard };
    const struct {
        const char *what;
        Where where;
        std::string damaged; // kept in the file as it is
        std::string after;   // what follows it
        std::vector<std::string> names;
        bool logged;
    } cases[] = {
        {"a version that is not read",
         Between,
         "BEGIN:VCARD\r\nVERSION:5.0\r\nN:;Later;;;\r\nEND:VCARD\r\n",
         "",
         {"Good", "Good"},
         true},
        {"a card without its end", Between, kCut, "", {"Good", "Good"}, true},
        // Written back after the card that followed it, it must not take in the text after.
        {"a card without its end, then text",
         Between,
         kCut,
         kGood + "text\r\nEND:VCARD\r\n",
         {"Good", "Good", "Good"},
         true},
        {"text between cards", Between, "this is not a card\r\n", "", {"Good", "Good"}, true},
        // Written after the cards, it must not continue the last one's line.
        {"indented text after a blank line",
         Between,
         "\r\n  indented\r\n",
         "",
         {"Good", "Good"},
         true},
        {"a line that is no property", InACard, "\x01\xFF;;;=\"\r\n", "", {"Good", "Kept"}, true},
        {"a property with an open quote",
         InACard,
         "TEL;X-A=\"open:555\r\n",
         "",
         {"Good", "Kept"},
         true},
        {"a birthday that is no date",
         InACard,
         "BDAY:sometime in May\r\n",
         "",
         {"Good", "Kept"},
         false},
        {"an unknown escape", InACard, "NOTE:a\\qb\r\n", "", {"Good", "Kept"}, false},
        // Empty, they give the record nothing and must not hide the next of their kind.
        {"empty values first",
         InACard,
         "ORG:;\r\nNOTE:\r\nORG:Acme\r\nNOTE:later\r\n",
         "",
         {"Good", "Kept"},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write(c.where == InACard ? kGood + "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Kept;;;\r\n" +
                                       c.damaged + "END:VCARD\r\n"
                                 : kGood + c.damaged + c.after + kGood);
        testing::internal::CaptureStderr();
        auto book = open();
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(firstNames(*book), c.names);
        EXPECT_EQ(logged.find(path_ + ": line ") != std::string::npos, c.logged) << logged;
        // A change elsewhere keeps the damaged part as it was, and so does every save after.
        *book->find(book->people()[0])->text(hc::Property::Note) = "changed";
        ASSERT_TRUE(book->save());
        const std::string saved = read();
        if (c.where == Between) {
            EXPECT_NE(saved.find(c.damaged), std::string::npos) << saved;
        }
        for (const std::string &line : unfolded(c.damaged)) // a card's lines, each as it was
            EXPECT_NE(saved.find(line + "\r\n"), std::string::npos) << line;
        testing::internal::CaptureStderr();
        auto again = open();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(firstNames(*again), c.names);
        ASSERT_TRUE(again->save());
        EXPECT_EQ(read(), saved);
    }
}

// A card added after the file's last line, which lacks its line end or half of it, starts on a
// line of its own; the line end is of the kind the file uses.
TEST_F(AddressBookFile, ACardAddedAfterALastLineWithoutItsEndStartsALineOfItsOwn) {
    const struct {
        std::string file, completed, lineEnd;
    } cases[] = {
        {"BEGIN:VCARD\r\nN:;A;;;\r\nEND:VCARD", "\r\n", "\r\n"},
        {"BEGIN:VCARD\r\nN:;A;;;\r\nEND:VCARD\r", "\n", "\r\n"},
        {"BEGIN:VCARD\nN:;A;;;\nEND:VCARD", "\n", "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.file));
        write(c.file);
        auto book = open();
        hc::Record record;
        *record.text(hc::Property::FirstName) = "B";
        ASSERT_GT(book->add(record), 0);
        ASSERT_TRUE(book->save());
        EXPECT_EQ(read().substr(0, c.file.size() + c.completed.size() + 11 + c.lineEnd.size()),
                  c.file + c.completed + "BEGIN:VCARD" + c.lineEnd);
        EXPECT_EQ(firstNames(*open()), (std::vector<std::string>{"A", "B"}));
    }
}

// Removing a card must not bring a card without its end before lines that it would take in,
// with an END among them, and so become a card.
TEST_F(AddressBookFile, ARemovalLeavesNoCardWithoutItsEndBeforeOtherLines) {
    const std::string kUnended = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Cut;;;\r\n";
    const std::string kGone = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Gone;;;\r\nEND:VCARD\r\n";
    const std::string kStray = "\r\nNOTE:stray\r\nEND:VCARD\r\n";
    const std::string kLast = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Last;;;\r\nEND:VCARD\r\n";
    write(kUnended + kGone + kStray + kLast);
    testing::internal::CaptureStderr();
    auto book = open();
    ASSERT_EQ(firstNames(*book), (std::vector<std::string>{"Gone", "Last"}));
    ASSERT_TRUE(book->remove(book->people()[0]));
    ASSERT_TRUE(book->save());
    EXPECT_EQ(read(), kStray + kLast + kUnended);
    EXPECT_EQ(firstNames(*open()), std::vector<std::string>{"Last"});
    testing::internal::GetCapturedStderr();
}

// A value in quoted-printable whose soft line break the next card's BEGIN line stopped, at the
// end of text outside a card or of a card without its end, would take in the lines a removal
// brings after it: a BEGIN line folded in two, a blank line before one that starts blank. The
// break goes, so that the file reads back as the records that remain, and the removed card's
// text goes whole.
TEST_F(AddressBookFile, ARemovalLeavesNoSoftLineBreakBeforeOtherLines) {
    const std::string kRossir = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Rossir\r\n"
                                "NOTE;ENCODING=QUOTED-PRINTABLE:Line one";
    const std::string kOther = "VERSION:3.0\r\nN:;Other;;;\r\nEND:VCARD\r\n";
    const struct {
        const char *what;
        std::string head, lineEnd, removed, after; // the break ends head, on its line
    } cases[] = {
        {"text, then a card whose BEGIN line is folded", "B;QUOTED-PRINTABLE:", "\n",
         "BEGIN:VCARD\nEND:VCARD\n", "BEGIN:VC\n ARD\nEND:VCARD"},
        {"a card without its end, then a blank line and a card that starts blank", kRossir, "\r\n",
         "BEGIN:VCARD\r\nEND:VCARD\r\n", "\r\n BEGIN:VCARD\r\n" + kOther},
        {"a card without its end, then a card whose BEGIN line is folded", kRossir, "\r\n",
         "BEGIN:VCARD\r\nEND:VCARD\r\n", "BEGIN:VC\r\n ARD\r\n" + kOther},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write(c.head + "=" + c.lineEnd + c.removed + c.after);
        testing::internal::CaptureStderr();
        auto book = open();
        std::vector<int32_t> people = book->people();
        ASSERT_EQ(people.size(), 2u);
        ASSERT_TRUE(book->remove(people[0]));
        ASSERT_TRUE(book->save());
        const std::string saved = read();
        EXPECT_EQ(saved, c.head + c.lineEnd + c.after);
        auto again = open();
        EXPECT_EQ(again->people(), std::vector<int32_t>{people[1]});
        const hc::Record *kept = again->find(people[1]);
        EXPECT_TRUE(kept && *kept == *book->find(people[1]));
        EXPECT_TRUE(again->save());
        EXPECT_EQ(read(), saved);
        testing::internal::GetCapturedStderr();
    }
    // Two such breaks in one save.
    write("A;QUOTED-PRINTABLE:=\nBEGIN:VCARD\nN:;X;;;\nEND:VCARD\nB;QUOTED-PRINTABLE:=\n"
          "BEGIN:VCARD\nN:;Y;;;\nEND:VCARD\nBEGIN:VC\n ARD\nN:;Z;;;\nEND:VCARD\n");
    testing::internal::CaptureStderr();
    auto book = open();
    ASSERT_EQ(firstNames(*book), (std::vector<std::string>{"X", "Y", "Z"}));
    const std::vector<int32_t> people = book->people();
    ASSERT_TRUE(book->remove(people[0]) && book->remove(people[1]));
    ASSERT_TRUE(book->save());
    EXPECT_EQ(read(),
              "A;QUOTED-PRINTABLE:\nB;QUOTED-PRINTABLE:\nBEGIN:VC\n ARD\nN:;Z;;;\nEND:VCARD\n");
    EXPECT_EQ(firstNames(*open()), std::vector<std::string>{"Z"});
    testing::internal::GetCapturedStderr();
}

// Such a value may end in several '=' (which stand for nothing either), and its soft line
// breaks may join lines: they all end, and the value goes on one line as it reads, so that no
// joined line is left blank at the end, where a line put after it would continue it, or reads,
// without its '=', as a card's first or last line, which would give a card without its end the
// END it lacks. The next save of the same book, which changes nothing, keeps every byte.
TEST_F(AddressBookFile, ARemovalEndsEverySoftLineBreakOfTheValueBeforeIt) {
    const std::string kGone = "BEGIN:VCARD\nN:;Gone;;;\nEND:VCARD\n";
    const std::string kKept = "\nBEGIN:VCARD\nN:;Kept;;;\nEND:VCARD\n";
    const struct {
        std::string text, saved; // before the card removed
    } cases[] = {
        {"F;QUOTED-PRINTABLE:==\n", "F;QUOTED-PRINTABLE:\n"},
        {"F;QUOTED-PRINTABLE:a=\n==\n", "F;QUOTED-PRINTABLE:a\n"},
        {"F;QUOTED-PRINTABLE:a==\n=\n", "F;QUOTED-PRINTABLE:a\n"},
        {"F;QUOTED-PRINTABLE:a=3D=\n", "F;QUOTED-PRINTABLE:a=3D\n"},
        {"BEGIN:VCARD\nF;QUOTED-PRINTABLE:=\nEND:VCARD=\n",
         "BEGIN:VCARD\nF;QUOTED-PRINTABLE:END:VCARD\n"},
        {"BEGIN:VCARD\nF;QUOTED-PRINTABLE:a=\n\xEF\xBB\xBF END:vcard ==\n",
         "BEGIN:VCARD\nF;QUOTED-PRINTABLE:a\xEF\xBB\xBF END:vcard \n"},
        // The value ends in a CR, which a line end of LF alone would take for half of it, and
        // the '=' before that would break the line again.
        {"F;QUOTED-PRINTABLE:a=\r=\n", "F;QUOTED-PRINTABLE:a=\r\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        write(c.text + kGone + kKept);
        testing::internal::CaptureStderr();
        auto book = open();
        ASSERT_EQ(firstNames(*book), (std::vector<std::string>{"Gone", "Kept"}));
        const int32_t kept = book->people()[1];
        ASSERT_TRUE(book->remove(book->people()[0]));
        ASSERT_TRUE(book->save());
        EXPECT_EQ(read(), c.saved + kKept);
        ASSERT_TRUE(book->save());
        EXPECT_EQ(read(), c.saved + kKept);
        auto again = open();
        EXPECT_EQ(again->people(), std::vector<int32_t>{kept});
        EXPECT_EQ(firstNames(*again), std::vector<std::string>{"Kept"});
        testing::internal::GetCapturedStderr();
    }
}

// A line that starts blank begins a line of its own only at the start of the file or after a
// blank line; anywhere else it continues the line before. Lines kept as they are that start so
// (text outside a card, a card without its end) and that a save brings after another line, a
// removal taking their card without its end to the end of the file or a new card put before
// them, lose those blanks, which carried nothing: the file reads back as the records it holds.
// A byte-order mark after the blanks belongs to the line, which would lose it if it started
// with it: a mark before the blanks starts the line instead.
TEST_F(AddressBookFile, KeptLinesThatStartBlankDoNotContinueTheLineASaveBringsBeforeThem) {
    const std::string kCard = "BEGIN:VCARD\nN:;Kept;;;\nEND:VCARD\n";
    const struct {
        const char *what;
        std::string file;
        bool removeFirst; // else a record is added
        std::string saved;
        std::vector<std::string> names;
    } cases[] = {
        {"a card without its end that starts blank, moved to the end by a removal",
         " BEGIN:VCARD\nBEGIN:VCARD\nN:;Gone;;;\nEND:VCARD\nstray\n" + kCard,
         true,
         "stray\n" + kCard + "BEGIN:VCARD\n",
         {"Kept"}},
        {"the same after text whose last line ends in a mark, without its end",
         " BEGIN:VCARD\nBEGIN:VCARD\nN:;Gone;;;\nEND:VCARD\nstray\xEF\xBB\xBF",
         true,
         "stray\xEF\xBB\xBF\nBEGIN:VCARD\n",
         {}},
        {"the same after a blank line and a card without its end",
         "BEGIN:VCARD\nN:;Cut;;;\n\n\t BEGIN:VCARD\nBEGIN:VCARD\nN:;Gone;;;\nEND:VCARD\nstray\n" +
             kCard,
         true,
         "\nstray\n" + kCard + "BEGIN:VCARD\nN:;Cut;;;\nBEGIN:VCARD\n",
         {"Kept"}},
        {"text that starts blank, a new card put before it",
         "\n stray\nBEGIN:VCARD\nN:;Cut;;;\n",
         false,
         "\nBEGIN:VCARD\nVERSION:3.0\nN:;New;;;\nFN:New\nX-TOV-RECORD-ID:1\nEND:VCARD\nstray\n"
         "BEGIN:VCARD\nN:;Cut;;;\n",
         {"New"}},
        {"text that starts blank and a mark before a card's first line, a new card put before it",
         "\n \xEF\xBB\xBF"
         "BEGIN:VCARD\nEND:VCARD\nBEGIN:VCARD\nN:;Cut;;;\n",
         false,
         "\nBEGIN:VCARD\nVERSION:3.0\nN:;New;;;\nFN:New\nX-TOV-RECORD-ID:1\nEND:VCARD\n"
         "\xEF\xBB\xBF \xEF\xBB\xBF"
         "BEGIN:VCARD\nEND:VCARD\nBEGIN:VCARD\nN:;Cut;;;\n",
         {"New"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write(c.file);
        testing::internal::CaptureStderr();
        auto book = open();
        // Nothing changed: every byte stays.
        ASSERT_TRUE(book->save());
        EXPECT_EQ(read(), c.file);
        if (c.removeFirst) {
            ASSERT_TRUE(book->remove(book->people().at(0)));
        } else {
            hc::Record record;
            *record.text(hc::Property::FirstName) = "New";
            ASSERT_GT(book->add(record), 0);
        }
        const std::vector<int32_t> people = book->people();
        ASSERT_TRUE(book->save());
        const std::string saved = read();
        EXPECT_EQ(saved, c.saved);
        auto again = open();
        EXPECT_EQ(again->people(), people);
        EXPECT_EQ(firstNames(*again), c.names);
        EXPECT_TRUE(again->save());
        EXPECT_EQ(read(), saved);
        testing::internal::GetCapturedStderr();
    }
}

TEST_F(AddressBookFile, AFileThatIsNoAddressBookIsNeitherUsedNorReplaced) {
    const std::string garbage("\x7F"
                              "ELF\x02\x01\x01\0\0\0binary",
                              16);
    write(garbage);
    testing::internal::CaptureStderr();
    auto book = open(false);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("holds no vCard"), std::string::npos);
    EXPECT_FALSE(book->isOpen());
    EXPECT_TRUE(book->people().empty());
    EXPECT_EQ(book->add(hc::Record{}), -1);
    EXPECT_FALSE(book->save());
    EXPECT_EQ(read(), garbage);

    // A directory where the file should be, and an empty file (an empty book).
    fs::remove(path_);
    fs::create_directory(path_);
    testing::internal::CaptureStderr();
    open(false);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be read"), std::string::npos);
    fs::remove(path_);
    write("");
    EXPECT_TRUE(open()->people().empty());
}

// The book's path comes from the environment (XDG_DATA_HOME): one that holds an escape sequence
// and a line feed neither colours the terminal nor splits a notice in two.
TEST_F(AddressBookFile, ANoticeIsOneLineWhateverThePathHolds) {
    const fs::path directory = root_ / "d\x1b[31m\nforged: line";
    const std::string said = "contacts: " + root_.string() + "/d\\x1b[31m\\nforged: line/";
    fs::create_directories(directory / "book.vcf");
    tovtest::writeText(directory / "contacts.vcf", "no card");
    const struct {
        const char *file;
        std::function<void(const std::string &path)> use;
        std::string line;
    } cases[] = {
        {"book.vcf", [](const std::string &path) { hc::newFileBook(path)->open(); },
         "book.vcf: cannot be read (not a file); the address book is not used\n"},
        {"contacts.vcf", [](const std::string &path) { hc::newFileBook(path)->open(); },
         "contacts.vcf: holds no vCard; the address book is not used and the file is left as "
         "it is\n"},
        {"missing/new.vcf",
         [](const std::string &path) {
             auto book = hc::newFileBook(path);
             ASSERT_TRUE(book->open());
             book->add(hc::Record{});
             EXPECT_FALSE(book->save());
         },
         "missing/new.vcf: cannot be written (No such file or directory); the change is not "
         "kept\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        testing::internal::CaptureStderr();
        c.use((directory / c.file).string());
        const std::string all = testing::internal::GetCapturedStderr();
        ASSERT_GE(all.size(), said.size() + c.line.size());
        EXPECT_EQ(all.substr(all.size() - said.size() - c.line.size()), said + c.line) << all;
        // Each line before it (a problem found in the file) names the path the same way.
        for (size_t at = 0; at < all.size(); at = all.find('\n', at) + 1)
            EXPECT_EQ(all.compare(at, said.size(), said), 0) << all.substr(at);
        EXPECT_EQ(all.find('\x1b'), std::string::npos);
    }
}

TEST_F(AddressBookFile, ValuesSurviveTheTripThroughTheFile) {
    auto book = open(); // no file yet: an empty book
    hc::Record record;
    *record.text(hc::Property::FirstName) = "Zo\xC3\xAB, \"the\"; \\first\\";
    *record.text(hc::Property::LastName) = "line\none\r\ntwo\rthree";
    std::string note(40, 'a');
    for (int i = 0; i < 30; ++i) // 3-byte characters across several folds
        note += "\xE2\x82\xAC";
    *record.text(hc::Property::Note) = note;
    *record.text(hc::Property::Organization) = "";
    *record.text(hc::Property::Department) = "Dept; of, things";
    record.birthday = hc::Date{4, 2, 29};
    record.phones = std::vector<hc::LabeledText>{
        {hc::kLabelHomeFax, "1"}, {"Gym \"^\" line\nbreak", "2"}, {"", "3"}, {hc::kLabelMain, ""}};
    record.urls = std::vector<hc::LabeledText>{{hc::kLabelHomePage, "http://x.org/a;b,c\\d"}};
    hc::LabeledDictionary address;
    address.label = "Summer house";
    for (const char *key :
         {hc::kKeyStreet, hc::kKeyCity, hc::kKeyState, hc::kKeyZip, hc::kKeyCountry})
        address.set(key, std::string(key) + ";,\\");
    record.addresses = std::vector<hc::LabeledDictionary>{address};
    hc::LabeledDictionary chat, bare;
    chat.label = hc::kLabelWork;
    chat.set(hc::kKeyService, "My Service:x");
    chat.set(hc::kKeyUsername, "a:b");
    record.instantMessages = std::vector<hc::LabeledDictionary>{chat, bare};
    const int32_t id = book->add(record);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(book->save());

    auto again = open();
    ASSERT_EQ(again->people(), std::vector<int32_t>{id});
    const hc::Record &read = *again->find(id);
    for (int32_t p = 0; p < hc::kTextPropertyCount; ++p) {
        auto property = static_cast<hc::Property>(p);
        std::string expected = record.text(property)->value_or("");
        if (property == hc::Property::LastName)
            expected = "line\none\ntwo\nthree"; // line ends become one kind
        EXPECT_EQ(read.text(property)->value_or(""), expected) << p;
    }
    EXPECT_EQ(read.birthday, record.birthday);
    ASSERT_TRUE(read.phones && read.phones->size() == 4);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*read.phones)[i].label, (*record.phones)[i].label) << i;
        EXPECT_EQ((*read.phones)[i].value, (*record.phones)[i].value) << i;
    }
    EXPECT_EQ((*read.urls)[0].label, hc::kLabelHomePage);
    EXPECT_EQ((*read.urls)[0].value, "http://x.org/a;b,c%5Cd"); // in its URI form
    EXPECT_EQ((*read.addresses)[0].label, "Summer house");
    EXPECT_EQ(*(*read.addresses)[0].find(hc::kKeyZip), "ZIP;,\\");
    const auto &ims = *read.instantMessages;
    ASSERT_EQ(ims.size(), 2u);
    EXPECT_EQ(ims[0].label, hc::kLabelWork);
    EXPECT_EQ(*ims[0].find(hc::kKeyService), "My Service:x");
    EXPECT_EQ(*ims[0].find(hc::kKeyUsername), "a:b");
    EXPECT_EQ(ims[1].find(hc::kKeyService), nullptr);
    EXPECT_EQ(ims[1].find(hc::kKeyUsername), nullptr);
    // Every physical line keeps within 75 bytes and never splits a character.
    std::istringstream lines(this->read());
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 76u) << line; // with its CR
        if (line.size() > 1 && line[0] == ' ') {
            EXPECT_NE(static_cast<unsigned char>(line[1]) & 0xC0, 0x80) << line;
        }
    }
}

TEST_F(AddressBookFile, IdsAreKeptAcrossRunsAndNeverShared) {
    write("BEGIN:VCARD\r\nVERSION:3.0\r\nN:;A;;;\r\nX-TOV-RECORD-ID:7\r\nEND:VCARD\r\n"
          "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;B;;;\r\nEND:VCARD\r\n"
          "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;C;;;\r\nX-TOV-RECORD-ID:7\r\nEND:VCARD\r\n"
          "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;D;;;\r\nX-TOV-RECORD-ID:99999999999\r\nEND:VCARD\r\n");
    auto book = open();
    const std::vector<int32_t> ids = book->people();
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], 7);
    EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()).size(), 4u);
    const int32_t created = book->add(hc::Record{});
    EXPECT_GT(created, 7);
    ASSERT_TRUE(book->save());
    auto again = open();
    std::vector<int32_t> expected = ids;
    expected.push_back(created);
    EXPECT_EQ(again->people(), expected);
    EXPECT_EQ(first(*again, ids[2]), "C");

    // Cards without an id line keep theirs when a card before them goes, twins too (the second
    // of two equal cards cannot have the id the first one's text gives).
    const std::string kTwin = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Twin;;;\r\nEND:VCARD\r\n";
    const std::string kOther =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Other;;;\r\nUID:a1\r\nEND:VCARD\r\n";
    write(kTwin + kTwin + kOther);
    book = open();
    const std::vector<int32_t> before = book->people();
    ASSERT_EQ(before.size(), 3u);
    ASSERT_TRUE(book->remove(before[0]));
    ASSERT_TRUE(book->save());
    EXPECT_EQ(open()->people(), std::vector<int32_t>(before.begin() + 1, before.end()));
    EXPECT_EQ(read().substr(read().size() - kOther.size()), kOther);

    // Once the largest id given in sequence is taken, new records get the smallest free one.
    write("BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Z;;;\r\nX-TOV-RECORD-ID:1073741823\r\nEND:VCARD\r\n"
          "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;One;;;\r\nX-TOV-RECORD-ID:1\r\nEND:VCARD\r\n");
    book = open();
    EXPECT_EQ(book->add(hc::Record{}), 2);
}

// A save replaces the file whole; the new file keeps the player's mode, and one made where no
// book was is the player's alone.
TEST_F(AddressBookFile, ASaveReplacesTheFileWhole) {
    write("BEGIN:VCARD\r\nVERSION:3.0\r\nN:;A;;;\r\nEND:VCARD\r\n");
    ASSERT_EQ(chmod(path_.c_str(), 0664), 0);
    auto book = open();
    struct stat before, after;
    ASSERT_EQ(stat(path_.c_str(), &before), 0);
    book->add(hc::Record{});
    ASSERT_TRUE(book->save());
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino); // a new file took the old one's place
    EXPECT_EQ(after.st_mode & 07777, 0664u);
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
    EXPECT_EQ(open()->people().size(), 2u);

    path_ = (root_ / "new.vcf").string();
    auto made = open();
    made->add(hc::Record{});
    ASSERT_TRUE(made->save());
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    fs::remove(path_);

    // A file that cannot be written leaves nothing behind.
    path_ = (root_ / "missing" / "contacts.vcf").string();
    auto elsewhere = open();
    elsewhere->add(hc::Record{});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(elsewhere->save());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be written"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

// A link in the file's place stays a link: a save replaces the file it leads to, in that file's
// directory.
TEST_F(AddressBookFile, ASaveGoesThroughSymbolicLinks) {
    const std::string kCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Old;;;\r\nEND:VCARD\r\n";
    const struct {
        const char *what;
        std::vector<std::pair<std::string, std::string>> links; // name, target
        const char *file; // where the book is kept (made when the case has a card)
        bool hasCard;     // the file is there with kCard
        bool saves;       // false: the save fails, and nothing changes
    } cases[] = {
        {"a link", {{"contacts.vcf", "@/data/book.vcf"}}, "data/book.vcf", true, true},
        {"a chain of relative links",
         {{"contacts.vcf", "chain.vcf"}, {"chain.vcf", "data/../data/book.vcf"}},
         "data/book.vcf",
         true,
         true},
        {"a link to no file yet", {{"contacts.vcf", "data/new.vcf"}}, "data/new.vcf", false, true},
        {"a link into no directory",
         {{"contacts.vcf", "gone/new.vcf"}},
         "gone/new.vcf",
         false,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = root_ / c.what;
        fs::create_directories(dir / "data");
        if (c.hasCard)
            tovtest::writeText(dir / c.file, kCard);
        for (const auto &[name, target] : c.links)
            fs::create_symlink(target[0] == '@' ? (dir.string() + target.substr(1)) : target,
                               dir / name);
        path_ = (dir / "contacts.vcf").string();
        auto book = open();
        EXPECT_EQ(firstNames(*book),
                  c.hasCard ? std::vector<std::string>{"Old"} : std::vector<std::string>{});
        hc::Record record;
        *record.text(hc::Property::FirstName) = "New";
        ASSERT_GT(book->add(record), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(book->save(), c.saves);
        testing::internal::GetCapturedStderr();
        for (const auto &[name, target] : c.links)
            EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
        EXPECT_EQ(fs::exists(dir / c.file), c.saves);
        // Nothing else beside the links and the file.
        std::set<std::string> entries;
        for (const fs::path &in : {dir, dir / "data"})
            for (const auto &entry : fs::directory_iterator(in))
                entries.insert(entry.path().lexically_relative(dir).string());
        std::set<std::string> expected = {"data"};
        for (const auto &[name, target] : c.links)
            expected.insert(name);
        if (c.saves || c.hasCard)
            expected.insert(c.file);
        EXPECT_EQ(entries, expected);
        if (c.saves) {
            std::vector<std::string> names = firstNames(*open());
            EXPECT_EQ(names.back(), "New");
            EXPECT_EQ(names.size(), c.hasCard ? 2u : 1u);
        }
    }

    // A loop of links is no file to read, and nothing is written.
    fs::create_directories(root_ / "loop");
    fs::create_symlink("other.vcf", root_ / "loop" / "contacts.vcf");
    fs::create_symlink("contacts.vcf", root_ / "loop" / "other.vcf");
    path_ = (root_ / "loop" / "contacts.vcf").string();
    testing::internal::CaptureStderr();
    auto book = open(false);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be read"), std::string::npos);
    EXPECT_FALSE(book->save());
    EXPECT_TRUE(fs::is_symlink(path_));
}

// A save cut short by a crash leaves its temporary file beside the file the book is kept in
// (where a link leads); the next start removes it, and no other program's file.
TEST_F(AddressBookFile, WhatACrashedSaveLeftGoesAtTheNextStart) {
    fs::create_directories(root_ / "data");
    const std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Kept;;;\r\nEND:VCARD\r\n";
    tovtest::writeText(root_ / "data" / "book.vcf", card);
    fs::create_symlink("data/book.vcf", path_);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) { // a save killed by the file size limit in the middle of its write
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_DFL);
        auto book = hc::newFileBook(path_);
        book->open();
        *book->find(book->people()[0])->text(hc::Property::Note) = std::string(1 << 20, 'x');
        book->save();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    std::vector<fs::path> left;
    for (const auto &entry : fs::directory_iterator(root_ / "data"))
        if (entry.path().filename() != "book.vcf")
            left.push_back(entry.path());
    ASSERT_EQ(left.size(), 1u);
    tovtest::makeOlder(left[0], 60);                            // it was an earlier run's
    const fs::path other = root_ / "data" / ".book.vcf.Ab12Cd"; // another program's
    tovtest::writeText(other, "a copy going on");
    tovtest::makeOlder(other, 60);

    auto book = open();
    EXPECT_EQ(firstNames(*book), std::vector<std::string>{"Kept"});
    EXPECT_FALSE(fs::exists(left[0]));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(tovtest::readText(root_ / "data" / "book.vcf"), card);
}

} // namespace
