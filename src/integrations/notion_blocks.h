// The child blocks of a Notion page that the program creates from a note. Pure; safe from any
// thread, no lock.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace kv::integrations {

// One paragraph block per non-blank line (base::cut_into_lines), for the first 100 of them.
// Each line loses every leading "# ", then every leading "- " (only at the very start: "## x"
// and " - x" keep theirs), and is cut to 2,000 characters; the content may end up empty.
// The blocks are request-body values, so their keys come out in ascending byte order:
// {"object":"block","paragraph":{"rich_text":[{"text":{"content":C},"type":"text"}]},
//  "type":"paragraph"}.
[[nodiscard]] std::vector<nlohmann::json> paragraph_blocks(std::string_view body);

}  // namespace kv::integrations
