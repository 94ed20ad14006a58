// The user's login name as the environment gives it, for the prompts and for telling the
// user's own name among the people of a day. Reads the environment on each call; any thread.
#pragma once

#include <optional>
#include <string>

namespace kv::platform {

// The environment's USERNAME, else USER, trimmed; none when neither is set to valid,
// non-blank text.
[[nodiscard]] std::optional<std::string> login_name();

}  // namespace kv::platform
