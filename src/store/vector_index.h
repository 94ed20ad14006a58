// The in-memory form of one vector table (memory_vectors or file_vectors): every row's values
// scaled to signed 8-bit numbers with one scale per row. The Store holds one for memories and
// one for file chunks, each in a cell that is empty until a vector search loads it; all of it
// is touched only while the Store lock is held.
#pragma once

#include <cstdint>
#include <vector>

namespace kv::store {

struct VectorIndex {
    std::vector<int64_t> ids;    // one per row, in row order
    std::vector<int8_t> rows;    // `dim` values a row, rows one after the other
    std::vector<float> scales;   // one per row: stored value × scale ≈ the vector's value
    uint32_t dim = 0;
};

}  // namespace kv::store
