// The fact listings shared by answers, the thought check and the fact commands: the full-text
// search, the facts whose key holds disagreeing values, and one memory's facts for the
// organisation push.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "store/columns.h"
#include "store/facts.h"
#include "store/neighbour_rows.h"
#include "store/store.h"
#include "store/time_bound.h"
#include "store/words.h"

namespace kv::store {
namespace {

std::string joined(const std::vector<std::string>& terms, std::string_view separator) {
    return fmt::format("{}", fmt::join(terms, separator));
}

// The facts a match expression finds: the active ones, whatever the keep flag or the feedback
// of their memory (a memory marked "ignore" keeps its facts findable). Each with its length in
// the index beside it, for its rank (store/fts_rank.h): bm25's own score, with the row counts of
// the terms kept between the statements of a question.
constexpr std::string_view kMatchedFacts =
    "FROM facts_fts x CROSS JOIN facts_fts_docsize d ON d.id = x.rowid JOIN facts f ON f.id = "
    "x.rowid JOIN memories m ON m.id = f.memory_id WHERE facts_fts MATCH ?1 AND f.status = "
    "'active'";

}  // namespace

Result<std::vector<FactHit>> FactStore::search_facts(std::string_view query, uint32_t limit) {
    const std::vector<std::string> terms = fact_fts_terms(query);
    if (terms.empty()) return std::vector<FactHit>();
    const TimeBound bound(db_);

    // One statement for both passes; the terms are bound, never written into its text.
    Statement select = KV_TRY(db_.prepare(fmt::format(
        "SELECT {}, m.activity_id, m.title {} ORDER BY kv_bm25(facts_fts, d.sz, 'facts_fts', ?1), "
        "f.as_of DESC LIMIT ?2",
        kFactColumns, kMatchedFacts)));
    select.bind_all(joined(terms, " AND "), int64_t{limit});
    std::vector<FactHit> hits = KV_TRY(read_rows<FactHit>(select, fact_hit_from_row));

    if (terms.size() > 1 && hits.size() < limit) {
        select.reset();
        select.bind_all(joined(terms, " OR "), int64_t{limit});
        const std::vector<FactHit> any = KV_TRY(read_rows<FactHit>(select, fact_hit_from_row));
        std::unordered_set<int64_t> seen;
        for (const FactHit& hit : hits) seen.insert(hit.fact.id);
        for (const FactHit& hit : any) {
            if (hits.size() >= limit) break;
            if (seen.insert(hit.fact.id).second) hits.push_back(hit);
        }
    }

    for (FactHit& hit : hits) hit.fact.conflicts = KV_TRY(conflicting_values(hit.fact));
    return hits;
}

Result<bool> FactStore::any_fact_matches(std::string_view query) {
    const std::vector<std::string> terms = fact_fts_terms(query);
    if (terms.empty()) return false;
    const TimeBound bound(db_);
    // No ORDER BY: ranking would score every match only to keep the first.
    Statement select = KV_TRY(db_.prepare(fmt::format("SELECT 1 {} LIMIT 1", kMatchedFacts)));
    select.bind(1, joined(terms, " OR "));
    return select.step();
}

Result<std::vector<Fact>> FactStore::conflicting_facts(uint32_t limit) {
    Statement select = KV_TRY(
        db_.prepare(fmt::format("SELECT {} FROM facts f WHERE f.status = 'active' AND f.key IN (\n"
                                "                 SELECT key FROM facts WHERE status = 'active' "
                                "GROUP BY key HAVING COUNT(DISTINCT "
                                "lower(trim(value))) > 1)\n"
                                "             ORDER BY f.key, f.as_of DESC LIMIT ?1",
                                kFactColumns)));
    select.bind(1, int64_t{limit});
    std::vector<Fact> facts = KV_TRY(read_rows<Fact>(select, fact_from_row));
    std::vector<Fact> kept;
    for (Fact& fact : facts) {
        fact.conflicts = KV_TRY(conflicting_values(fact));
        // A stored key that differs from the one its subject and attribute give finds none.
        if (!fact.conflicts.empty()) kept.push_back(std::move(fact));
    }
    return kept;
}

Result<std::vector<MemoryFactRow>> FactStore::facts_of_memory(int64_t memory_id) {
    Statement& select =
        *KV_TRY(db_.cached("SELECT id, memory_id, subject, attribute, value, as_of, owner, stance, "
                           "status, origin FROM facts "
                           "WHERE memory_id = ?1 ORDER BY id"));
    select.bind(1, memory_id);
    return read_rows<MemoryFactRow>(select, memory_fact_from_row);
}

}  // namespace kv::store
