// The organisation server's answer about the state of the organisation's memory: its newest
// change, its number of records and the issue time of its current capture policy. A plain
// value, copied freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kv::sync {

struct Head {
    std::string head;  // "" when absent
    int64_t count = 0;
    std::optional<int64_t> policyIssuedAt;  // ms since 1970
    bool operator==(const Head&) const = default;
};

}  // namespace kv::sync
