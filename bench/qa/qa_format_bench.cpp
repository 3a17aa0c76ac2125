// The loader's bounded formatter against the C library's snprintf on the formats loader code
// uses: setting names, paths, trace lines, padded and hexadecimal numbers. A text cut to a small
// buffer has no row: the loader's formatter counts only what fits, while snprintf formats the
// whole text to count it, so the two would not do the same work.
#include <benchmark/benchmark.h>

#include <cstdio>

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

template <Formatter F> void mixedSet(benchmark::State &state) {
    char buffer[128];
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mixed<F>(buffer, sizeof buffer, ++i));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 8);
}

template <Formatter F> void integers(benchmark::State &state) {
    char buffer[64];
    int i = 0;
    for (auto _ : state) {
        ++i;
        benchmark::DoNotOptimize(F(buffer, sizeof buffer, "%d %u %5d", i * 7919, i, -i));
        benchmark::ClobberMemory();
    }
}

template <Formatter F> void hexPadded(benchmark::State &state) {
    char buffer[64];
    unsigned i = 0;
    for (auto _ : state) {
        ++i;
        benchmark::DoNotOptimize(F(buffer, sizeof buffer, "%08x %#x %-6X|", i * 2654435761u, i, i));
        benchmark::ClobberMemory();
    }
}

template <Formatter F> void strings(benchmark::State &state) {
    char buffer[128];
    for (auto _ : state) {
        benchmark::DoNotOptimize(F(buffer, sizeof buffer, "%s/%s: %-10s|%.3s", "rom://data",
                                   "level1.bin", "ok", "abcdef"));
        benchmark::ClobberMemory();
    }
}

BENCHMARK_TEMPLATE(mixedSet, qaSnprintf)->Name("Mixed/QaSnprintf");
BENCHMARK_TEMPLATE(mixedSet, libcSnprintf)->Name("Mixed/snprintf");
BENCHMARK_TEMPLATE(integers, qaSnprintf)->Name("Integers/QaSnprintf");
BENCHMARK_TEMPLATE(integers, libcSnprintf)->Name("Integers/snprintf");
BENCHMARK_TEMPLATE(hexPadded, qaSnprintf)->Name("HexPadded/QaSnprintf");
BENCHMARK_TEMPLATE(hexPadded, libcSnprintf)->Name("HexPadded/snprintf");
BENCHMARK_TEMPLATE(strings, qaSnprintf)->Name("Strings/QaSnprintf");
BENCHMARK_TEMPLATE(strings, libcSnprintf)->Name("Strings/snprintf");

} // namespace
