// Random unit vectors for the vector and search benchmarks: normal values scaled to length 1,
// as the embedding model's vectors are.
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace kv::bench {

inline std::vector<float> unit_vector(std::mt19937& rng, size_t dim) {
    std::normal_distribution<float> normal;
    std::vector<float> v(dim);
    float norm = 0;
    for (float& x : v) {
        x = normal(rng);
        norm += x * x;
    }
    norm = std::sqrt(norm);
    for (float& x : v) x /= norm;
    return v;
}

}  // namespace kv::bench
