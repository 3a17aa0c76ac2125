// The address-book file at two sizes ten times apart, so that a cost that grows faster than the
// file shows. The books: one card of 4,000 or 40,000 phone lines with a small card after it, and
// 4,000 or 40,000 small cards of a name and a phone each.
//
// Every row runs its sides in turn within each iteration (both sizes; for a save, beside each
// size the floor: a durable write alone of the very bytes that save wrote, what every save costs
// at least) and reports medians over the iterations, in milliseconds: ms_4000 and ms_40000,
// floor_ms_4000 and floor_ms_40000, growth (the larger book's time over the smaller's, taken
// within each iteration) and, for saves, over_floor_40000. Each side's first turn is checked,
// not timed, and a wrong one fails its row naming the side.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/contacts/contacts.h"
#include "host/durable/durable_file.h"
#include "paired.h"

namespace {

namespace hc = tov::host::contacts;

constexpr int64_t kSizes[] = {4000, 40000};

// One card with lines phone numbers, and a small card after it.
std::string bigCard(int64_t lines) {
    std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Big;Card;;;\r\nFN:Card Big\r\n";
    for (int64_t i = 0; i < lines; ++i)
        text += "TEL;TYPE=CELL:+1 555 " + std::to_string(1000000 + i) + "\r\n";
    text += "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nN:Small;Card;;;\r\nFN:Card Small\r\n"
            "NOTE:first\r\nEND:VCARD\r\n";
    return text;
}

// Cards of a name and a phone each.
std::string smallCards(int64_t cards) {
    std::string text;
    for (int64_t i = 0; i < cards; ++i)
        text += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Card;" + std::to_string(i) +
                ";;;\r\nTEL;TYPE=CELL:+1 555 " + std::to_string(1000000 + i) + "\r\nEND:VCARD\r\n";
    return text;
}

std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A directory of its own holding the book's file, removed afterwards.
class BookFile {
  public:
    explicit BookFile(const std::string &text) {
        char pattern[] = "/tmp/tov-contacts-bench-XXXXXX";
        directory_ = mkdtemp(pattern);
        path_ = directory_ + "/contacts.vcf";
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~BookFile() { std::filesystem::remove_all(directory_); }
    const std::string &path() const { return path_; }
    // Another file beside the book's, for the floor.
    std::string beside() const { return directory_ + "/floor.vcf"; }

  private:
    std::string directory_, path_;
};

// What the book holds that the rows change or count: each person's note and phones, in order.
std::string contents(hc::AddressBook &book) {
    std::string out;
    for (int32_t id : book.people()) {
        const hc::Record *record = book.find(id);
        if (!record)
            return "a person without a record";
        const std::optional<std::string> *note = record->text(hc::Property::Note);
        out += (*note ? **note : std::string("-")) + ":";
        if (record->phones)
            for (const hc::LabeledText &phone : *record->phones)
                out += phone.value + ",";
        out += "\n";
    }
    return out;
}

// What is wrong with the file at path after book was saved there (empty when nothing): read
// anew, it must hold what the book holds.
std::string wrongSave(hc::AddressBook &book, const std::string &path) {
    std::unique_ptr<hc::AddressBook> read = hc::newFileBook(path);
    if (!read->open())
        return "the saved book cannot be opened";
    return contents(*read) == contents(book) ? std::string()
                                             : std::string("the saved book holds another book");
}

// How often text holds part.
size_t occurrences(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// What is wrong with a book opened from text (empty when nothing): it must hold every card and
// every phone line of it.
std::string wrongOpen(hc::AddressBook &book, const std::string &text) {
    const size_t cards = occurrences(text, "BEGIN:VCARD"), phones = occurrences(text, "\nTEL");
    const std::vector<int32_t> people = book.people();
    size_t read = 0;
    for (int32_t id : people)
        if (const hc::Record *record = book.find(id); record && record->phones)
            read += record->phones->size();
    if (people.size() != cards || read != phones)
        return std::to_string(people.size()) + " people and " + std::to_string(read) +
               " phones read, not " + std::to_string(cards) + " and " + std::to_string(phones);
    return {};
}

void fail(benchmark::State &state, const std::string &side, const std::string &wrong) {
    state.SkipWithError((side + ": " + wrong).c_str());
}

double ms(double seconds) {
    return seconds * 1e3;
}

// The medians of the sides' times, one list a side, and of the growth from the first size to
// the second (lists 0 and 1 of times).
void report(benchmark::State &state, const std::vector<double> (&times)[2],
            const std::vector<double> *floors = nullptr) {
    std::vector<double> growth;
    for (size_t i = 0; i < times[0].size() && i < times[1].size(); ++i)
        growth.push_back(times[1][i] / times[0][i]);
    for (size_t k = 0; k < 2; ++k) {
        const std::string size = std::to_string(kSizes[k]);
        state.counters["ms_" + size] = tov::bench::median(times[k]);
        if (floors)
            state.counters["floor_ms_" + size] = tov::bench::median(floors[k]);
    }
    state.counters["growth"] = tov::bench::median(growth);
    if (floors) {
        std::vector<double> over;
        for (size_t i = 0; i < times[1].size() && i < floors[1].size(); ++i)
            over.push_back(times[1][i] / floors[1][i]);
        state.counters["over_floor_40000"] = tov::bench::median(over);
    }
}

// Saves of the book that makeBook gives at each size, each after change(book, round); sides
// 2k and 2k + 1 are the save at size k and its floor. Each side's first turn is checked, not
// timed: the saved file read anew holds the book, and the floor's file holds the save's bytes.
template <typename Change>
void saves(benchmark::State &state, std::string (*makeBook)(int64_t), Change change) {
    struct Size {
        std::unique_ptr<BookFile> file;
        std::unique_ptr<hc::AddressBook> book;
        std::string saved; // what the last save wrote
        int64_t round = 0;
    } sizes[2];
    for (size_t k = 0; k < 2; ++k) {
        Size &size = sizes[k];
        size.file = std::make_unique<BookFile>(makeBook(kSizes[k]));
        size.book = hc::newFileBook(size.file->path());
        if (!size.book->open()) {
            state.SkipWithError("the book cannot be opened");
            return;
        }
        change(*size.book, size.round++);
        if (!size.book->save()) {
            state.SkipWithError("save failed");
            return;
        }
        size.saved = readAll(size.file->path());
    }
    std::vector<double> times[2], floors[2];
    tov::bench::inTurn(state, 4, [&](size_t side) {
        Size &size = sizes[side / 2];
        const std::string name =
            (side % 2 == 0 ? "save_" : "floor_") + std::to_string(kSizes[side / 2]);
        bool ok = true;
        std::string wrong;
        if (side % 2 == 0) {
            change(*size.book, size.round++);
            times[side / 2].push_back(ms(tov::bench::seconds([&] { ok = size.book->save(); })));
            size.saved = readAll(size.file->path());
            if (ok && times[side / 2].size() == 1)
                wrong = wrongSave(*size.book, size.file->path());
        } else {
            const std::string floor = size.file->beside();
            floors[side / 2].push_back(ms(tov::bench::seconds([&] {
                ok = tov::host::durable::writeFile(floor.c_str(), size.saved.data(),
                                                   size.saved.size(),
                                                   tov::host::durable::Placement::Replace);
            })));
            if (ok && floors[side / 2].size() == 1 && readAll(floor) != size.saved)
                wrong = "the file holds other bytes than the save's";
        }
        if (!ok)
            wrong = side % 2 == 0 ? "save failed" : "write failed";
        if (!wrong.empty())
            fail(state, name, wrong);
        return wrong.empty();
    });
    report(state, times, floors);
}

void setNote(hc::AddressBook &book, int32_t id, int64_t round) {
    *book.find(id)->text(hc::Property::Note) = std::to_string(round);
}

// After a change to one phone of the big card.
void BM_SaveChangedBigCard(benchmark::State &state) {
    saves(state, bigCard, [](hc::AddressBook &book, int64_t round) {
        (*book.find(book.people()[0])->phones)[0].value = std::to_string(round);
    });
}

// After a change to the small card only.
void BM_SaveBigCardLeftAsItIs(benchmark::State &state) {
    saves(state, bigCard,
          [](hc::AddressBook &book, int64_t round) { setNote(book, book.people()[1], round); });
}

void BM_SaveOneOfManyCardsChanged(benchmark::State &state) {
    saves(state, smallCards,
          [](hc::AddressBook &book, int64_t round) { setNote(book, book.people()[0], round); });
}

void BM_SaveEveryOneOfManyCardsChanged(benchmark::State &state) {
    saves(state, smallCards, [](hc::AddressBook &book, int64_t round) {
        for (int32_t id : book.people())
            setNote(book, id, round);
    });
}

// Work on a book of each size, opened anew for each side, and timed by work itself. Each side's
// first turn is checked, not timed: check(book, text) tells what is wrong with the book that
// work left (empty when nothing), text being the book's file.
template <typename Work, typename Check>
void bookWork(benchmark::State &state, std::string (*makeBook)(int64_t), Work work, Check check) {
    std::unique_ptr<BookFile> files[2];
    std::string texts[2];
    for (size_t k = 0; k < 2; ++k) {
        texts[k] = makeBook(kSizes[k]);
        files[k] = std::make_unique<BookFile>(texts[k]);
    }
    std::vector<double> times[2];
    tov::bench::inTurn(state, 2, [&](size_t side) {
        std::unique_ptr<hc::AddressBook> book = hc::newFileBook(files[side]->path());
        const double seconds = work(*book);
        const std::string wrong = seconds < 0           ? "the book cannot be opened"
                                  : times[side].empty() ? check(*book, texts[side])
                                                        : std::string();
        if (!wrong.empty()) {
            fail(state, "book_" + std::to_string(kSizes[side]), wrong);
            return false;
        }
        times[side].push_back(ms(seconds));
        return true;
    });
    report(state, times);
}

// Reading the file as a book, as a start does.
double openBook(hc::AddressBook &book) {
    bool ok = false;
    const double seconds = tov::bench::seconds([&] { ok = book.open(); });
    return ok ? seconds : -1;
}

void BM_OpenBigCard(benchmark::State &state) {
    bookWork(state, bigCard, openBook, wrongOpen);
}

void BM_OpenManyCards(benchmark::State &state) {
    bookWork(state, smallCards, openBook, wrongOpen);
}

// Every other card removed, one at a time: half the book. Checked: the other half is left.
void BM_RemoveHalfOfManyCards(benchmark::State &state) {
    std::vector<int32_t> left;
    bookWork(
        state, smallCards,
        [&](hc::AddressBook &book) {
            if (!book.open())
                return -1.0;
            const std::vector<int32_t> people = book.people();
            left.clear();
            for (size_t i = 1; i < people.size(); i += 2)
                left.push_back(people[i]);
            return tov::bench::seconds([&] {
                for (size_t i = 0; i < people.size(); i += 2)
                    book.remove(people[i]);
            });
        },
        [&](hc::AddressBook &book, const std::string &) {
            return book.people() == left
                       ? std::string()
                       : std::to_string(book.people().size()) + " people left, not the " +
                             std::to_string(left.size()) + " not removed";
        });
}

} // namespace

BENCHMARK(BM_SaveChangedBigCard)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBigCardLeftAsItIs)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOneOfManyCardsChanged)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveEveryOneOfManyCardsChanged)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenBigCard)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenManyCards)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveHalfOfManyCards)->Iterations(15)->Unit(benchmark::kMillisecond);
