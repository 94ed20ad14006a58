// The memory search (Store::search_memories): the full-text hits of memories_fts and the
// nearest memories by embedding, fused by reciprocal rank, read as cards, filtered by an
// optional time window and merged by group. Called under the Store lock, on the caller's
// thread; it keeps no state of its own besides the Store's memory index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"
#include "store/fts_rank.h"

namespace kv::store {

// The match expressions of the full-text searches: all terms together (joined by blanks), and
// any of them (joined by " OR ") for the second run when the first finds nothing.
[[nodiscard]] std::string all_terms(const std::vector<std::string>& terms);
[[nodiscard]] std::string any_term(const std::vector<std::string>& terms);

// What a search leaves for a later search of the same question (Ask's second search, whose words
// are the first one's followed by names the first one found): when no memory that counts held
// all of its terms, every row of the match of any of them with its score, in row order. A search
// whose terms begin with those terms, made while the database stands where it stood then, knows
// that no memory holds all of its own terms either and reads only the lists of the terms it
// adds, adding their terms to the scores kept. Filled and read by search_memories alone.
struct MatchMemo {
    DataStamp stamp;
    std::string condition;  // under which no memory held all of `terms`
    std::vector<std::string> terms;
    std::vector<BestRows::Row> rows;
    uint32_t reused = 0;  // how many searches built on it

    // Whether a search of `longer` terms, with the database at `now`, can build on it.
    [[nodiscard]] bool leads_to(const std::optional<DataStamp>& now,
                                const std::vector<std::string>& longer) const;
};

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
