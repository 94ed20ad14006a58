// Bodies of the signal commands behind the Today page's ranked loose ends: `signals` reads a
// day's signals with the day's closeness to the why, `refresh_signals` rebuilds today's at once,
// `rank_signals` stores the order the user dragged them into and `set_signal_state` pins,
// closes, reopens or dismisses one. The user's verdicts teach the signal weights.
//
// Command tasks, several at a time. Each body takes the Store lock for one query at a time and
// the Settings lock alone (never both, except signal learning, which takes the Store lock
// inside the Settings lock); events go out after the locks are released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "json/writer.h"
#include "state/fwd.h"
#include "store/signal.h"

namespace kv::commands {

// The answer of `signals`: {"day", "signals", "alignment", "whySet"}, alignment null or
// [score, memories, near].
struct DaySignals {
    std::string day;
    std::vector<store::Signal> signals;
    std::optional<std::tuple<double, int64_t, int64_t>> alignment;
    bool why_set = false;
    bool operator==(const DaySignals&) const = default;
};
void write_json(json::Writer& w, const DaySignals& day);

// The signals of the local day of `ms` (none: today, rebuilt first when it has none yet), with
// the newest alignment row when it is that day's. A failed rebuild or a failed read is the
// error.
[[nodiscard]] Result<DaySignals> signals(state::AppState& state, std::optional<int64_t> ms);

// Rebuilds today's signals and realigns today; emits "signals-changed"; the number kept.
[[nodiscard]] Result<uint64_t> refresh_signals(state::App& app, state::AppState& state);

// The user's order of today's signals; each of the first three ids that came from rank 4 or
// below teaches "up". Emits "signals-changed".
[[nodiscard]] Status rank_signals(state::App& app, state::AppState& state,
                                  std::vector<int64_t> ids);

// "open", "done", "noise" or "pinned" ("unknown state" otherwise, before any lock); "no such
// signal" for an unknown id. A task signal marked done closes its task as the user's. The state
// teaches the weights; emits "signals-changed".
[[nodiscard]] Status set_signal_state(state::App& app, state::AppState& state, int64_t id,
                                      std::string new_state);

// Rebuilds today's signals and realigns today (the settings thread, when the why or the ways
// changed); failures are logged.
void refresh_after_why_change(state::AppState& state);

// Starts that refresh on a command thread of its own, which emits "signals-changed" when done;
// a thread that cannot start is logged.
void start_signals_refresh(state::App& app);
// How many of those threads have not finished yet (a test waits for none before it ends).
[[nodiscard]] int running_signal_refreshes();

}  // namespace kv::commands
