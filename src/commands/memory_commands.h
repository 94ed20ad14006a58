// Bodies of the commands that list, show and change memories (the Memories, Today, Ask and Map
// pages): the memories list and one memory's detail, the user's edit, pins and keep-or-ignore
// feedback, forgetting a term everywhere, the day's figures and the recent decisions.
//
// Command tasks, any thread of the async run time. Each body holds the Store lock only for its
// own store calls (the query's embedding is made before it is taken) and lets it go before an
// event is emitted or the engine is woken.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "commands/argument_records.h"
#include "json/writer.h"
#include "state/fwd.h"
#include "store/forget.h"
#include "store/knowledge_records.h"
#include "store/memory_card.h"
#include "store/memory_queries.h"

namespace kv::commands {

inline constexpr uint32_t kDefaultMemoryLimit = 200;
inline constexpr uint32_t kLargestMemoryLimit = 1000;
// The captured text shown with a memory.
inline constexpr size_t kDetailTextBudget = 6000;
// list_decisions without `since`: the last 30 days; the window ends a day after now.
inline constexpr int64_t kDecisionWindowMs = 2'592'000'000;
using base::kDayMs;
// day_stats: open tasks created from a week before the day.
inline constexpr int64_t kOpenTaskLookBackMs = 604'800'000;
inline constexpr uint32_t kDayCardLimit = 200;

inline constexpr std::string_view kMemoryNotFound = "memory not found";
inline constexpr std::string_view kTitleNeeded = "A memory needs a title";
inline constexpr std::string_view kMemoryChanged =
    "This memory changed while you were editing it. Open it again.";
inline constexpr std::string_view kTermTooShort = "Enter at least two characters";

// The newest cards (or, with a query that is not blank, the best matches by words and by
// meaning), kept ones only unless `kept_only` is false (absent: true), at most `limit` (absent:
// 200, at most 1,000); with `dropped_only` (absent: false) only the dropped ones of those. Each
// card carries at most 12 of its facts.
[[nodiscard]] Result<std::vector<store::MemoryCard>> list_memories(
    state::AppState& state, std::optional<std::string> query, std::optional<bool> kept_only,
    std::optional<uint32_t> limit, std::optional<bool> dropped_only);

// {"card", "text"}: one memory's card with all its facts, and its activity's captured text.
struct MemoryDetail {
    store::MemoryCard card;
    std::string text;
};
void write_json(json::Writer& w, const MemoryDetail& detail);

[[nodiscard]] Result<MemoryDetail> memory_detail(state::AppState& state, int64_t id);

// The user's edit: a list of more than 200 entries refused, the lists cleaned (clean_list)
// before the Store lock is taken, the memory kept, marked edited, its entity
// links rebuilt and its vector dropped; the engine woken and "memories-changed" emitted.
// With `before` (the memory as the editor showed it), nothing is stored when the stored
// memory differs from it: another edit or a forgotten term came in meanwhile. Answers the
// card as stored, with all its facts.
[[nodiscard]] Result<store::MemoryCard> update_memory(state::App& app, state::AppState& state,
                                                      int64_t id, MemoryEdit edit,
                                                      std::optional<MemoryEdit> before);

// Both refuse more than kMostListEntries ids (commands/list_limit.h), changing nothing.
[[nodiscard]] Status set_pinned(state::AppState& state, std::vector<int64_t> ids, bool pinned);

// "keep" and "ignore" (exactly) are stored; anything else, or none, clears the feedback.
[[nodiscard]] Status memory_feedback(state::AppState& state, std::vector<int64_t> ids,
                                     std::optional<std::string> feedback);

// Forgets the term (trimmed, at least two characters) everywhere, then what Ask keeps in
// memory; removes the answer files that held it, the scan copies and pictures of the rows
// that held it, and finishes whatever clean-up an earlier forget or wipe left owed
// (commands/made_files.h); logs the counts (never the term), wakes the engine, emits
// "memories-changed".
[[nodiscard]] Result<store::ForgetCounts> forget_term(state::App& app, state::AppState& state,
                                                      std::string term);
// The forgetting itself (Store::forget_term): the search through every table made first on
// the read connection (state/read_ahead.h), the Store lock held only while the rows found
// change, or while everything is searched again when a write came in between. `owed_files`
// are written down as owed with the rows (store/owed_cleanup.h).
[[nodiscard]] Result<store::ForgetCounts> forget_everywhere(
    state::AppState& state, std::string_view term, const std::vector<std::string>& owed_files = {});

// The Today page's figures for the local day holding `ms` (local midnight to local midnight).
// {"memories", "openTasks", "openTaskCount", "timeByApp"}.
struct DayStats {
    uint64_t memories = 0;  // kept cards of the day, counted up to 200
    std::vector<store::Task> open_tasks;
    int64_t open_task_count = 0;
    std::vector<std::pair<std::string, int64_t>> time_by_app;
};
void write_json(json::Writer& w, const DayStats& stats);

[[nodiscard]] Result<DayStats> day_stats(state::AppState& state, int64_t ms);

// The decisions of memories whose activity started from `since` (absent: 30 days ago) to a
// day after now, not ignored, newest first.
[[nodiscard]] Result<std::vector<store::Decision>> list_decisions(state::AppState& state,
                                                                  std::optional<int64_t> since);

}  // namespace kv::commands
