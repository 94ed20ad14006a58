// The user's own facts of an activity's memories, as the memory save reads them before it
// replaces a memory, and the test that lets the user's statement of a subject and attribute
// win over the model's. Pure; safe from any thread, no lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kv::store {

// A fact of origin "user": only subject and attribute take part in key_in_list.
struct UserFact {
    std::string subject;
    std::string attribute;
    std::string value;
    int64_t as_of = 0;
    std::string status;  // "active" or "retracted"
    int64_t created_at = 0;
};

// True when some fact of the list has this fact key (store::fact_key of its subject and
// attribute, compared byte for byte); false for an empty list.
[[nodiscard]] bool key_in_list(std::span<const UserFact> user_facts, std::string_view key);

}  // namespace kv::store
