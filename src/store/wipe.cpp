// Deleting everything captured and everything made from it, as one transaction, and the
// compaction that follows. Called under the Store lock.
#include <array>
#include <string_view>

#include "store/columns.h"
#include "store/store.h"

namespace kv::store {
namespace {

// In this order; the cascades of the schema take facts, links, vectors and messages along.
constexpr std::array<std::string_view, 20> kWipeStatements = {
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
        return db_.exec("INSERT INTO activities_fts(activities_fts) VALUES ('rebuild')");
    });
    KV_TRY(std::move(wiped));
    return audio_dirs;
}

Status WipeStore::compact() {
    return db_.exec("VACUUM");
}

}  // namespace kv::store
