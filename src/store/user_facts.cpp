#include "store/user_facts.h"

#include <algorithm>

#include "store/normal_forms.h"

namespace kv::store {

bool key_in_list(std::span<const UserFact> user_facts, std::string_view key) {
    return std::ranges::any_of(user_facts, [key](const UserFact& fact) {
        return fact_key(fact.subject, fact.attribute) == key;
    });
}

}  // namespace kv::store
