// The median of seven timed runs of a call, in ms: the benches' own-time figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

template <typename Call> double MedianMs(Call call, int runs = 7) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        call();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace bench
