// The string values of a JSON document, at any depth: visited in text order, or replaced in a
// copy of the text. Forgetting a term reads and rewrites stored JSON this way (a message's
// sources, a recap's sources), so that a name is found in what the strings say, not in how
// the text spells them (escapes, quotes). The walk keeps its open containers on the heap, so
// a document nested to any depth cannot exhaust the stack. Pure; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kv::store {

// Calls `visit` with every string value (object keys are not values), decoded, in text order,
// until it answers true; whether one did. The reader's error when the text is not exactly one
// well-formed JSON value.
[[nodiscard]] Result<bool> any_json_string(std::string_view text,
                                           const std::function<bool(const std::string&)>& visit);

// The text with every string value replaced by what `map` makes of it (none: unchanged). All
// else stays byte for byte: keys, numbers, white space, and the strings that `map` keeps. The
// reader's error when the text is not exactly one well-formed JSON value.
[[nodiscard]] Result<std::string> map_json_strings(
    std::string_view text,
    const std::function<std::optional<std::string>(const std::string&)>& map);

}  // namespace kv::store
