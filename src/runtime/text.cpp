#include "runtime/text.h"

#include "base/unicode.h"

namespace kv::runtime {

std::string truncate_prompt(std::string_view text, size_t budget) {
    if (base::char_count(text) <= budget) return std::string(text);
    size_t head = budget * 6 / 10;
    size_t tail = budget >= head + 40 ? budget - head - 40 : 0;
    std::string out;
    out.reserve(text.size());
    out.append(base::first_chars(text, head));
    out.append(kShortenedMarker);
    out.append(base::last_chars(text, tail));
    return out;
}

}  // namespace kv::runtime
