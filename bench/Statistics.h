#pragma once
// Order statistics of a benchmark's samples.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tessura::bench {

// The sample at fraction p (0..1) of the sorted samples, counted from the smallest: 0.5 is the
// median (the upper one of an even count), 1.0 the largest. 0 when there are none.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())))];
}

// Several measurements of one figure, as their median and their range.
struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

inline Spread spread(const std::vector<double>& values)
{
    if (values.empty()) return {};
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return {percentile(values, 0.5), *low, *high};
}

}  // namespace tessura::bench
