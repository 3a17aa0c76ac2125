// The sides of a comparison run in turn within every iteration, the side that goes first moving
// on by one from an iteration to the next, so that a machine whose speed drifts slows every side
// alike. Their figures are the medians over the iterations: a comparison is read from these,
// never from rows timed one after the other.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace tov::bench {

// Runs run(side) for each of sides sides in every iteration; run returns false to stop.
template <typename Run> void inTurn(benchmark::State &state, size_t sides, Run run) {
    size_t first = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < sides; ++k)
            if (!run((first + k) % sides))
                return;
        first = (first + 1) % sides;
    }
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

} // namespace tov::bench
