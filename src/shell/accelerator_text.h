// The pieces of an accelerator text: every part between two "+" (a text with none is one
// piece; a trailing "+" gives an empty last piece). Shared by the shortcut service's parser
// and the normalising of what the user typed, so that both cut a text the same way.
#pragma once

#include <string_view>
#include <vector>

namespace kv::shell {

[[nodiscard]] std::vector<std::string_view> split_plus(std::string_view text);

}  // namespace kv::shell
