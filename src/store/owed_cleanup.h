// What a forget or a wipe still owes once its rows are committed, kept in the table
// `owed_cleanup` and written in the same transaction as the rows, so that a stop or a kill after
// the commit leaves the work written down rather than undone:
// - "file": one file of the data folder to remove (an answer file, a scan copy, a picture, a
//   meeting's audio folder), by its path; never the forgotten term itself;
// - "made-files": every answer file, scan copy, picture and database kept by a restore (a wipe);
// - "index": a full-text index (by its table's name) to be merged into one segment
//   ('optimize'): a delete in an FTS5 index only adds a tombstone, and the older segments keep
//   the word until a merge drops it;
// - "compaction": the file to be rewritten whole (VACUUM) and its log emptied. A page rebuilt
//   by SQLite keeps old row images in the room between its cell pointers and its cells, which
//   secure_delete does not clear; only a compaction rewrites every page.
// FTS5's own secure-delete option would drop the words as the rows change, but the FTS5 of
// SQLCipher 4.5.5 (SQLite 3.42.0) leaves a segment emptied by it behind, which its
// 'integrity-check' then reports as a malformed database (and the check of a database
// encrypted in place runs it): the merge stays the way the words go.
// The commands finish what is owed right after the commit (commands/made_files.h), start-up
// before anything else writes, and a repeated forget too. Called under the Store lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/db.h"

namespace kv::store {

inline constexpr std::string_view kOwedFile = "file";
inline constexpr std::string_view kOwedMadeFiles = "made-files";
inline constexpr std::string_view kOwedIndex = "index";
inline constexpr std::string_view kOwedCompaction = "compaction";

// Up to this size the merges and the compaction a forget owes run at once (under the Store
// lock: a compaction takes some 14 ms a MiB, so writers wait at most about a quarter of a
// second); a larger file gets them in the next idle time, the status saying so meanwhile.
inline constexpr uint64_t kCompactAtOnceBytes = 16ull << 20;

// The full-text tables an "index" row may name.
inline constexpr std::array<std::string_view, 6> kFullTextTables = {
    "memories_fts",   "facts_fts",      "file_chunks_fts",
    "activities_fts", "org_memory_fts", "snapshots_fts"};

// Writes one owed row, inside the caller's transaction; an "index" or a "compaction" already
// owed is not written twice.
[[nodiscard]] Status owe_cleanup(Connection& db, std::string_view kind, std::string_view path);

struct OwedCleanup {
    struct File {
        int64_t id = 0;
        std::string path;
    };
    std::vector<File> files;
    std::vector<int64_t> made_files;   // the rows of "made-files"
    std::vector<std::string> indexes;  // the full-text tables to merge
    bool compaction = false;
    [[nodiscard]] bool empty() const {
        return files.empty() && made_files.empty() && indexes.empty() && !compaction;
    }
};

}  // namespace kv::store
