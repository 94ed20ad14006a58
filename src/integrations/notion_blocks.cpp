#include "integrations/notion_blocks.h"

#include <string>

#include "base/text_lines.h"
#include "base/unicode.h"

namespace kv::integrations {
namespace {

constexpr std::size_t kMaxBlocks = 100;         // Notion takes at most 100 children per request
constexpr std::size_t kMaxContentChars = 2000;  // and at most 2,000 characters per text

void strip_repeated_prefix(std::string_view& line, std::string_view prefix) {
    while (line.starts_with(prefix)) line.remove_prefix(prefix.size());
}

}  // namespace

std::vector<nlohmann::json> paragraph_blocks(std::string_view body) {
    std::vector<nlohmann::json> blocks;
    for (std::string_view line : base::cut_into_lines(body)) {
        if (blocks.size() == kMaxBlocks) break;
        if (base::is_blank(line)) continue;
        strip_repeated_prefix(line, "# ");
        strip_repeated_prefix(line, "- ");
        const std::string content(base::first_chars(line, kMaxContentChars));
        nlohmann::json text = {{"type", "text"}, {"text", {{"content", content}}}};
        blocks.push_back({{"object", "block"},
                          {"type", "paragraph"},
                          {"paragraph", {{"rich_text", nlohmann::json::array({text})}}}});
    }
    return blocks;
}

}  // namespace kv::integrations
