// The marks of what the engine sends at most once a day (the morning and evening briefs, the
// day's "Remember when") or once a week (the why reminder): each kind keeps, in one row of the
// settings table ("sent:{kind}"), the local day or the instant it last went out, so that a
// restart does not send it again. The in-memory marks of the senders stay the first check;
// these rows are what a new run starts from.
//
// A mark that cannot be read counts as none and one that cannot be written is logged (Warn):
// the run's own in-memory mark still holds. Any thread; each call takes the Store lock for one
// read or one write, so call with no other lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/fwd.h"

namespace kv::engine {

// The settings row of a kind's mark: "sent:" and the kind.
[[nodiscard]] std::string sent_mark_key(std::string_view kind);

// The kind's mark as stored; none when there is none or it cannot be read.
[[nodiscard]] std::optional<std::string> sent_mark(state::AppState& state, std::string_view kind);

// Whether the kind's mark names `day` ("YYYY-MM-DD").
[[nodiscard]] bool sent_on(state::AppState& state, std::string_view kind, std::string_view day);

// Stores `value` (a day, or an instant in decimal milliseconds) as the kind's mark.
void mark_sent(state::AppState& state, std::string_view kind, std::string_view value);

}  // namespace kv::engine
