#include "engine/answer_lines.h"

#include <algorithm>
#include <string>

#include "base/unicode.h"

namespace kv::engine {
namespace {

bool holds_exclusion_phrase(std::string_view lower_line) {
    return std::ranges::any_of(kExclusionPhrases, [lower_line](std::string_view phrase) {
        return lower_line.find(phrase) != std::string_view::npos;
    });
}

}  // namespace

bool lacks_markers(std::string_view line) {
    if (!holds_exclusion_phrase(base::to_lower(line))) return true;
    return line.find('[') == std::string_view::npos;
}

bool keeps_answer_line(std::string_view line) {
    const std::string lower = base::to_lower(line);
    if (base::trim_start(lower).starts_with("note:")) return false;
    if (base::trim_start(line).starts_with("(Note")) return false;
    if (holds_exclusion_phrase(lower) &&
        (lower.find("note:") != std::string::npos || lower.find("however") != std::string::npos)) {
        return false;
    }
    return lacks_markers(line);
}

}  // namespace kv::engine
