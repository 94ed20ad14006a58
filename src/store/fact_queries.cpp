// The facts of listed memories and the other values recorded for a fact's key: what the memory
// cards attach (Store::attach_facts).
#include <fmt/format.h>

#include "store/columns.h"
#include "store/facts.h"
#include "store/normal_forms.h"
#include "store/store.h"

namespace kv::store {

Result<std::vector<FactRef>> FactStore::conflicting_values(const Fact& fact) {
    // From the connection's cache: a card list asks this once per fact of every card.
    Statement& select =
        *KV_TRY(db_.cached("SELECT f.id, f.memory_id, f.value, f.as_of, m.title, m.activity_id "
                           "FROM facts f JOIN memories m ON m.id = f.memory_id\n"
                           "             WHERE f.key = ?1 AND f.status = 'active' AND f.id != ?2 "
                           "AND lower(trim(f.value)) != lower(trim(?3))\n"
                           "             ORDER BY f.as_of DESC LIMIT 4"));
    select.bind_all(fact_key(fact.subject, fact.attribute), fact.id, fact.value);
    return read_rows<FactRef>(select, [](const Statement& row) -> Result<FactRef> {
        FactRef ref;
        ref.fact_id = KV_TRY(read_int64(row, 0));
        ref.memory_id = KV_TRY(read_int64(row, 1));
        ref.value = KV_TRY(read_text(row, 2));
        ref.as_of = KV_TRY(read_int64(row, 3));
        ref.title = KV_TRY(read_text(row, 4));
        ref.activity_id = KV_TRY(read_int64(row, 5));
        return ref;
    });
}

Result<std::vector<Fact>> FactStore::memory_facts(std::span<const int64_t> memory_ids) {
    static const std::string sql = fmt::format(
        "SELECT {} FROM facts f WHERE f.memory_id = ?1 AND f.status = 'active' ORDER BY f.origin "
        "DESC, f.id",
        kFactColumns);
    // Cached too (attach_facts asks once per card); conflicting_values takes one other cached
    // statement meanwhile, which leaves this one in the cache.
    Statement& select = *KV_TRY(db_.cached(sql));
    std::vector<Fact> facts;
    for (int64_t memory_id : memory_ids) {
        select.reset();
        select.bind(1, memory_id);
        std::vector<Fact> of_memory = KV_TRY(read_rows<Fact>(select, fact_from_row));
        for (Fact& fact : of_memory) {
            fact.conflicts = KV_TRY(conflicting_values(fact));
            facts.push_back(std::move(fact));
        }
    }
    return facts;
}

}  // namespace kv::store
