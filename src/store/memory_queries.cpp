#include "store/memory_queries.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "json/record.h"
#include "store/columns.h"
#include "store/memory_card.h"
#include "store/store.h"

namespace kv::store {
namespace {

constexpr std::string_view kFromCards = "FROM memories m JOIN activities a ON a.id = m.activity_id";

// The rows a card list reads: four times the cards it returns, since merging shrinks the list.
// Taken in 64 bits: a product that wrapped round would read fewer rows than cards asked for.
int64_t rows_for(uint32_t limit) {
    return static_cast<int64_t>(limit) * 4;
}

Result<std::optional<MemoryCard>> first_card(Statement& select) {
    if (!KV_TRY(select.step())) return std::optional<MemoryCard>();
    return std::optional<MemoryCard>(KV_TRY(card_from_row(select)));
}

// Reads every row as a card, merges the cards into sessions and keeps the first `limit`.
Result<std::vector<MemoryCard>> merged_cards(Statement& select, uint32_t limit) {
    std::vector<MemoryCard> cards =
        merge_sessions(KV_TRY(read_rows<MemoryCard>(select, card_from_row)));
    if (cards.size() > limit) cards.resize(limit);
    return cards;
}

}  // namespace

void write_json(json::Writer& w, const Decision& decision) {
    w.begin_object();
    json::member(w, "text", decision.text);
    json::member(w, "title", decision.title);
    json::member(w, "activityId", decision.activity_id);
    json::member(w, "at", decision.at);
    w.end_object();
}

Result<std::optional<MemoryCard>> MemoryCardStore::memory_card(int64_t memory_id) {
    Statement select =
        KV_TRY(db_.prepare(fmt::format("SELECT {} {} WHERE m.id = ?1", kCardColumns, kFromCards)));
    select.bind(1, memory_id);
    return first_card(select);
}

Result<std::optional<MemoryCard>> MemoryCardStore::card_for_activity(int64_t activity_id) {
    Statement select = KV_TRY(db_.prepare(
        fmt::format("SELECT {} {} WHERE m.activity_id = ?1", kCardColumns, kFromCards)));
    select.bind(1, activity_id);
    return first_card(select);
}

Result<std::vector<MemoryCard>> MemoryCardStore::cards_for_activity(int64_t activity_id) {
    Statement select = KV_TRY(db_.prepare(
        fmt::format("SELECT {} {} WHERE m.activity_id = ?1", kCardColumns, kFromCards)));
    select.bind(1, activity_id);
    return read_rows<MemoryCard>(select, card_from_row);
}

Result<std::vector<MemoryCard>> MemoryCardStore::list_memories(bool kept_only, uint32_t limit) {
    Statement select = KV_TRY(db_.prepare(
        fmt::format("SELECT {} {} WHERE {} ORDER BY a.started_at DESC LIMIT ?1", kCardColumns,
                    kFromCards, kept_only ? kKeptCondition : kAnyCondition)));
    select.bind(1, rows_for(limit));
    return merged_cards(select, limit);
}

Result<std::vector<MemoryCard>> MemoryCardStore::entity_cards(int64_t entity_id, uint32_t limit) {
    Statement select = KV_TRY(
        db_.prepare(fmt::format("SELECT {} FROM memory_entities me JOIN memories m ON m.id = "
                                "me.memory_id JOIN activities a ON a.id = m.activity_id "
                                "WHERE me.entity_id = ?1 ORDER BY a.started_at DESC LIMIT ?2",
                                kCardColumns)));
    select.bind_all(entity_id, rows_for(limit));
    return merged_cards(select, limit);
}

Result<std::vector<MemoryCard>> MemoryCardStore::cards_between(int64_t from, int64_t to,
                                                               uint32_t limit) {
    Statement select =
        KV_TRY(db_.prepare(fmt::format("SELECT {} {} WHERE a.started_at >= ?1 AND a.started_at < "
                                       "?2 AND {} ORDER BY a.started_at DESC LIMIT ?3",
                                       kCardColumns, kFromCards, kKeptCondition)));
    select.bind_all(from, to, rows_for(limit));
    return merged_cards(select, limit);
}

Result<std::optional<MemoryCard>> MemoryCardStore::random_card_for_entities_before(
    std::span<const int64_t> entity_ids, int64_t before) {
    if (entity_ids.empty()) return std::optional<MemoryCard>();
    // The ids are integers written in decimal, so nothing but digits, minus signs and commas
    // reaches the statement text.
    Statement select = KV_TRY(db_.prepare(
        fmt::format("SELECT {} {} JOIN memory_entities me ON me.memory_id = m.id WHERE "
                    "me.entity_id IN ({}) AND a.started_at < ?1 "
                    "AND {} ORDER BY RANDOM() LIMIT 1",
                    kCardColumns, kFromCards, fmt::join(entity_ids, ","), kKeptCondition)));
    select.bind(1, before);
    return first_card(select);
}

Result<std::vector<Decision>> MemoryCardStore::decisions_between(int64_t from, int64_t to) {
    Statement select =
        KV_TRY(db_.prepare("SELECT m.decisions, m.title, a.id, a.started_at FROM memories m JOIN "
                           "activities a ON a.id = m.activity_id "
                           "WHERE a.started_at >= ?1 AND a.started_at < ?2 AND m.decisions != '[]' "
                           "AND m.feedback IS NOT 'ignore' "
                           "ORDER BY a.started_at DESC LIMIT 100"));
    select.bind_all(from, to);
    std::vector<Decision> decisions;
    while (KV_TRY(select.step())) {
        const std::vector<std::string> texts = KV_TRY(json_list_column(select, 0));
        const std::string title = KV_TRY(read_text(select, 1));
        const int64_t activity_id = KV_TRY(read_int64(select, 2));
        const int64_t at = KV_TRY(read_int64(select, 3));
        for (const std::string& text : texts)
            decisions.push_back(Decision{text, title, activity_id, at});
    }
    return decisions;
}

Result<std::vector<int64_t>> MemoryCardStore::kept_memory_ids_between(int64_t from, int64_t to) {
    Statement select = KV_TRY(db_.prepare(
        fmt::format("SELECT m.id {} WHERE a.started_at >= ?1 AND a.started_at < ?2 AND {}",
                    kFromCards, kKeptCondition)));
    select.bind_all(from, to);
    return read_rows<int64_t>(select, [](const Statement& row) { return read_int64(row, 0); });
}

Status MemoryCardStore::attach_facts(std::vector<MemoryCard>& cards) {
    for (MemoryCard& card : cards) {
        std::vector<Fact> facts = KV_TRY(self().memory_facts(card.ids));
        if (facts.size() > kCardFactLimit) facts.resize(kCardFactLimit);
        card.facts = std::move(facts);
    }
    return ok();
}

Result<MemoryCounts> MemoryCardStore::memory_counts() {
    auto count = [this](std::string_view sql) -> Result<int64_t> {
        Statement select = KV_TRY(db_.prepare(sql));
        KV_TRY(first_row(select));
        return read_int64(select, 0);
    };
    const WaitingCounts waiting = KV_TRY(waiting_counts());
    MemoryCounts counts;
    counts.pending = waiting.pending;
    counts.memories = KV_TRY(count("SELECT COUNT(*) FROM memories"));
    counts.kept =
        KV_TRY(count("SELECT COUNT(*) FROM memories WHERE (keep = 1 AND feedback IS NOT 'ignore') "
                     "OR feedback = 'keep'"));
    counts.urgent = waiting.urgent;
    return counts;
}

Result<WaitingCounts> MemoryCardStore::waiting_counts() {
    Statement select =
        KV_TRY(db_.prepare("SELECT COALESCE(SUM(memory_status = 'pending'), 0), "
                           "COALESCE(SUM(memory_status = 'urgent'), 0)\n"
                           "  FROM activities WHERE snapshot_count > 0"));
    KV_TRY(first_row(select));
    return WaitingCounts{KV_TRY(read_int64(select, 0)), KV_TRY(read_int64(select, 1))};
}

Result<ShareCounts> MemoryCardStore::share_counts() {
    Statement select = KV_TRY(db_.prepare(
        "SELECT COALESCE(SUM(m.keep = 1 AND a.scope != 'work'), 0), COALESCE(SUM(m.keep = 0), 0), "
        "COALESCE(SUM(m.keep = 1 AND a.scope = 'work' AND m.visibility = 'private'), 0) "
        "FROM memories m JOIN activities a ON a.id = m.activity_id"));
    KV_TRY(first_row(select));
    ShareCounts counts;
    counts.personal = KV_TRY(read_int64(select, 0));
    counts.not_kept = KV_TRY(read_int64(select, 1));
    counts.private_ = KV_TRY(read_int64(select, 2));
    return counts;
}

}  // namespace kv::store
