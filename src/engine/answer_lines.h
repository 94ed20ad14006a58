// The clean-up of list answers: lines in which the model explains that an item does not
// count are removed before the answer is shown. Pure; safe from any thread, no lock.
#pragma once

#include <array>
#include <string_view>

namespace kv::engine {

// Phrases by which a line says that an item does not count; lower-case, ASCII apostrophes,
// tried in this order.
inline constexpr std::array<std::string_view, 18> kExclusionPhrases = {
    "does not count",   "doesn't count",   "do not count",         "not count",
    "does not qualify", "doesn't qualify", "not within",           "outside the window",
    "outside this",     "falls outside",   "is not expiring this", "not this month",
    "not this week",    "not this year",   "before this month",    "after this month",
    "so it is not",     "so it does not"};

// False when the lower-cased line holds an exclusion phrase and the line also cites a source
// (holds "["); true otherwise, also for a line without any phrase.
[[nodiscard]] bool lacks_markers(std::string_view line);

// Whether a line of a list answer stays. Removed (false), by the first rule that holds: after
// leading white space the lower-cased line begins with "note:"; after leading white space the
// line begins with "(Note" in exactly this case; the lower-cased line holds an exclusion phrase
// and "note:" or "however"; or lacks_markers is false. The caller cuts the answer into lines
// (base::cut_into_lines) and joins the lines kept with single line feeds.
[[nodiscard]] bool keeps_answer_line(std::string_view line);

}  // namespace kv::engine
