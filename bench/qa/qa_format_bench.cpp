// The loader's bounded formatter against the C library's snprintf, the two run in turn, on the
// formats loader code uses: setting names, paths, trace lines, padded and hexadecimal numbers.
// A text cut to a small buffer has no row: the loader's formatter counts only what fits, while
// snprintf formats the whole text to count it, so the two would not do the same work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "paired.h"
#include "qa/qa.h"

namespace {

using Formatter = int (*)(char *, size_t, const char *, ...);

int libcSnprintf(char *buffer, size_t size, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = std::vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}

int qaSnprintf(char *buffer, size_t size, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = QaVsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}

// The texts of a set, one after another in a buffer, each after the last one's terminator, so
// that a round leaves all of them to compare.
template <Formatter F> class Texts {
  public:
    Texts(char *buffer, size_t size) : at_(buffer), end_(buffer + size) {}
    template <typename... Arguments> void add(const char *format, Arguments... arguments) {
        const int n = F(at_, static_cast<size_t>(end_ - at_), format, arguments...);
        total_ += n;
        at_ += std::min(static_cast<ptrdiff_t>(n) + 1, end_ - at_);
    }
    int total() const { return total_; }

  private:
    char *at_;
    char *end_;
    int total_ = 0;
};

// One round of the mixed set. The loader's "%p" writes at least eight digits, zero-padded; the C
// library's pads nothing, so its side writes the same text through "0x%08lx".
template <Formatter F> int mixed(char *buffer, size_t size, int i) {
    Texts<F> texts(buffer, size);
    texts.add("%d", i * 7919 - 500000);
    texts.add("FileExtraDrive%dID", i & 7);
    texts.add("ram://%s", "saves/profile.dat");
    texts.add("%08x", unsigned(i) * 2654435761u);
    texts.add("%#X|%u", unsigned(i) << 4, unsigned(i) * 31u);
    texts.add("%-12s|%5d|%s", "MemSize", i, "bytes");
    texts.add("heap%d: %lld of %lld used", i & 3, 123456789LL * i, 987654321LL);
    const uintptr_t pointer = uintptr_t(i) * 4096;
    if constexpr (F == libcSnprintf)
        texts.add("TOV_API: [0x%08lx] %s (%s) lock=%d", static_cast<unsigned long>(pointer),
                  "tovFileOpen", "rb", i & 1);
    else
        texts.add("TOV_API: [%p] %s (%s) lock=%d", reinterpret_cast<void *>(pointer), "tovFileOpen",
                  "rb", i & 1);
    return texts.total();
}

template <Formatter F> int integers(char *buffer, size_t size, int i) {
    return F(buffer, size, "%d %u %5d", i * 7919, i, -i);
}

template <Formatter F> int hexPadded(char *buffer, size_t size, int i) {
    const unsigned u = static_cast<unsigned>(i);
    return F(buffer, size, "%08x %#x %-6X|", u * 2654435761u, u, u);
}

template <Formatter F> int strings(char *buffer, size_t size, int) {
    return F(buffer, size, "%s/%s: %-10s|%.3s", "rom://data", "level1.bin", "ok", "abcdef");
}

using Set = int (*)(char *, size_t, int);

constexpr size_t kBufferSize = 256;

// A turn of one side: sets rounds of the set, the round number going on from turn to turn
// (from 1 to 100,000, so that no product overflows).
std::function<void()> rounds(Set set, int sets) {
    return [set, sets, i = 0]() mutable {
        char buffer[kBufferSize];
        for (int k = 0; k < sets; ++k) {
            i = i % 100000 + 1;
            benchmark::DoNotOptimize(set(buffer, sizeof buffer, i));
            benchmark::ClobberMemory();
        }
    };
}

// Where the loader's texts differ from the C library's over the rounds of a turn, empty when
// they are the same.
std::string sameTexts(Set qa, Set libc, int sets) {
    for (int i = 1; i <= sets; ++i) {
        char ours[kBufferSize] = {}, theirs[kBufferSize] = {};
        const int length = qa(ours, sizeof ours, i);
        const int theirLength = libc(theirs, sizeof theirs, i);
        size_t at = 0;
        while (at < sizeof ours && std::strcmp(ours + at, theirs + at) == 0)
            at += std::strlen(ours + at) + 1;
        if (at < sizeof ours)
            return "round " + std::to_string(i) + " gives \"" + std::string(ours + at) +
                   "\", the C library \"" + std::string(theirs + at) + "\"";
        if (length != theirLength)
            return "round " + std::to_string(i) + " counts " + std::to_string(length) +
                   " characters, the C library " + std::to_string(theirLength);
    }
    return {};
}

// The loader's formatter and the C library's in turn (bench/paired), about a thousand texts a
// turn each; the texts are checked to be the same. Reported: nanoseconds per text (qa_ns,
// libc_ns) and the loader's time over the C library's (qa_over_libc; below 1 the loader's is
// faster).
void compareSets(benchmark::State &state, Set qa, Set libc, int textsPerSet) {
    const int sets = 1000 / textsPerSet;
    tov::bench::compareInTurn(state, sets * textsPerSet,
                              {{.name = "qa",
                                .work = rounds(qa, sets),
                                .check = [=] { return sameTexts(qa, libc, sets); }},
                               {.name = "libc", .work = rounds(libc, sets)}});
}

void BM_MixedPairedQaSnprintfVsSnprintf(benchmark::State &state) {
    compareSets(state, mixed<qaSnprintf>, mixed<libcSnprintf>, 8);
}
void BM_IntegersPairedQaSnprintfVsSnprintf(benchmark::State &state) {
    compareSets(state, integers<qaSnprintf>, integers<libcSnprintf>, 1);
}
void BM_HexPaddedPairedQaSnprintfVsSnprintf(benchmark::State &state) {
    compareSets(state, hexPadded<qaSnprintf>, hexPadded<libcSnprintf>, 1);
}
void BM_StringsPairedQaSnprintfVsSnprintf(benchmark::State &state) {
    compareSets(state, strings<qaSnprintf>, strings<libcSnprintf>, 1);
}
BENCHMARK(BM_MixedPairedQaSnprintfVsSnprintf);
BENCHMARK(BM_IntegersPairedQaSnprintfVsSnprintf);
BENCHMARK(BM_HexPaddedPairedQaSnprintfVsSnprintf);
BENCHMARK(BM_StringsPairedQaSnprintfVsSnprintf);

} // namespace
