#include "store/facts.h"

#include <array>

#include "store/columns.h"

namespace kv::store {

const json::Record<FactRef>& FactRef::json_record() {
    static const std::array fields{
        json::field<&FactRef::fact_id>("factId"), json::field<&FactRef::memory_id>("memoryId"),
        json::field<&FactRef::value>("value"),    json::field<&FactRef::as_of>("asOf"),
        json::field<&FactRef::title>("title"),    json::field<&FactRef::activity_id>("activityId"),
    };
    static const json::Record<FactRef> record("FactRef", fields);
    return record;
}

const json::Record<Fact>& Fact::json_record() {
    static const std::array fields{
        json::field<&Fact::id>("id"),           json::field<&Fact::memory_id>("memoryId"),
        json::field<&Fact::subject>("subject"), json::field<&Fact::attribute>("attribute"),
        json::field<&Fact::value>("value"),     json::field<&Fact::as_of>("asOf"),
        json::field<&Fact::origin>("origin"),   json::field<&Fact::owner>("owner"),
        json::field<&Fact::stance>("stance"),   json::field<&Fact::conflicts>("conflicts"),
    };
    static const json::Record<Fact> record("Fact", fields);
    return record;
}

Result<Fact> fact_from_row(const Statement& row) {
    Fact fact;
    fact.id = KV_TRY(read_int64(row, 0));
    fact.memory_id = KV_TRY(read_int64(row, 1));
    fact.subject = KV_TRY(read_text(row, 2));
    fact.attribute = KV_TRY(read_text(row, 3));
    fact.value = KV_TRY(read_text(row, 4));
    fact.as_of = KV_TRY(read_int64(row, 5));
    fact.origin = KV_TRY(read_text(row, 6));
    fact.owner = KV_TRY(read_text(row, 7));
    fact.stance = KV_TRY(read_text(row, 8));
    return fact;
}

}  // namespace kv::store
