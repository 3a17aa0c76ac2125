// The address-book file: a save after one phone of a card of 4,000 or 40,000 phone lines changed,
// a save that leaves that card as it is (another card changed), and reading the file, against a
// durable write of the same bytes alone. Each at two sizes ten times apart, so that a cost that
// grows faster than the file shows.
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

// A file of one card with lines phone numbers, and a small card after it.
std::string makeBook(int64_t lines) {
    std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Big;Card;;;\r\nFN:Card Big\r\n";
    for (int64_t i = 0; i < lines; ++i)
        text += "TEL;TYPE=CELL:+1 555 " + std::to_string(1000000 + i) + "\r\n";
    text += "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nN:Small;Card;;;\r\nFN:Card Small\r\n"
            "NOTE:first\r\nEND:VCARD\r\n";
    return text;
}

// A directory of its own holding the book's file, removed afterwards.
class BookFile {
  public:
    explicit BookFile(int64_t lines) {
        char pattern[] = "/tmp/tov-contacts-bench-XXXXXX";
        directory_ = mkdtemp(pattern);
        path_ = directory_ + "/contacts.vcf";
        text_ = makeBook(lines);
        std::ofstream(path_, std::ios::binary) << text_;
    }
    ~BookFile() { std::filesystem::remove_all(directory_); }
    const std::string &directory() const { return directory_; }
    const std::string &path() const { return path_; }
    const std::string &text() const { return text_; }

  private:
    std::string directory_, path_, text_;
};

// Saves of the book after a change made by change(book, round) before each.
template <typename Change> void save(benchmark::State &state, Change change) {
    BookFile file(state.range(0));
    std::unique_ptr<hc::AddressBook> book = hc::newFileBook(file.path());
    if (!book->open() || book->people().size() != 2) {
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

void BM_SaveChangedBigCard(benchmark::State &state) {
    save(state, [](hc::AddressBook &book, int64_t round) {
        (*book.find(book.people()[0])->phones)[0].value = std::to_string(round);
    });
}

void BM_SaveBigCardLeftAsItIs(benchmark::State &state) {
    save(state, [](hc::AddressBook &book, int64_t round) {
        *book.find(book.people()[1])->text(hc::Property::Note) = std::to_string(round);
    });
}

void BM_OpenBook(benchmark::State &state) {
    BookFile file(state.range(0));
    std::unique_ptr<hc::AddressBook> book = hc::newFileBook(file.path());
    for (auto _ : state)
        if (!book->open()) {
            state.SkipWithError("open failed");
            return;
        }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.text().size()));
}

// The same bytes written durably, what every save costs at least.
void BM_DurableWriteAlone(benchmark::State &state) {
    BookFile file(state.range(0));
    for (auto _ : state)
        if (!tov::host::durable::writeFile(file.directory().c_str(), file.path().c_str(),
                                           file.text().data(), file.text().size(),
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
BENCHMARK(BM_OpenBook)->Apply(sizes);
BENCHMARK(BM_DurableWriteAlone)->Apply(sizes);
