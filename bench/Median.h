// The median of seven timed runs of a call, in ms: the benches' own-time figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

// `elsewhere()` the time so far spent outside what is measured (a fake device's own work
// inside the call), left out of each run.
template <typename Call, typename Elsewhere>
double MedianMs(Call call, Elsewhere elsewhere, int runs = 7) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const std::chrono::nanoseconds before = elsewhere();
        const auto start = std::chrono::steady_clock::now();
        call();
        times.push_back(std::chrono::duration<double, std::milli>(
                            std::chrono::steady_clock::now() - start - (elsewhere() - before))
                            .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

template <typename Call> double MedianMs(Call call, int runs = 7) {
    return MedianMs(call, [] { return std::chrono::nanoseconds{0}; }, runs);
}

} // namespace bench
