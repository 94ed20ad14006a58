// SQLite's own words that a command turns into a sentence of its own before they reach the
// caller. Constants only; any thread.
#pragma once

#include <string_view>

namespace kv::commands {

// What a write answers when a row names, by a foreign key, a row that does not exist (an
// alias of an unknown entity, a message of an unknown conversation).
inline constexpr std::string_view kForeignKeyFailed = "FOREIGN KEY constraint failed";

}  // namespace kv::commands
