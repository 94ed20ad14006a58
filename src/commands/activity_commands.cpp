#include "commands/activity_commands.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "backup/restore.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/path_inside.h"
#include "base/unicode.h"
#include "commands/made_files.h"
#include "engine/answer_cache.h"
#include "engine/recording.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/db.h"

namespace kv::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "kovalune_desktop_lib::commands";

void emit(state::App& app, std::string_view event) {
    (void)app.host().emit(event, nullptr);
}

}  // namespace

Result<std::vector<store::Activity>> list_activities(state::AppState& state,
                                                     std::optional<int64_t> before,
                                                     std::optional<uint32_t> limit) {
    const uint32_t wanted = std::min(limit.value_or(kDefaultActivities), kMaxActivities);
    return base::lock(state.store)->activities_before(before, wanted);
}

Result<store::ActivityDetail> get_activity(state::AppState& state, int64_t id) {
    std::optional<store::ActivityDetail> detail =
        KV_TRY(base::lock(state.store)->activity_snapshots(id));
    if (!detail) return fail(std::string(store::kNoRows));
    return std::move(*detail);
}

Result<bool> delete_activity(state::App& app, state::AppState& state, int64_t id) {
    std::vector<std::string> pictures =
        base::lock(state.store)->snapshot_images(id).value_or(std::vector<std::string>());
    const bool deleted = KV_TRY(base::lock(state.store)->delete_activity(id));
    // A picture path is a row's data: only a file of the shots folder is deleted, never what
    // a row restored or written elsewhere names.
    const fs::path shots = state.db_path.parent_path() / "shots";
    std::error_code ec;
    for (const std::string& picture : pictures) {
        if (base::path_inside(picture, shots) && !fs::is_directory(fs::symlink_status(picture, ec)))
            fs::remove(picture, ec);
    }
    emit(app, "activity-changed");
    emit(app, "memories-changed");
    return deleted;
}

Result<std::vector<store::ActivityHit>> search(state::AppState& state, std::string query,
                                               std::optional<uint32_t> limit) {
    const uint32_t wanted = std::min(limit.value_or(kDefaultHits), kMaxHits);
    // On a search connection: up to its time bound, the search keeps no other command waiting.
    return state::search_store(
        state, [&](store::Store& store) { return store.search_activities(query, wanted); });
}

Result<int64_t> add_note(state::App& app, state::AppState& state, std::string text) {
    const std::string_view note = base::trim(text);
    if (note.empty()) return fail(std::string(kEmptyNote));
    const int64_t id = KV_TRY(base::lock(state.store)->add_note(note, base::now_ms(), "Note"));
    state.engine_wake->store(true);
    emit(app, "activity-changed");
    return id;
}

Status wipe_all(state::App& app, state::AppState& state) {
    // A recording stops first: its meeting is wiped with the rest.
    if (engine::discard_recording(state, std::nullopt)) emit(app, engine::kMeetingsChanged);
    // The wipe writes down what it owes with its rows: the pictures, the audio folders, the
    // answers, the scans and the databases kept by restores (all made from what was just
    // deleted) and the compaction. A stop after the commit leaves them to the next start.
    (void)KV_TRY(base::lock(state.store)->wipe_captured());
    engine::forget_ask_memory();
    const FinishedCleanup finished =
        finish_owed_cleanup(*base::lock(state.store), state.db_path.parent_path());
    if (finished.clearing_owed) state.cleanup_lane.wake();
    // A backup made before now brings all of it back, as it does what a forget took.
    backup::note_forget(state.db_path.parent_path(), base::now_ms());
    // The rows are gone; the clearing of the file follows on the clean-up lane.
    emit(app, "memories-changed");
    emit(app, "activity-changed");
    return ok();
}

}  // namespace kv::commands
