// The organisation membership of this computer: the record of the organisation whose seat it
// holds, or none. Other modules only ask whether a record exists and read its fields (the
// engine choice reads `serverUrl`).
//
// The record sits in one process-wide cache behind its own lock (base::lock), taken only to
// copy the record in or out. Joining and leaving an organisation are not built yet, so nothing
// ever fills the cache with a record in the program: until then this computer belongs to no
// organisation. `remember` is how the membership code (and tests) put a record in.
// Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/org_seat.h"

namespace kv::sync {

namespace membership {

// A copy of the cached membership, none when this computer belongs to no organisation.
[[nodiscard]] std::optional<store::OrgSeat> current();

// Replaces the cached membership (none: no organisation). Whoever changes the membership calls
// it, and also forgets the engine's relay route (engine::forget_proxy_route).
void remember(std::optional<store::OrgSeat> seat);

}  // namespace membership
}  // namespace kv::sync
