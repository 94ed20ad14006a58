// Deleting everything captured and everything made from it, as one transaction, and the
// compaction that follows; the clean-up a forget or a wipe owes. Called under the Store lock.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "store/columns.h"
#include "store/owed_cleanup.h"
#include "store/store.h"

namespace kv::store {
namespace {

// In this order; the cascades of the schema take facts, links, vectors and messages along.
constexpr std::array<std::string_view, 21> kWipeStatements = {
    "DELETE FROM meetings",
    "DELETE FROM files",
    "DELETE FROM tasks",
    "DELETE FROM memory_entities",
    "DELETE FROM entities",
    "DELETE FROM memories",
    "DELETE FROM snapshots",
    "DELETE FROM activities",
    "DELETE FROM source_lines",
    "DELETE FROM conversations",
    "DELETE FROM recaps",
    "DELETE FROM signals",
    "DELETE FROM alignment_days",
    "DELETE FROM board_positions",
    "DELETE FROM board_links",
    "DELETE FROM board_notes",
    // A pending send would push an item that no longer exists; a pending take-back still has
    // to reach the organisation.
    "DELETE FROM sync_outbox WHERE op = 'upsert'",
    "INSERT INTO file_chunks_fts(file_chunks_fts) VALUES ('rebuild')",
    // External content: its delete trigger only adds tombstones, and the older segments keep
    // every word of the deleted facts until rebuilt.
    "INSERT INTO facts_fts(facts_fts) VALUES ('rebuild')",
    "INSERT INTO memories_fts(memories_fts) VALUES ('rebuild')",
    "INSERT INTO snapshots_fts(snapshots_fts) VALUES ('rebuild')",
};

}  // namespace

Result<std::vector<std::string>> WipeStore::wipe_captured() {
    drop_vector_cache();
    std::vector<std::string> audio_dirs;
    Status wiped = db_.transaction([&]() -> Status {
        Statement select = KV_TRY(db_.prepare(
            "SELECT audio_dir FROM meetings WHERE audio_dir IS NOT NULL AND audio_dir != ''"));
        audio_dirs = KV_TRY(
            read_rows<std::string>(select, [](const Statement& row) { return read_text(row, 0); }));
        for (std::string_view statement : kWipeStatements) KV_TRY(db_.exec(statement));
        KV_TRY(db_.exec("INSERT INTO activities_fts(activities_fts) VALUES ('rebuild')"));
        // What the wipe still owes once committed: the files made from the rows, the audio
        // folders, and the file rewritten without the old pages.
        KV_TRY(
            execute(db_, "INSERT INTO owed_cleanup(kind, path) VALUES (?1, '')", kOwedMadeFiles));
        for (const std::string& dir : audio_dirs)
            KV_TRY(execute(db_, "INSERT INTO owed_cleanup(kind, path) VALUES (?1, ?2)", kOwedFile,
                           dir));
        return owe_cleanup(db_, kOwedCompaction, "");
    });
    KV_TRY(std::move(wiped));
    return audio_dirs;
}

Status owe_cleanup(Connection& db, std::string_view kind, std::string_view path) {
    // Owed already: a walk under way may have passed pages that this change rewrote, and a
    // merge under way gathered the segments of before it, without this change's tombstones;
    // both start again. The made files are owed once.
    std::string_view owed_already;
    if (kind == kOwedCompaction) {
        path = "";
        owed_already = "UPDATE owed_cleanup SET path = ?2 WHERE kind = ?1";
    } else if (kind == kOwedIndex) {
        owed_already =
            "UPDATE owed_cleanup SET path = ?2 WHERE kind = ?1 AND (path = ?2 OR "
            "substr(path, 1, length(?2) + 1) = ?2 || ':')";
    } else if (kind != kOwedFile) {
        owed_already = "UPDATE owed_cleanup SET path = ?2 WHERE kind = ?1 AND path = ?2";
    }
    if (!owed_already.empty()) {
        KV_TRY(execute(db, owed_already, kind, path));
        if (db.changes() > 0) return ok();
    }
    return execute(db, "INSERT INTO owed_cleanup(kind, path) VALUES (?1, ?2)", kind, path);
}

Result<OwedCleanup> WipeStore::owed_cleanup() {
    OwedCleanup owed;
    Statement select = KV_TRY(db_.prepare("SELECT id, kind, path FROM owed_cleanup ORDER BY id"));
    for (;;) {
        if (!KV_TRY(select.step())) break;
        const int64_t id = KV_TRY(read_int64(select, 0));
        const std::string kind = KV_TRY(read_text(select, 1));
        if (kind == kOwedFile)
            owed.files.push_back({id, KV_TRY(read_text(select, 2))});
        else if (kind == kOwedMadeFiles)
            owed.made_files.push_back(id);
        else if (kind == kOwedIndex)
            owed.indexes.push_back(KV_TRY(read_text(select, 2)));
        else if (kind == kOwedCompaction)
            owed.compaction = true;
    }
    return owed;
}

Status WipeStore::settle_owed(const std::vector<int64_t>& ids) {
    if (ids.empty()) return ok();
    return db_.transaction([&]() -> Status {
        Statement drop = KV_TRY(db_.prepare("DELETE FROM owed_cleanup WHERE id = ?1"));
        for (int64_t id : ids) {
            drop.reset();
            drop.bind(1, id);
            KV_TRY(drop.run());
        }
        return ok();
    });
}

}  // namespace kv::store
