// The bodies of the activity commands of the Memories page: the listing, one activity with its
// snapshots, deleting one, searching everything captured, typed notes and deleting everything.
//
// Command tasks, any worker thread. The Store lock is held only for the store calls and never
// while an event is emitted or a file is removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "state/fwd.h"
#include "store/activities.h"
#include "store/activity_search.h"

namespace kv::commands {

inline constexpr uint32_t kDefaultActivities = 100;
inline constexpr uint32_t kMaxActivities = 500;
inline constexpr uint32_t kDefaultHits = 50;
inline constexpr uint32_t kMaxHits = 200;
inline constexpr std::string_view kEmptyNote = "Write something first";

[[nodiscard]] Result<std::vector<store::Activity>> list_activities(state::AppState& state,
                                                                   std::optional<int64_t> before,
                                                                   std::optional<uint32_t> limit);
// An unknown id fails with the store's no-row text (store::kNoRows).
[[nodiscard]] Result<store::ActivityDetail> get_activity(state::AppState& state, int64_t id);
// Whether a row was deleted; "activity-changed" and "memories-changed" either way.
[[nodiscard]] Result<bool> delete_activity(state::App& app, state::AppState& state, int64_t id);
// Every word of the query is a plain word: quotes, "*", "NEAR(" and "col:" mean nothing.
[[nodiscard]] Result<std::vector<store::ActivityHit>> search(state::AppState& state,
                                                             std::string query,
                                                             std::optional<uint32_t> limit);
[[nodiscard]] Result<int64_t> add_note(state::App& app, state::AppState& state, std::string text);
// Deletes everything captured and made from it in one transaction, then the pictures and the
// meetings' audio, compacts the file and forgets Ask's answers; a failed transaction changes
// nothing and emits nothing. A compaction that fails after the deletions is logged and the
// answer is still success: the data is gone.
[[nodiscard]] Status wipe_all(state::App& app, state::AppState& state);

}  // namespace kv::commands
