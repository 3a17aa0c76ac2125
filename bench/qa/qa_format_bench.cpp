// The loader's bounded formatter against the C library's snprintf, the two run in turn, on the
// formats loader code uses: setting names, paths, trace lines, padded and hexadecimal numbers.
// A text cut to a small buffer has no row: the loader's formatter counts only what fits, while
// snprintf formats the whole text to count it, so the two would not do the same work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>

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

// One round of the mixed set.
template <Formatter F> int mixed(char *buffer, size_t size, int i) {
    int total = 0;
    total += F(buffer, size, "%d", i * 7919 - 500000);
    total += F(buffer, size, "FileExtraDrive%dID", i & 7);
    total += F(buffer, size, "ram://%s", "saves/profile.dat");
    total += F(buffer, size, "%08x", unsigned(i) * 2654435761u);
    total += F(buffer, size, "%#X|%u", unsigned(i) << 4, unsigned(i) * 31u);
    total += F(buffer, size, "%-12s|%5d|%s", "MemSize", i, "bytes");
    total += F(buffer, size, "heap%d: %lld of %lld used", i & 3, 123456789LL * i, 987654321LL);
    total += F(buffer, size, "TOV_API: [%p] %s (%s) lock=%d",
               reinterpret_cast<void *>(uintptr_t(i) * 4096), "tovFileOpen", "rb", i & 1);
    return total;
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

// A turn of one side: sets rounds of the set, the round number going on from turn to turn
// (from 1 to 100,000, so that no product overflows).
std::function<void()> rounds(Set set, int sets) {
    return [set, sets, i = 0]() mutable {
        char buffer[128];
        for (int k = 0; k < sets; ++k) {
            i = i % 100000 + 1;
            benchmark::DoNotOptimize(set(buffer, sizeof buffer, i));
            benchmark::ClobberMemory();
        }
    };
}

// The loader's formatter and the C library's in turn (bench/paired), about a thousand texts a
// turn each. Reported: nanoseconds per text (qa_ns, libc_ns) and the loader's time over the C
// library's (qa_over_libc; below 1 the loader's is faster).
void compareSets(benchmark::State &state, Set qa, Set libc, int textsPerSet) {
    const int sets = 1000 / textsPerSet;
    tov::bench::compareInTurn(state, sets * textsPerSet,
                              {{"qa", rounds(qa, sets)}, {"libc", rounds(libc, sets)}});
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
