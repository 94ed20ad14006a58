// The fact records that the program exchanges: `NewFact` (a fact as the model states it,
// before it is stored), `Fact` (a stored active fact as it is listed, with the other values
// recorded for the same key) and `FactRef` (one such other value); the column list that every
// fact query selects first, and its row reader. Plain values: safe to copy between threads.
// The row reader runs under the Store lock, inside the query that owns the row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "store/db.h"

namespace kv::store {

inline constexpr std::string_view kDefaultFactOwner = "unknown";
inline constexpr std::string_view kDefaultFactStance = "stated";
// The answer to a change of a fact that is gone or no longer active: the page showed a fact
// that has changed meanwhile.
inline constexpr std::string_view kFactChanged =
    "This fact changed since it was shown. Open the memory again.";

struct NewFact {
    std::string subject;
    std::string attribute;
    std::string value;
    std::string owner{kDefaultFactOwner};
    std::string stance{kDefaultFactStance};
    bool operator==(const NewFact&) const = default;
};

// JSON: {"factId", "memoryId", "value", "asOf", "title", "activityId"}.
struct FactRef {
    int64_t fact_id = 0;
    int64_t memory_id = 0;
    std::string value;
    int64_t as_of = 0;
    std::string title;
    int64_t activity_id = 0;
    bool operator==(const FactRef&) const = default;
    static const json::Record<FactRef>& json_record();
};

// JSON: {"id", "memoryId", "subject", "attribute", "value", "asOf", "origin", "owner",
// "stance", "conflicts"}, all required. No status: every listing selects active facts.
struct Fact {
    int64_t id = 0;
    int64_t memory_id = 0;
    std::string subject;
    std::string attribute;
    std::string value;
    int64_t as_of = 0;
    std::string origin;
    std::string owner;
    std::string stance;
    std::vector<FactRef> conflicts;
    bool operator==(const Fact&) const = default;
    static const json::Record<Fact>& json_record();
};

// One fact of a memory as the organisation push reads it, retracted ones included (not a JSON
// record, and without conflicts).
struct MemoryFactRow {
    int64_t id = 0;
    int64_t memory_id = 0;
    std::string subject;
    std::string attribute;
    std::string value;
    int64_t as_of = 0;
    std::string owner;
    std::string stance;
    std::string status;  // "active" or "retracted"
    std::string origin;  // "model" or "user"
    bool operator==(const MemoryFactRow&) const = default;
};

// The columns that each fact query places first after its SELECT; fact_from_row reads them.
inline constexpr std::string_view kFactColumns =
    "f.id, f.memory_id, f.subject, f.attribute, f.value, f.as_of, f.origin, f.owner, f.stance";

// A `Fact` from the first nine columns of the row (kFactColumns), conflicts empty; or the error
// of the first column that cannot be read.
[[nodiscard]] Result<Fact> fact_from_row(const Statement& row);

}  // namespace kv::store
