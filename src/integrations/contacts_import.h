// The short names of the user's contacts, taught to the memory once a day while contacts are
// switched on: every first name or nickname that belongs to exactly one contact becomes an
// alias of the person who already carries that contact's full name. No person is made.
//
// The address book is read by the contacts helper ("kovalune-contacts", beside the other
// helpers), run with one empty argument; it prints {"contacts": [{"given", "family",
// "nickname"}]} or {"error": "..."}.
//
// Runs on the memory-engine thread, blocking it while the helper runs (up to 150 s). Locks:
// the Settings alone, the attempt throttle alone, the Store for the alias pass, then the
// Settings with the Store inside for the save; none while the helper runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "state/fwd.h"

namespace kv::integrations {

inline constexpr std::string_view kContactsHelper = "kovalune-contacts";
inline constexpr std::chrono::seconds kContactsTimeout{150};
inline constexpr int64_t kContactsEveryMs = 86'400'000;
inline constexpr std::chrono::seconds kContactsRetryAfter{300};

// One import when due; true when the helper answered with a readable list and the aliases
// were applied.
[[nodiscard]] bool import_contacts(state::AppState& state, int64_t now_ms);

// Forgets when the last attempt began (tests).
void forget_contacts_attempt();

}  // namespace kv::integrations
