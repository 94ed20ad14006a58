// The p-th percentile (0 < p <= 1) of a benchmark's repetitions, nearest rank: what the
// benchmarks that report a p99 beside the median hand to ComputeStatistics.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kv::bench {

inline double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t at = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

}  // namespace kv::bench
