// Which outbox entries stay after a push: the sync cycle collects the keys that the server's
// answer settled and keeps, in order, the entries this filter lets through. Pure; safe from
// any thread, no lock.
#pragma once

#include <compare>
#include <cstdint>
#include <set>
#include <string>

#include "store/outbox_entry.h"

namespace kv::sync {

// (kind, item id, operation): byte-for-byte on the texts, numeric on the id.
struct OutboxKey {
    std::string kind;
    int64_t item_id = 0;
    std::string op;
    auto operator<=>(const OutboxKey&) const = default;
};

using SettledSet = std::set<OutboxKey>;

[[nodiscard]] OutboxKey outbox_key(const store::OutboxEntry& entry);

// True when the settled set does not hold the entry's key: the entry stays in the outbox. The
// same item under the other operation, or another kind with the same id, stays.
[[nodiscard]] bool outbox_entry_unsettled(const SettledSet& settled,
                                          const store::OutboxEntry& entry);

}  // namespace kv::sync
