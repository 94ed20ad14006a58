// The activities table: capture's activities, notes, imported items, the listing, the memory
// engine's pick and settle, and re-scoping. Called under the Store lock.
#include "store/activities.h"

#include <limits>

#include "base/text_lines.h"
#include "base/unicode.h"
#include "json/record.h"
#include "store/activity_rows.h"
#include "store/settings.h"
#include "store/snapshot_insert.h"
#include "store/store.h"

namespace kv::store {
namespace {

constexpr int64_t kWrittenItemLengthMs = 60'000;
constexpr int64_t kClipboardItemLengthMs = 1'000;
constexpr std::size_t kNoteTitleChars = 80;

// The first line with content, cut to 80 characters and trimmed; `fallback` when none.
std::string title_from_text(std::string_view text, std::string_view fallback) {
    for (std::string_view line : base::cut_at_line_feeds(text)) {
        if (base::is_blank(line)) continue;
        return std::string(base::trim(base::first_chars(base::trim(line), kNoteTitleChars)));
    }
    return std::string(fallback);
}

}  // namespace

void write_json(json::Writer& w, const Activity& activity) {
    w.begin_object();
    json::member(w, "id", activity.id);
    json::member(w, "appName", activity.app_name);
    json::member(w, "appPath", activity.app_path);
    json::member(w, "windowTitle", activity.window_title);
    json::member(w, "url", activity.url);
    json::member(w, "startedAt", activity.started_at);
    json::member(w, "endedAt", activity.ended_at);
    json::member(w, "snapshotCount", activity.snapshot_count);
    json::member(w, "preview", activity.preview);
    json::member(w, "scope", activity.scope);
    w.end_object();
}

void write_json(json::Writer& w, const Snapshot& snapshot) {
    w.begin_object();
    json::member(w, "id", snapshot.id);
    json::member(w, "capturedAt", snapshot.captured_at);
    json::member(w, "text", snapshot.text);
    json::member(w, "raw", snapshot.raw);
    json::member(w, "image", snapshot.image);
    w.end_object();
}

void write_json(json::Writer& w, const ActivityDetail& detail) {
    w.begin_object();
    json::member(w, "activity", detail.activity);
    json::member(w, "snapshots", detail.snapshots);
    w.end_object();
}

Result<int64_t> ActivityStore::insert_activity(std::string_view app_name,
                                               std::optional<std::string_view> app_path,
                                               std::string_view window_title,
                                               std::optional<std::string_view> url, int64_t at,
                                               std::string_view scope) {
    auto* insert =
        KV_TRY(db_.cached("INSERT INTO activities(app_name, app_path, window_title, url, "
                          "started_at, ended_at, scope)\n"
                          "             VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6)"));
    insert->bind_all(app_name, app_path, window_title, url, at, scope);
    KV_TRY(insert->run());
    return db_.last_insert_rowid();
}

Result<bool> ActivityStore::extend_activity(int64_t id, int64_t at) {
    auto* update =
        KV_TRY(db_.cached("UPDATE activities SET ended_at = MAX(ended_at, ?2) WHERE id = ?1"));
    update->bind_all(id, at);
    KV_TRY(update->run());
    return db_.changes() > 0;
}

Result<bool> ActivityStore::continue_activity(int64_t id, int64_t started_at, int64_t at) {
    auto* update = KV_TRY(db_.cached(
        "UPDATE activities SET ended_at = MAX(ended_at, ?2) WHERE id = ?1 AND started_at = ?3"));
    update->bind_all(id, at, started_at);
    KV_TRY(update->run());
    return db_.changes() > 0;
}

Result<bool> ActivityStore::delete_activity(int64_t id) {
    drop_vector_cache();
    auto* remove = KV_TRY(db_.cached("DELETE FROM activities WHERE id = ?1"));
    remove->bind(1, id);
    KV_TRY(remove->run());
    return db_.changes() > 0;
}

Status ActivityStore::mark_activity_urgent(int64_t id) {
    auto* update =
        KV_TRY(db_.cached("UPDATE activities SET memory_status = 'urgent' WHERE id = ?1"));
    update->bind(1, id);
    return update->run();
}

Result<bool> ActivityStore::delete_trivial_activity(int64_t id, int64_t min_length_ms) {
    auto* remove =
        KV_TRY(db_.cached("DELETE FROM activities WHERE id = ?1 AND snapshot_count = 0 AND "
                          "ended_at - started_at < ?2"));
    remove->bind_all(id, min_length_ms);
    KV_TRY(remove->run());
    return db_.changes() > 0;
}

Result<std::optional<ActivityForMemory>> ActivityStore::next_activity_for_memory(int64_t cutoff) {
    auto* skip = KV_TRY(db_.cached(
        "UPDATE activities SET memory_status = 'skipped'\n"
        "             WHERE memory_status = 'pending' AND snapshot_count = 0 AND ended_at < ?1"));
    skip->bind(1, cutoff);
    KV_TRY(skip->run());

    auto* pick = KV_TRY(db_.cached(
        "SELECT id, app_name, window_title, url, started_at, ended_at, scope FROM activities\n"
        "                 WHERE snapshot_count > 0\n"
        "                   AND (memory_status = 'urgent' OR (memory_status = 'pending' AND "
        "ended_at < ?1))\n"
        "                 ORDER BY (memory_status = 'urgent') DESC, started_at ASC LIMIT 1"));
    pick->bind(1, cutoff);
    if (!KV_TRY(pick->step())) {
        pick->reset();
        return std::optional<ActivityForMemory>();
    }
    ActivityForMemory row{
        .id = pick->int64(0),
        .app_name = pick->text(1),
        .window_title = pick->text(2),
        .url = pick->optional_text(3),
        .started_at = pick->int64(4),
        .ended_at = pick->int64(5),
        .scope = pick->text(6),
    };
    pick->reset();

    auto* mark =
        KV_TRY(db_.cached("SELECT COALESCE(MAX(id), 0) FROM snapshots WHERE activity_id = ?1"));
    mark->bind(1, row.id);
    if (KV_TRY(mark->step())) row.snapshot_mark = mark->int64(0);
    mark->reset();
    return std::optional(std::move(row));
}

Result<bool> ActivityStore::settle_activity(int64_t id, std::string_view status,
                                            int64_t snapshot_mark) {
    auto* update = KV_TRY(db_.cached(
        "UPDATE activities SET memory_status = ?2 WHERE id = ?1\n"
        "  AND NOT EXISTS (SELECT 1 FROM snapshots WHERE activity_id = ?1 AND id > ?3)"));
    update->bind_all(id, status, snapshot_mark);
    KV_TRY(update->run());
    return db_.changes() > 0;
}

Result<int64_t> ActivityStore::add_note(std::string_view text, int64_t at,
                                        std::string_view app_name) {
    const std::string title = title_from_text(text, "Note");
    const int64_t id =
        KV_TRY(insert_activity(app_name, std::nullopt, title, std::nullopt, at, "personal"));
    KV_TRY(extend_activity(id, at + kWrittenItemLengthMs));
    KV_TRY(self().add_written_snapshot(id, text, at));
    return id;
}

Result<int64_t> ActivityStore::add_clipboard_text(std::string_view text, int64_t at,
                                                  int64_t join_window_ms) {
    auto* find =
        KV_TRY(db_.cached("SELECT id FROM activities WHERE app_name = 'Clipboard' AND ended_at >= "
                          "?1 ORDER BY ended_at DESC LIMIT 1"));
    find->bind(1, at - join_window_ms);
    std::optional<int64_t> joined;
    if (KV_TRY(find->step())) joined = find->int64(0);
    int64_t id = 0;
    if (joined) {
        id = *joined;
        KV_TRY(extend_activity(id, at));
    } else {
        id = KV_TRY(insert_activity("Clipboard", std::nullopt, title_from_text(text, "Copied text"),
                                    std::nullopt, at, "personal"));
        KV_TRY(extend_activity(id, at + kClipboardItemLengthMs));
    }
    KV_TRY(self().add_snapshot(id, "Copied:\n" + std::string(text), at));
    return id;
}

Result<std::optional<int64_t>> ActivityStore::snapshot_at(int64_t activity_id,
                                                          int64_t captured_at) {
    auto* query =
        KV_TRY(db_.cached("SELECT id FROM snapshots WHERE activity_id = ?1 AND captured_at = ?2 "
                          "ORDER BY id DESC LIMIT 1"));
    query->bind_all(activity_id, captured_at);
    if (!KV_TRY(query->step())) return std::optional<int64_t>();
    return std::optional<int64_t>(query->int64(0));
}

Result<int64_t> ActivityStore::add_imported_activity(std::string_view app_name,
                                                     std::string_view title,
                                                     std::optional<std::string_view> url,
                                                     std::string_view text, int64_t at) {
    int64_t id = 0;
    auto write = [&]() -> Status {
        id = KV_TRY(insert_activity(app_name, std::nullopt, title, url, at, "personal"));
        KV_TRY(extend_activity(id, at + kWrittenItemLengthMs));
        if (!base::is_blank(text)) KV_TRY(insert_snapshot(db_, id, at, text, ""));
        return ok();
    };
    // Inside a caller's transaction (a batch of imported items) it is part of that one.
    KV_TRY(sqlite3_get_autocommit(db_.handle()) ? db_.transaction(write) : write());
    return id;
}

Result<std::vector<Activity>> ActivityStore::activities_before(std::optional<int64_t> before,
                                                               int64_t limit) {
    auto* query = KV_TRY(db_.cached(
        std::string("SELECT ") + std::string(kActivityColumns) +
        " FROM activities a WHERE a.started_at < ?1 ORDER BY a.started_at DESC LIMIT ?2"));
    query->bind_all(before.value_or(std::numeric_limits<int64_t>::max()), limit);
    std::vector<Activity> rows;
    Status read = [&]() -> Status {
        while (KV_TRY(query->step())) rows.push_back(KV_TRY(activity_row(*query)));
        return ok();
    }();
    query->reset();
    KV_TRY(std::move(read));
    return rows;
}

Result<int64_t> ActivityStore::rescope_activities(int64_t since, const ScopeRule& scope_of) {
    struct Row {
        int64_t id;
        std::string app_name;
        std::optional<std::string> url;
        std::string scope;
    };
    std::vector<Row> rows;
    {
        auto select = KV_TRY(
            db_.prepare("SELECT id, app_name, url, scope FROM activities WHERE started_at >= ?1"));
        select.bind(1, since);
        while (KV_TRY(select.step()))
            rows.push_back(
                {select.int64(0), select.text(1), select.optional_text(2), select.text(3)});
    }
    int64_t changed = 0;
    Status done = db_.transaction([&]() -> Status {
        auto update = KV_TRY(db_.prepare("UPDATE activities SET scope = ?2 WHERE id = ?1"));
        for (const Row& row : rows) {
            std::optional<std::string_view> url;
            if (row.url) url = *row.url;
            const std::string_view scope = scope_of(row.app_name, url);
            if (scope == row.scope) continue;
            update.reset();
            update.bind_all(row.id, scope);
            KV_TRY(update.run());
            ++changed;
        }
        return ok();
    });
    KV_TRY(std::move(done));
    return changed;
}

}  // namespace kv::store

namespace kv::store {

Result<Activity> activity_row(const Statement& row) {
    KV_TRY(row.require_type(0, SQLITE_INTEGER));
    KV_TRY(row.require_type(1, SQLITE_TEXT));
    KV_TRY(row.require_type(2, SQLITE_TEXT, true));
    KV_TRY(row.require_type(3, SQLITE_TEXT));
    KV_TRY(row.require_type(4, SQLITE_TEXT, true));
    KV_TRY(row.require_type(5, SQLITE_INTEGER));
    KV_TRY(row.require_type(6, SQLITE_INTEGER));
    KV_TRY(row.require_type(7, SQLITE_INTEGER));
    KV_TRY(row.require_type(8, SQLITE_TEXT, true));
    KV_TRY(row.require_type(9, SQLITE_TEXT));
    return Activity{
        .id = row.int64(0),
        .app_name = row.text(1),
        .app_path = row.optional_text(2),
        .window_title = row.text(3),
        .url = row.optional_text(4),
        .started_at = row.int64(5),
        .ended_at = row.int64(6),
        .snapshot_count = row.int64(7),
        .preview = row.optional_text(8),
        .scope = row.text(9),
    };
}

}  // namespace kv::store
