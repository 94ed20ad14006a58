// The pill's three meeting feeds as commands: the brief before a meeting (who is coming, the
// last memory that concerned them, their open tasks), the live feed of the meeting being
// recorded, and the recap of the meeting that ended last. Store reads are short holds of the
// Store lock, but the brief's, which take the caller's names and title, run on a search
// connection (state::search_store); a failed read counts as nothing found, so none of these
// fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "meetings/pill_feed.h"
#include "state/fwd.h"

namespace kv::commands {

inline constexpr int64_t kRecapWindowMs = 14'400'000;
inline constexpr int64_t kBriefRecentMs = 600'000;
inline constexpr size_t kBriefOpenItems = 4;

// One person a cleaned attendee name, in the attendees' order; each distinct name is looked up
// once, the first 64 of them within the search's time bound, and a name past those is listed
// as not known.
[[nodiscard]] meetings::PillBrief pill_meeting_brief(state::AppState& state, std::string_view title,
                                                     const std::vector<std::string>& attendees,
                                                     int64_t now);
// Refuses more than kMostListEntries attendees (commands/list_limit.h).
[[nodiscard]] Result<meetings::PillBrief> pill_brief(state::AppState& state, std::string title,
                                                     std::vector<std::string> attendees);

// The newest of the four newest meetings that is 'done' and ended within `window` of `now`.
[[nodiscard]] std::optional<meetings::PillRecap> pill_recap_at(state::AppState& state, int64_t now,
                                                               int64_t window);
[[nodiscard]] std::optional<meetings::PillRecap> pill_recap(state::AppState& state);

// The feed of the meeting being recorded; an empty feed, the kept one untouched, when nothing
// records.
[[nodiscard]] meetings::PillLiveFeed pill_live_feed(state::AppState& state);

}  // namespace kv::commands
