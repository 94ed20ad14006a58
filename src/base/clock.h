// The program's clock and hex text. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kv::base {

// One calendar day of 24 hours, in milliseconds (local days can be 23 or 25 hours: see
// local_days.h).
inline constexpr int64_t kDayMs = 86'400'000;

// Milliseconds since 1970-01-01 00:00:00 UTC, rounded down; 0 for a clock set before 1970.
// Every stored time in the program is in these milliseconds.
[[nodiscard]] int64_t now_ms();

// The same rule applied to a given count of nanoseconds since 1970 (negative: before 1970).
[[nodiscard]] int64_t ms_from_unix_ns(int64_t ns_since_epoch);

// Appends two lower-case hex digits per byte, high half first, to `out`.
void push_hex(std::span<const uint8_t> bytes, std::string& out);
void push_hex(std::string_view bytes, std::string& out);

}  // namespace kv::base
