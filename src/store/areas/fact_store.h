// Facts of memories: searched, conflicting, stated, corrected and retracted by the user, and
// the dates ahead that they name.
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/area.h"

namespace kv::store {

struct Fact;
struct FactRef;
struct FactHit;
struct MemoryFactRow;
struct UpcomingDate;

class FactStore : public StoreArea<FactStore> {
  public:
    // Facts (store/fact_search.cpp, store/fact_writes.cpp).
    // Active facts, whatever their memory's keep flag or feedback, whose subject, attribute or
    // value hold every query word (an FTS5 prefix match of store::fact_fts_terms); when that finds
    // fewer than `limit` and there are several words, the facts holding any of them fill up,
    // without repeats. Each with its conflicts.
    [[nodiscard]] Result<std::vector<FactHit>> search_facts(std::string_view query, uint32_t limit);
    // Whether search_facts would find anything for `query`: one unranked statement that stops at
    // the first fact holding any query word (a fact holding every word holds any of them).
    [[nodiscard]] Result<bool> any_fact_matches(std::string_view query);
    // Active facts whose key has more than one value, by key and newest first within a key,
    // from at most `limit` rows; each with its (non-empty) conflicts.
    [[nodiscard]] Result<std::vector<Fact>> conflicting_facts(uint32_t limit);
    // Every fact of the memory in id order, retracted ones included.
    [[nodiscard]] Result<std::vector<MemoryFactRow>> facts_of_memory(int64_t memory_id);
    // A fact the user states about a memory: subject, attribute and value trimmed, as_of the
    // start of the memory's activity, origin "user"; the new fact's id, or the id of the user's
    // active fact of the memory that says the same already (nothing inserted). kNoRows for an
    // unknown memory, with nothing inserted.
    [[nodiscard]] Result<int64_t> add_user_fact(int64_t memory_id, std::string_view subject,
                                                std::string_view attribute, std::string_view value,
                                                int64_t created_at);
    // Retracts the fact (origin "user") and adds the user's value under its subject and
    // attribute, in one transaction: when the new fact cannot be added the old one stays as it
    // was. The new fact's id; kFactChanged for an id that is unknown or no longer active, with
    // nothing changed.
    [[nodiscard]] Result<int64_t> correct_fact(int64_t fact_id, std::string_view value,
                                               int64_t now);
    // The user's retraction (origin "user"). Retracting a retracted fact again, or an unknown
    // id, changes nothing else and is no error.
    [[nodiscard]] Status retract_fact(int64_t fact_id);

    // Facts of memories and the other values of a fact's key (store/fact_queries.cpp).
    [[nodiscard]] Result<std::vector<Fact>> memory_facts(std::span<const int64_t> memory_ids);
    [[nodiscard]] Result<std::vector<FactRef>> conflicting_values(const Fact& fact);

    // Dates ahead (store/fact_dates.cpp): from memories' date lists and active fact values of
    // kept memories of the last 120 days, the dates from today's local day to the one `days`
    // calendar days ahead, by date, one per date and memory title, at most 20.
    [[nodiscard]] Result<std::vector<UpcomingDate>> upcoming_dates(int64_t now, int64_t days);
};

}  // namespace kv::store
