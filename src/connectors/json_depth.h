// A guard for JSON from outside (connector files, answers, script output, MCP results): a
// document nested deeper than the readers walk is refused before it is parsed, so that no
// recursive walk over it can exhaust the stack. Stateless; any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace kv::connectors {

// Arrays and objects may nest 127 deep (the outermost counting as the first); at 128 the
// text is refused with "recursion limit exceeded at line {} column {}".
inline constexpr size_t kJsonDepthLimit = 128;

[[nodiscard]] Status check_json_depth(std::string_view text);

}  // namespace kv::connectors
