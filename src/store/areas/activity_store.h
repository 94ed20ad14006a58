// Activities: started, extended, settled and deleted by the capture and the memory engine, and
// searched with their snapshots (store/activities.cpp, store/activity_search.cpp).
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/activities.h"
#include "store/area.h"

namespace kv::store {

struct ActivityHit;

class ActivityStore : public StoreArea<ActivityStore> {
  public:
    // Every writer's way of starting an activity; `at` is both its start and its end.
    [[nodiscard]] Result<int64_t> insert_activity(std::string_view app_name,
                                                  std::optional<std::string_view> app_path,
                                                  std::string_view window_title,
                                                  std::optional<std::string_view> url, int64_t at,
                                                  std::string_view scope);
    // Moves the end forward to `at` (never back); answers whether the activity exists.
    [[nodiscard]] Result<bool> extend_activity(int64_t id, int64_t at);
    // The same for the activity with this id that started at `started_at`: false when it was
    // deleted, also when a newer activity has taken its id since.
    [[nodiscard]] Result<bool> continue_activity(int64_t id, int64_t started_at, int64_t at);
    [[nodiscard]] Status mark_activity_urgent(int64_t id);
    // Deletes the activity with everything the schema hangs on it (snapshots, its memory with
    // facts, links, tasks and vector, a meeting) and forgets the loaded vector indexes;
    // answers whether there was such an activity.
    [[nodiscard]] Result<bool> delete_activity(int64_t id);
    // Deletes the activity when it has no snapshot and lasted less than `min_length_ms`;
    // answers whether it did.
    [[nodiscard]] Result<bool> delete_trivial_activity(int64_t id, int64_t min_length_ms);
    // Marks pending activities without snapshots that ended before `cutoff` skipped, then
    // answers the one to work on: urgent ones first (however recent), then the oldest pending
    // one that ended before `cutoff`; never one without snapshots.
    [[nodiscard]] Result<std::optional<ActivityForMemory>> next_activity_for_memory(int64_t cutoff);
    // The memory engine's verdict on an activity it picked ("done", "kept_local", "failed",
    // "skipped"). Written only while the activity has no snapshot newer than `snapshot_mark`
    // (ActivityForMemory): a snapshot stored meanwhile set "pending", and that must stand so
    // that the new text is worked on. Answers whether the status was written.
    [[nodiscard]] Result<bool> settle_activity(int64_t id, std::string_view status,
                                               int64_t snapshot_mark);
    // A typed note or a voice note: titled by its first line with content (80 characters;
    // "Note" when none), one minute long, its text stored as written.
    [[nodiscard]] Result<int64_t> add_note(std::string_view text, int64_t at,
                                           std::string_view app_name);
    // An item a connector brought in: one minute long, its text stored as written.
    [[nodiscard]] Result<int64_t> add_imported_activity(std::string_view app_name,
                                                        std::string_view title,
                                                        std::optional<std::string_view> url,
                                                        std::string_view text, int64_t at);
    // A copied text (the clipboard watcher's): joins the newest "Clipboard" activity that
    // ended at most `join_window_ms` before `at`, else starts one titled by the text's first
    // line with content ("Copied text" when none) and one second long; the text is stored
    // as "Copied:\n" and the text. Answers the activity's id.
    [[nodiscard]] Result<int64_t> add_clipboard_text(std::string_view text, int64_t at,
                                                     int64_t join_window_ms);
    // The newest snapshot of the activity captured at `captured_at`; none when there is none
    // (capture looks it up again to give it the picture taken after the Store lock was let go).
    [[nodiscard]] Result<std::optional<int64_t>> snapshot_at(int64_t activity_id,
                                                             int64_t captured_at);
    // The activities started before `before` (all when none), newest first, at most `limit`.
    [[nodiscard]] Result<std::vector<Activity>> activities_before(std::optional<int64_t> before,
                                                                  int64_t limit);
    // Applies a scope rule ("work" or "personal" for a program and its address; the caller's
    // privacy::scope_rule) again to the activities started at `since` or later, in one
    // transaction; answers how many changed.
    using ScopeRule = std::function<std::string_view(std::string_view app_name,
                                                     std::optional<std::string_view> url)>;
    [[nodiscard]] Result<int64_t> rescope_activities(int64_t since, const ScopeRule& scope_of);

    // Activity and snapshot search (store/activity_search.cpp).
    [[nodiscard]] Result<std::vector<ActivityHit>> search_activities(std::string_view query,
                                                                     uint32_t limit);
    [[nodiscard]] Result<std::vector<ActivityHit>> match_activities(std::string_view match,
                                                                    uint32_t limit);
};

}  // namespace kv::store
