// Recaps of longer periods and the recap request: `write_period_review` answers the stored
// review of a week or a month or writes it with the model from the period's memories, its
// decisions and the commitments still open (the day briefing's system text, clean-up and
// storage, and its rule for provisional rows); `write_recap` chooses the day, week or month of
// a recap request and leaves the Markdown copies; `period_recaps` is the memory engine's step
// that writes the previous month's review from the 3rd of a month.
//
// Threads and locks as the day briefing's (engine/day_briefing.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/day_briefing.h"
#include "engine/recap_periods.h"
#include "runtime/stream.h"
#include "state/fwd.h"

namespace kv::engine {

inline constexpr std::string_view kQuietWeek = "A quiet week: nothing was captured.";
inline constexpr std::string_view kQuietMonth = "A quiet month: no memories.";
inline constexpr uint32_t kReviewTokens = 600;
inline constexpr uint32_t kReviewCards = 24;
// A span up to eight days is a week; a longer one a month.
inline constexpr int64_t kLongestWeekMs = 691'200'000;

// The period's stored review unless `force` (or a provisional one once the period is over),
// else written anew and stored; a period without memory cards answers its quiet text and
// stores nothing. A week also gets its Markdown copy.
[[nodiscard]] Result<WrittenRecap> write_period_review(state::AppState& state, const WriterEnv& env,
                                                       const RecapPeriod& period, bool force,
                                                       const runtime::TokenFn& sink);

// The recap of the period holding `ms`: `span` exactly "day" or "month", anything else the week.
[[nodiscard]] Result<WrittenRecap> write_recap(state::AppState& state, const WriterEnv& env,
                                               int64_t ms, std::string_view span, bool force,
                                               const runtime::TokenFn& sink);

// The memory engine's step: from the 3rd of a month, the previous month's review when it has
// no final row; a month without memories gets the quiet row. Half an hour's pause after a
// failure. Whether it wrote (or found) a review.
[[nodiscard]] bool period_recaps(state::AppState& state, const WriterEnv& env);

// Forgets the step's last failure (as a restart does).
void forget_rollup_failure();

}  // namespace kv::engine
