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

// What a side's turns do: the round number going on from turn to turn (from 1 to 100,000, so
// that no product overflows), and of the last turn its first round, the rounds it did, the
// characters they counted, and the texts of its last round.
struct Turn {
    int at = 0;
    int first = 0;
    int rounds = 0;
    long long characters = 0;
    char last[kBufferSize] = {};
};

// A turn of one side: sets rounds of the set, each counted with its characters.
std::function<void()> rounds(Set set, int sets, Turn &turn) {
    return [set, sets, &turn] {
        for (int k = 0; k < sets; ++k) {
            turn.at = turn.at % 100000 + 1;
            const int characters = set(turn.last, sizeof turn.last, turn.at);
            benchmark::DoNotOptimize(characters);
            turn.characters += characters;
            ++turn.rounds;
            benchmark::ClobberMemory();
        }
    };
}

// FNV-1a, 64 bits, of bytes, going on from hash.
uint64_t fnv1a(const void *bytes, size_t size, uint64_t hash = 0xcbf29ce484222325u) {
    for (size_t k = 0; k < size; ++k)
        hash = (hash ^ static_cast<const uint8_t *>(bytes)[k]) * 0x100000001b3u;
    return hash;
}

// What is wrong with a side's first turn, empty when nothing: it did sets rounds from round 1,
// their characters are what its formatter counts, its last round's texts are what its
// formatter writes, and the texts of all its rounds (each formatted again into a cleared buffer,
// with its count) have the digest the texts of the set have.
std::string wrongTurn(Set set, int sets, int textsPerSet, uint64_t digest, const Turn &turn) {
    if (turn.first != 1 || turn.rounds != sets)
        return "the turn did " + std::to_string(turn.rounds) + " rounds from round " +
               std::to_string(turn.first) + ", not " + std::to_string(sets) + " from round 1";
    uint64_t hash = fnv1a(nullptr, 0);
    long long characters = 0;
    char texts[kBufferSize] = {};
    for (int i = 1; i <= sets; ++i) {
        std::memset(texts, 0, sizeof texts);
        const int count = set(texts, sizeof texts, i);
        characters += count;
        hash = fnv1a(texts, sizeof texts, fnv1a(&count, sizeof count, hash));
    }
    if (turn.characters != characters)
        return "the turn counted " + std::to_string(turn.characters) + " characters, its rounds " +
               std::to_string(characters);
    for (size_t at = 0, k = 0; k < static_cast<size_t>(textsPerSet); ++k) {
        const size_t length = strnlen(turn.last + at, sizeof texts - at);
        if (at + length >= sizeof texts || std::strcmp(turn.last + at, texts + at) != 0)
            return "the turn's last round gives \"" + std::string(turn.last + at, length) +
                   "\", the round formatted again \"" + std::string(texts + at) + "\"";
        at += length + 1;
    }
    if (hash != digest) {
        char digits[17];
        std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
        std::memset(texts, 0, sizeof texts);
        set(texts, sizeof texts, 1);
        return "the texts of rounds 1 to " + std::to_string(sets) + " digest to " + digits +
               ", not to those of the set (round 1 gives \"" + std::string(texts) + "\")";
    }
    return {};
}

// The loader's formatter and the C library's in turn (bench/paired), about a thousand texts a
// turn each. Each side is checked once, on its own, after its first turn: it did its rounds, and
// their texts are those of the set, known by their digest (the same for both formatters: a
// change to a set's formats changes it). Reported: nanoseconds per text (qa_ns, libc_ns) and
// the loader's time over the C library's (qa_over_libc; below 1 the loader's is faster).
void compareSets(benchmark::State &state, Set qa, Set libc, int textsPerSet, uint64_t digest) {
    const int sets = 1000 / textsPerSet;
    Turn ours, theirs;
    auto side = [&](const char *name, Set set, Turn &turn) {
        return tov::bench::Side{
            .name = name,
            .work = rounds(set, sets, turn),
            .before =
                [&turn] {
                    turn.first = turn.at % 100000 + 1;
                    turn.rounds = 0;
                    turn.characters = 0;
                },
            .check = [=, &turn] { return wrongTurn(set, sets, textsPerSet, digest, turn); }};
    };
    tov::bench::compareInTurn(state, sets * textsPerSet,
                              {side("qa", qa, ours), side("libc", libc, theirs)});
}

void BM_MixedPairedQaSnprintfVsSnprintf(benchmark::State &state) {
    compareSets(state, mixed<qaSnprintf>, mixed<libcSnprintf>, 8, 0x9cd874e90d842027u);
}
void BM_IntegersPairedQaSnprintfVsSnprintf(benchmark::State &state) {
    compareSets(state, integers<qaSnprintf>, integers<libcSnprintf>, 1, 0x8ef3afd3cf00c41bu);
}
void BM_HexPaddedPairedQaSnprintfVsSnprintf(benchmark::State &state) {
    compareSets(state, hexPadded<qaSnprintf>, hexPadded<libcSnprintf>, 1, 0xa99353f526f190c0u);
}
void BM_StringsPairedQaSnprintfVsSnprintf(benchmark::State &state) {
    compareSets(state, strings<qaSnprintf>, strings<libcSnprintf>, 1, 0xbb38189f163cb465u);
}
BENCHMARK(BM_MixedPairedQaSnprintfVsSnprintf);
BENCHMARK(BM_IntegersPairedQaSnprintfVsSnprintf);
BENCHMARK(BM_HexPaddedPairedQaSnprintfVsSnprintf);
BENCHMARK(BM_StringsPairedQaSnprintfVsSnprintf);

} // namespace
