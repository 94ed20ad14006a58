// The memory search (Store::search_memories): the full-text hits of memories_fts and the
// nearest memories by embedding, fused by reciprocal rank, read as cards, filtered by an
// optional time window and merged by group. Called under the Store lock, on the caller's
// thread; it keeps no state of its own besides the Store's memory index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::store {

// The match expressions of the full-text searches: all terms together (joined by blanks), and
// any of them (joined by " OR ") for the second run when the first finds nothing.
[[nodiscard]] std::string all_terms(const std::vector<std::string>& terms);
[[nodiscard]] std::string any_term(const std::vector<std::string>& terms);

// A half-open range of activity starts: from <= started_at < to.
struct TimeWindow {
    int64_t from = 0;
    int64_t to = 0;
};

// The rank contribution of a hit at rank r (from 0) is 1 / (kMemoryRankOffset + r), for text and
// vector hits alike; a pinned candidate gets 1 / kMemoryRankOffset once more.
inline constexpr double kMemoryRankOffset = 60.0;
// A vector hit less similar than this ends the vector list.
inline constexpr float kVectorFloor = 0.35f;
// With a window, fewer cards than this are filled up with the window's newest kept cards.
inline constexpr size_t kWindowFillBelow = 3;

}  // namespace kv::store
