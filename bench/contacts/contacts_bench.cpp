// The address-book file at two sizes ten times apart, so that a cost that grows faster than the
// file shows. The books: one card of 4,000 or 40,000 phone lines with a small card after it, and
// 4,000 or 40,000 small cards of a name and a phone each.
//
// Every row runs its sides in turn within each iteration (both sizes; for a save, beside each
// size the floor: a durable write alone of the very bytes that save wrote, what every save costs
// at least) and reports medians over the iterations, in milliseconds: ms_4000 and ms_40000,
// floor_ms_4000 and floor_ms_40000, growth (the larger book's time over the smaller's, taken
// within each iteration) and, for saves, over_floor_40000.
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
// 2k and 2k + 1 are the save at size k and its floor.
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
        bool ok = true;
        if (side % 2 == 0) {
            change(*size.book, size.round++);
            times[side / 2].push_back(ms(tov::bench::seconds([&] { ok = size.book->save(); })));
            size.saved = readAll(size.file->path());
        } else {
            const std::string floor = size.file->beside();
            floors[side / 2].push_back(ms(tov::bench::seconds([&] {
                ok = tov::host::durable::writeFile(floor.c_str(), size.saved.data(),
                                                   size.saved.size(),
                                                   tov::host::durable::Placement::Replace);
            })));
        }
        if (!ok)
            state.SkipWithError(side % 2 == 0 ? "save failed" : "write failed");
        return ok;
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

// Work on a book of each size, opened anew for each side, and timed by work itself.
template <typename Work>
void bookWork(benchmark::State &state, std::string (*makeBook)(int64_t), Work work) {
    std::unique_ptr<BookFile> files[2];
    for (size_t k = 0; k < 2; ++k)
        files[k] = std::make_unique<BookFile>(makeBook(kSizes[k]));
    std::vector<double> times[2];
    tov::bench::inTurn(state, 2, [&](size_t side) {
        std::unique_ptr<hc::AddressBook> book = hc::newFileBook(files[side]->path());
        const double seconds = work(*book);
        if (seconds < 0) {
            state.SkipWithError("the book cannot be opened");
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
    bookWork(state, bigCard, openBook);
}

void BM_OpenManyCards(benchmark::State &state) {
    bookWork(state, smallCards, openBook);
}

// Every other card removed, one at a time: half the book.
void BM_RemoveHalfOfManyCards(benchmark::State &state) {
    bookWork(state, smallCards, [](hc::AddressBook &book) {
        if (!book.open())
            return -1.0;
        const std::vector<int32_t> people = book.people();
        return tov::bench::seconds([&] {
            for (size_t i = 0; i < people.size(); i += 2)
                book.remove(people[i]);
        });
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
