// The files the program wrote from the user's data outside the database, in the data folder,
// as forgetting and deleting everything reach them: the answer files of "--ask" runs ("asks",
// app/ask_eval.h), the copies of imported scans ("scans"), the screenshots ("shots") and the
// databases replaced by restores ("db.before-restore-{ms}", backup/restore.h). The Markdown
// notes the user saves elsewhere are the user's own files and are not touched.
//
// What a forget or a wipe owes is written down in the database with its rows
// (store/owed_cleanup.h) and finished here: right after the commit, by the next start before
// anything else writes, and by every later forget. Any thread; the finishing runs with the
// Store in hand (under the Store lock, or at start-up before the Store is shared).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace kv::commands {

// The answer files that hold `term` (trimmed; ASCII letters in any case, as the store finds a
// term), as paths: what a forget writes down as owed before it removes them.
[[nodiscard]] std::vector<std::string> answer_files_holding(const std::filesystem::path& data_dir,
                                                            std::string_view term);

// Removes every file inside the data folder's "asks", "scans" and "shots" and every database
// kept by a restore (the folders themselves stay).
void remove_made_files(const std::filesystem::path& data_dir);

// What finishing the owed clean-up did.
struct FinishedCleanup {
    uint64_t answer_files = 0;      // removed files of "asks"
    uint64_t scan_copies = 0;       // of "scans"
    uint64_t pictures = 0;          // of "shots"
    uint64_t other_files = 0;       // the audio folders of meetings
    bool made_files = false;        // a wipe's removal of every made file ran
    bool compacted = false;         // the compaction owed ran
    bool compaction_waits = false;  // one is owed but the file is larger than `compact_at_most`
    std::string compaction_error;   // why the merges or the compaction failed, when they did
    bool operator==(const FinishedCleanup&) const = default;
};

// Finishes what is owed: removes the files written down (only paths inside `data_dir`; one
// that is already gone counts as done), runs a wipe's removal of every made file, and the
// index merges and the compaction owed when the file is at most `compact_at_most` bytes. Each row
// is settled once its work is done; a removal that fails stays owed for the next try. The index
// merges go with the compaction. Errors of the database are logged and leave the rest owed.
FinishedCleanup finish_owed_cleanup(store::Store& store, const std::filesystem::path& data_dir,
                                    uint64_t compact_at_most);

}  // namespace kv::commands
