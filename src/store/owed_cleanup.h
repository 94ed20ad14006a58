// What a forget or a wipe still owes once its rows are committed, kept in the table
// `owed_cleanup` and written in the same transaction as the rows, so that a stop or a kill after
// the commit leaves the work written down rather than undone:
// - "file": one file of the data folder to remove (an answer file, a scan copy, a picture, a
//   meeting's audio folder), by its path; never the forgotten term itself;
// - "made-files": every answer file, scan copy, picture and database kept by a restore (a wipe);
// - "index": a full-text index (by its table's name) to be merged into one segment: a delete
//   in an FTS5 index only adds a tombstone, and the older segments keep the word until a
//   merge drops it. Merged in slices, each its own short transaction: the first gathers
//   every segment into one merge ('merge' with a negative page count), the others carry that
//   merge on (a positive count) until the index's structure shows no merge under way; the
//   row's path is "name:pages left" meanwhile. The writers' own merges (FTS5's automerge)
//   are off until then: each would carry on this merge, a whole slice's work or more;
// - "compaction": the unused bytes of every page cleared and the log emptied. A page rebuilt
//   by SQLite keeps old row images in the room between its cell pointers and its cells, which
//   secure_delete does not clear; older files keep old cells in their freeblocks and free
//   pages. The pages are walked through sqlite_dbpage (decrypted on read, encrypted on write)
//   a slice at a time; the row's path holds where the walk goes on ("" the first page, a page
//   number, "log" when only the log is left), so that a kill resumes it. A later forget starts
//   the walk again from the first page. The term is never written down: the walk clears every
//   unused byte, whatever it held.
// FTS5's own secure-delete option would drop the words as the rows change, but the FTS5 of
// SQLCipher 4.5.5 (SQLite 3.42.0) leaves a segment emptied by it behind, which its
// 'integrity-check' then reports as a malformed database (and the check of a database
// encrypted in place runs it): the merge stays the way the words go.
// The commands remove the owed files right after the commit (commands/made_files.h), start-up
// before anything else writes; the merges and the page walk run on the clean-up lane
// (state/cleanup_lane.h) in steps under short Store-lock holds. Called under the Store lock.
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

// What one step of the owed clearing did (WipeStore::clean_owed_step).
enum class CleanStep {
    kNothingOwed,   // no merge and no clearing is owed
    kMore,          // a step ran; call again
    kShortOfSpace,  // the disk has too little room for the next step: nothing was written
    kLogInUse,      // only the log is left, and a reader still holds it: try again later
};

// The room a step leaves free on the disk at the least, over what the step itself writes:
// the clean-up never fills the disk that the program's writers need.
inline constexpr uint64_t kCleanupSpareBytes = 64ull << 20;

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
