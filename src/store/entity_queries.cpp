// Looking entities up: by a name pattern, by alias, by a person's name, by id; the entities a
// free text names; those that recur over several local days; the most named ones of a span;
// and an entity's stored profile.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_set>

#include "base/unicode.h"
#include "store/columns.h"
#include "store/knowledge_records.h"
#include "store/memory_queries.h"
#include "store/neighbour_rows.h"
#include "store/normal_forms.h"
#include "store/store.h"
#include "store/time_bound.h"
#include "store/words.h"

namespace kv::store {

Result<std::vector<Entity>> EntityStore::find_entities(std::optional<std::string_view> kind,
                                                       std::optional<std::string_view> query,
                                                       uint32_t limit) {
    Statement select =
        KV_TRY(db_.prepare(fmt::format("SELECT {} FROM entities\n"
                                       "             WHERE (?1 IS NULL OR kind = ?1) AND "
                                       "normalized LIKE ?2 ORDER BY mentions DESC, last_seen DESC "
                                       "LIMIT ?3",
                                       kEntityColumns)));
    select.bind_all(kind, fmt::format("%{}%", query.value_or("")), int64_t{limit});
    return read_rows<Entity>(select, entity_from_row);
}

Result<std::optional<Entity>> EntityStore::entity_by_alias(std::string_view name) {
    Statement select = KV_TRY(db_.prepare(fmt::format(
        "SELECT {} FROM entity_aliases a JOIN entities e ON e.id = a.entity_id WHERE a.alias = ?1",
        kEntityEColumns)));
    select.bind(1, normalize_name(name));
    if (!KV_TRY(select.step())) return std::optional<Entity>();
    return KV_TRY(entity_from_row(select));
}

Result<std::optional<int64_t>> EntityStore::person_by_name(std::string_view name) {
    Statement select =
        KV_TRY(db_.prepare("SELECT id FROM entities WHERE kind = 'person' AND normalized = ?1"));
    select.bind(1, normalize_name(name));
    if (!KV_TRY(select.step())) return std::optional<int64_t>();
    return KV_TRY(read_int64(select, 0));
}

Result<Entity> EntityStore::entity_by_id(int64_t id) {
    Statement select =
        KV_TRY(db_.prepare(fmt::format("SELECT {} FROM entities WHERE id = ?1", kEntityColumns)));
    select.bind(1, id);
    KV_TRY(first_row(select));
    return entity_from_row(select);
}

Result<std::optional<std::string>> EntityStore::entity_profile(int64_t id) {
    Statement select =
        KV_TRY(db_.prepare("SELECT profile, profile_at, last_seen FROM entities WHERE id = ?1"));
    select.bind(1, id);
    KV_TRY(first_row(select));
    std::optional<std::string> profile = KV_TRY(read_optional_text(select, 0));
    const int64_t profile_at = KV_TRY(read_int64(select, 1));
    const int64_t last_seen = KV_TRY(read_int64(select, 2));
    // A profile older than the latest sighting is out of date: the writer makes a new one.
    if (!profile || profile->empty() || profile_at < last_seen) return std::optional<std::string>();
    return profile;
}

Result<std::vector<Entity>> EntityStore::entities_in_text(std::string_view text, uint32_t limit) {
    std::vector<Entity> found;
    std::unordered_set<int64_t> ids;
    // The words as a search takes them: each once (as lower-cased), at most kMostQueryTerms of
    // them, and every statement under the search's time bound. Two statements a word, for every
    // word of a question of a million words, held the Store lock for seconds.
    std::vector<std::string> seen;
    const TimeBound bound(db_);
    for (std::string_view word : word_pieces(text)) {
        if (base::char_count(word) < 3) continue;
        std::string lower = base::to_lower(word);
        if (std::ranges::find(seen, lower) != seen.end()) continue;
        if (seen.size() == kMostQueryTerms) break;
        seen.push_back(std::move(lower));
        // Lower-cased, as the normal forms are: the name search's LIKE compares only ASCII
        // letters without case, and the alias lookup takes the word's normal form.
        for (Entity& entity : KV_TRY(find_entities(std::nullopt, seen.back(), limit))) {
            if (ids.insert(entity.id).second) found.push_back(std::move(entity));
        }
        std::optional<Entity> aliased = KV_TRY(entity_by_alias(word));
        if (aliased && ids.insert(aliased->id).second) found.push_back(std::move(*aliased));
    }
    std::ranges::stable_sort(found, std::ranges::greater{}, &Entity::mentions);
    if (found.size() > limit) found.resize(limit);
    return found;
}

Result<std::vector<RecurringEntity>> EntityStore::recurring_entities(int64_t since,
                                                                     int64_t min_days,
                                                                     uint32_t limit) {
    // Days are counted by each instant's own local day (store/local_day_function.h). The joins
    // run from the activities since `since` (CROSS JOIN keeps that order), never from every
    // memory of every entity.
    Statement select = KV_TRY(db_.prepare(fmt::format(
        "SELECT {}, COUNT(DISTINCT local_day_start(a.started_at)) d, COUNT(DISTINCT m.id) c\n"
        "             FROM activities a CROSS JOIN memories m INDEXED BY idx_memories_window ON "
        "m.activity_id = a.id CROSS JOIN memory_entities me "
        "ON me.memory_id = m.id CROSS JOIN entities e ON e.id = me.entity_id\n"
        "             WHERE a.started_at >= ?1 AND {}\n"
        "             GROUP BY e.id HAVING d >= ?2 ORDER BY d DESC, c DESC LIMIT ?3",
        kEntityEColumns, kKeptCondition)));
    select.bind_all(since, min_days, int64_t{limit});
    return read_rows<RecurringEntity>(select, [](const Statement& row) -> Result<RecurringEntity> {
        RecurringEntity recurring;
        recurring.entity = KV_TRY(entity_from_row(row));
        recurring.days = KV_TRY(read_int64(row, 6));
        recurring.memories = KV_TRY(read_int64(row, 7));
        return recurring;
    });
}

Result<std::vector<Entity>> EntityStore::top_entities_since(std::string_view kind, int64_t since) {
    Statement select =
        KV_TRY(db_.prepare("SELECT e.id, e.kind, e.name, COUNT(DISTINCT m.id) c, e.first_seen, "
                           "e.last_seen FROM entities e JOIN "
                           "memory_entities me ON me.entity_id = e.id\n"
                           "             JOIN memories m ON m.id = me.memory_id JOIN activities a "
                           "ON a.id = m.activity_id WHERE e.kind = "
                           "?1 AND a.started_at >= ?2 GROUP BY e.id ORDER BY c DESC LIMIT 8"));
    select.bind_all(kind, since);
    return read_rows<Entity>(select, entity_from_row);
}

}  // namespace kv::store
