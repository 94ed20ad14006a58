// The memories' vectors and the search by meaning over the loaded memory index.
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/area.h"

namespace kv::store {

class MemoryVectorStore : public StoreArea<MemoryVectorStore> {
  public:
    // Memory vectors (store/memory_vectors.cpp).
    [[nodiscard]] Status put_memory_vector(int64_t memory_id, std::string_view model,
                                           std::span<const float> vector);
    // (memory id, cosine similarity) pairs, best first, of memories that still have their
    // vector (and are kept, with kept_only).
    [[nodiscard]] Result<std::vector<std::pair<int64_t, float>>> semantic_memories(
        std::span<const float> query, bool kept_only, uint32_t limit);
    // The same in two halves, for a caller that reads the database meanwhile: `start` loads the
    // index when it is absent (here, from this connection) and scans it on a thread of its own;
    // `finish` waits for the scan (or scans here, when no thread started or a write dropped the
    // index since) and checks the candidates against the database. Same thread, same Store lock.
    class MeaningScan {
      private:
        friend class MemoryVectorStore;
        bool kept_only_ = false;
        uint32_t limit_ = 0;
        std::unique_ptr<VectorScan> scan_;
    };
    [[nodiscard]] Result<MeaningScan> start_semantic_memories(std::span<const float> query,
                                                              bool kept_only, uint32_t limit);
    [[nodiscard]] Result<std::vector<std::pair<int64_t, float>>> finish_semantic_memories(
        MeaningScan& scan);

    [[nodiscard]] Result<std::vector<int64_t>> memories_without_vectors(uint32_t limit);
    [[nodiscard]] Result<std::string> memory_embed_text(int64_t memory_id);
};

}  // namespace kv::store
