// The command table: every command the front end can call, fixed when the program is built.
//
// 170 rows, one per command (bridge/command_entry.h says what a row holds). Finding a name takes
// one length test and then whole-name, byte-for-byte comparisons against the names of exactly
// that length; letter case counts, nothing is trimmed, and nothing is allocated or hashed.
//
// Constant data; any thread.
#pragma once

#include <span>
#include <string_view>

#include "bridge/command_entry.h"

namespace kv::bridge {

inline constexpr size_t kCommandCount = 170;
inline constexpr size_t kShortestCommand = 3;
inline constexpr size_t kLongestCommand = 24;

// The row called `name`, or none.
[[nodiscard]] const CommandRow* find_command(std::string_view name) noexcept;

// Every row, ordered by name length and then by name.
[[nodiscard]] std::span<const CommandRow> command_rows() noexcept;

}  // namespace kv::bridge
