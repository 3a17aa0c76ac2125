// The address-book file at two sizes ten times apart, so that a cost that grows faster than the
// file shows: saves after a change to one phone of a card of 4,000 or 40,000 phone lines, after
// a change to another card only, and of 4,000 or 40,000 small cards with one or every card
// changed; reading the file; and a durable write of the same bytes alone, what every save
// costs at least.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host/contacts/contacts.h"
#include "host/durable/durable_file.h"

namespace {

namespace hc = tov::host::contacts;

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

// A directory of its own holding the book's file, removed afterwards.
class BookFile {
  public:
    explicit BookFile(std::string text) : text_(std::move(text)) {
        char pattern[] = "/tmp/tov-contacts-bench-XXXXXX";
        directory_ = mkdtemp(pattern);
        path_ = directory_ + "/contacts.vcf";
        std::ofstream(path_, std::ios::binary) << text_;
    }
    ~BookFile() { std::filesystem::remove_all(directory_); }
    const std::string &path() const { return path_; }
    const std::string &text() const { return text_; }

  private:
    std::string directory_, path_, text_;
};

// Saves of the book in text, each after change(book, round).
template <typename Change> void save(benchmark::State &state, std::string text, Change change) {
    BookFile file(std::move(text));
    std::unique_ptr<hc::AddressBook> book = hc::newFileBook(file.path());
    if (!book->open()) {
        state.SkipWithError("open failed");
        return;
    }
    int64_t round = 0;
    for (auto _ : state) {
        change(*book, round++);
        if (!book->save()) {
            state.SkipWithError("save failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.text().size()));
}

void setNote(hc::AddressBook &book, int32_t id, int64_t round) {
    *book.find(id)->text(hc::Property::Note) = std::to_string(round);
}

void BM_SaveChangedBigCard(benchmark::State &state) {
    save(state, bigCard(state.range(0)), [](hc::AddressBook &book, int64_t round) {
        (*book.find(book.people()[0])->phones)[0].value = std::to_string(round);
    });
}

void BM_SaveBigCardLeftAsItIs(benchmark::State &state) {
    save(state, bigCard(state.range(0)),
         [](hc::AddressBook &book, int64_t round) { setNote(book, book.people()[1], round); });
}

void BM_SaveOneOfManyCardsChanged(benchmark::State &state) {
    save(state, smallCards(state.range(0)),
         [](hc::AddressBook &book, int64_t round) { setNote(book, book.people()[0], round); });
}

void BM_SaveEveryOneOfManyCardsChanged(benchmark::State &state) {
    save(state, smallCards(state.range(0)), [](hc::AddressBook &book, int64_t round) {
        for (int32_t id : book.people())
            setNote(book, id, round);
    });
}

// Reads the text as a book, as a start does.
void open(benchmark::State &state, std::string text) {
    BookFile file(std::move(text));
    std::unique_ptr<hc::AddressBook> book = hc::newFileBook(file.path());
    for (auto _ : state)
        if (!book->open()) {
            state.SkipWithError("open failed");
            return;
        }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.text().size()));
}

void BM_OpenBigCard(benchmark::State &state) {
    open(state, bigCard(state.range(0)));
}

void BM_OpenManyCards(benchmark::State &state) {
    open(state, smallCards(state.range(0)));
}

void BM_DurableWriteAlone(benchmark::State &state) {
    BookFile file(bigCard(state.range(0)));
    for (auto _ : state)
        if (!tov::host::durable::writeFile(file.path().c_str(), file.text().data(),
                                           file.text().size(),
                                           tov::host::durable::Placement::Replace)) {
            state.SkipWithError("write failed");
            return;
        }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.text().size()));
}

void sizes(benchmark::internal::Benchmark *b) {
    b->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_SaveChangedBigCard)->Apply(sizes);
BENCHMARK(BM_SaveBigCardLeftAsItIs)->Apply(sizes);
BENCHMARK(BM_SaveOneOfManyCardsChanged)->Apply(sizes);
BENCHMARK(BM_SaveEveryOneOfManyCardsChanged)->Apply(sizes);
BENCHMARK(BM_OpenBigCard)->Apply(sizes);
BENCHMARK(BM_OpenManyCards)->Apply(sizes);
BENCHMARK(BM_DurableWriteAlone)->Apply(sizes);
