#include "base/text_lines.h"

namespace kv::base {

std::vector<std::string_view> cut_at_line_feeds(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t feed = text.find('\n'); feed != std::string_view::npos;
         feed = text.find('\n', start)) {
        lines.push_back(text.substr(start, feed - start));
        start = feed + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::vector<std::string_view> cut_into_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) {
            lines.push_back(text.substr(start));  // a last line without a line feed
            break;
        }
        std::string_view line = text.substr(start, feed - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = feed + 1;
    }
    return lines;
}

}  // namespace kv::base
