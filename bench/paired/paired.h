// The sides of a comparison run in turn within every iteration, the side that goes first moving
// on by one from an iteration to the next, so that a machine whose speed drifts slows every side
// alike. Their figures are the medians over the iterations: a comparison is read from these,
// never from rows timed one after the other.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tov::bench {

// Whether this is a brief run (TOV_BENCH_BRIEF=1, as the test stage runs every benchmark): one
// that shows every row works and prints its figures, not one to read figures from. A row whose
// turns are large takes smaller work then.
inline bool brief() {
    const char *value = std::getenv("TOV_BENCH_BRIEF");
    return value && std::strcmp(value, "1") == 0;
}

// The fewest rounds (every side once) a row's medians are taken over.
inline constexpr size_t kLeastRounds = 5;

// Runs run(side) for each of sides sides in every iteration; run returns false to stop. A row
// given fewer iterations than kLeastRounds (a brief run gives a large row one) goes on in turn
// after the timed loop until it has had that many rounds: they count in the medians, not in the
// row's own time.
template <typename Run> void inTurn(benchmark::State &state, size_t sides, Run run) {
    size_t first = 0, rounds = 0;
    auto round = [&] {
        for (size_t k = 0; k < sides; ++k)
            if (!run((first + k) % sides))
                return false;
        first = (first + 1) % sides;
        ++rounds;
        return true;
    };
    for (auto _ : state)
        if (!round())
            return;
    while (rounds < kLeastRounds && !state.error_occurred())
        if (!round())
            return;
}

// The median of values (0 for none).
inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The seconds work takes.
template <typename Work> double seconds(Work &&work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One side of a comparison: the name its figures carry, the work of its turn, timed, and what
// comes just before and after it, not timed (setting up or putting back what the work needs).
// check, when given, tells what is wrong with what the work has just done (empty when nothing):
// a side that does not do its work right must fail its row, not look fast.
struct Side {
    std::string name;
    std::function<void()> work;
    std::function<void()> before = {};
    std::function<void()> after = {};
    std::function<std::string()> check = {};
};

// What a turn's count is: items (calls, events, lines...) or bytes.
enum class Per { Item, Byte };

// Runs the sides in turn, every side's work once in every iteration, each doing count items or
// bytes of the same work. Reported as counters, medians over the iterations: each side's
// nanoseconds per item (<name>_ns) or, for bytes, its megabytes (10^6 bytes) a second
// (<name>_MBps); for every side but the last, its time over the last one's in the same
// iteration (<name>_over_<last>; below 1 it is the faster); and the number of rounds the medians
// are taken over (rounds). The last side is what the others are measured against: the
// well-known implementation, or the floor. The row's own time is that of every side together,
// with what comes before and after them. Before the timed loop, every side that has a check does
// a turn of its own, not timed, and is checked once; a wrong one ends the row with an error
// naming it.
inline void compareInTurn(benchmark::State &state, double count, const std::vector<Side> &sides,
                          Per per = Per::Item) {
    for (const Side &s : sides) {
        if (!s.check)
            continue;
        if (s.before)
            s.before();
        s.work();
        const std::string wrong = s.check();
        if (s.after)
            s.after();
        if (!wrong.empty())
            state.SkipWithError((s.name + ": " + wrong).c_str());
        if (state.error_occurred())
            return;
    }
    std::vector<std::vector<double>> times(sides.size()), ratios(sides.size());
    size_t turns = 0;
    inTurn(state, sides.size(), [&](size_t side) {
        const Side &s = sides[side];
        if (s.before)
            s.before();
        times[side].push_back(seconds(s.work));
        if (s.after)
            s.after();
        if (++turns % sides.size() == 0) // the iteration's last turn
            for (size_t k = 0; k + 1 < sides.size(); ++k)
                ratios[k].push_back(times[k].back() / times.back().back());
        return !state.error_occurred();
    });
    state.counters["rounds"] = static_cast<double>(times.back().size());
    for (size_t k = 0; k < sides.size(); ++k) {
        const double time = median(times[k]);
        if (per == Per::Item)
            state.counters[sides[k].name + "_ns"] = time * 1e9 / count;
        else
            state.counters[sides[k].name + "_MBps"] = time > 0 ? count / time / 1e6 : 0;
        if (k + 1 < sides.size())
            state.counters[sides[k].name + "_over_" + sides.back().name] = median(ratios[k]);
    }
}

} // namespace tov::bench
