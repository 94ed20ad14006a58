// A signed 64-bit decimal number as organisation sync reads the join time and a policy's
// time of issue: digits with at most one leading "+" or "-", nothing else (no white space).
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kv::sync {

[[nodiscard]] std::optional<int64_t> parse_signed_decimal(std::string_view text);

}  // namespace kv::sync
