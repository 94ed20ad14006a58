// Reading memories as cards: by id, activity, entity or time, searched by words and meaning, and
// their counts.
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "store/area.h"

namespace kv::store {

struct Decision;
struct MemoryCard;
struct MemoryCounts;
struct WaitingCounts;
struct RetroActivity;
struct ShareCounts;
struct TimeWindow;
struct MatchMemo;

class MemoryCardStore : public StoreArea<MemoryCardStore> {
  public:
    // Memory search (store/memory_search.cpp): full text and vector fused by reciprocal rank.
    // `memo`, when given, carries what one search of a question leaves for the next (MatchMemo).
    [[nodiscard]] Result<std::vector<MemoryCard>> search_memories(
        std::string_view query, const std::optional<std::vector<float>>& query_vector,
        bool kept_only, uint32_t limit, const std::optional<TimeWindow>& window,
        MatchMemo* memo = nullptr);
    [[nodiscard]] Result<std::unordered_set<int64_t>> pinned_memory_ids();

    // Card queries (store/memory_queries.cpp). Single cards are none when no row matches.
    [[nodiscard]] Result<std::optional<MemoryCard>> memory_card(int64_t memory_id);
    [[nodiscard]] Result<std::optional<MemoryCard>> card_for_activity(int64_t activity_id);
    [[nodiscard]] Result<std::vector<MemoryCard>> cards_for_activity(int64_t activity_id);
    [[nodiscard]] Result<std::vector<MemoryCard>> list_memories(bool kept_only, uint32_t limit);
    [[nodiscard]] Result<std::vector<MemoryCard>> entity_cards(int64_t entity_id, uint32_t limit);
    [[nodiscard]] Result<std::vector<MemoryCard>> cards_between(int64_t from, int64_t to,
                                                                uint32_t limit);
    [[nodiscard]] Result<std::optional<MemoryCard>> random_card_for_entities_before(
        std::span<const int64_t> entity_ids, int64_t before);
    [[nodiscard]] Result<std::vector<Decision>> decisions_between(int64_t from, int64_t to);
    [[nodiscard]] Result<std::vector<int64_t>> kept_memory_ids_between(int64_t from, int64_t to);
    [[nodiscard]] Status attach_facts(std::vector<MemoryCard>& cards);
    [[nodiscard]] Result<MemoryCounts> memory_counts();
    // The waiting part of memory_counts alone, in one pass over the activities: what the
    // memory engine asks several times a pass.
    [[nodiscard]] Result<WaitingCounts> waiting_counts();
    [[nodiscard]] Result<ShareCounts> share_counts();

    // Activities of the recent past with their memories (store/neighbour_rows.cpp).
    [[nodiscard]] Result<std::vector<RetroActivity>> activities_with_memories_since(int64_t since);
};

}  // namespace kv::store
