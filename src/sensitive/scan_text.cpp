#include "sensitive/scan_text.h"

namespace kv::sensitive::scan {

std::size_t ascii_digit_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), is_ascii_digit));
}

std::string join_lines(std::span<const std::string> texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += texts[i];
    }
    return joined;
}

}  // namespace kv::sensitive::scan
