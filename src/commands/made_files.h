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

#include <array>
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
    uint64_t answer_files = 0;   // removed files of "asks"
    uint64_t scan_copies = 0;    // of "scans"
    uint64_t pictures = 0;       // of "shots"
    uint64_t other_files = 0;    // the audio folders of meetings
    bool made_files = false;     // a wipe's removal of every made file ran
    bool clearing_owed = false;  // index merges or the clearing of the file's pages are
                                 // owed: the clean-up lane does them (state/cleanup_lane.h)
    bool operator==(const FinishedCleanup&) const = default;
};

// The folders of the data folder whose entries an owed "file" row may name: the answer
// files, the scan copies, the pictures and the meetings' audio folders.
inline constexpr std::array<std::string_view, 4> kOwedFolders = {"asks", "scans", "shots",
                                                                 "recordings"};

// True when an owed removal of `path` stays among the files the program made: an absolute path
// without "..", directly inside one of kOwedFolders (its folder taken with links resolved), or
// a database kept by a restore ("db.before-restore-{digits}") directly in the data folder.
// Never memory.db, models/, a connector's file or anything outside.
[[nodiscard]] bool owed_removal_allowed(const std::filesystem::path& data_dir,
                                        const std::filesystem::path& path);

// Finishes the files owed: removes those written down (only where owed_removal_allowed; one
// that is already gone counts as done; a row naming anything else is settled untouched), runs
// a wipe's removal of every made file, and says whether merges or the clearing of the file are
// still owed (the clean-up lane's work). Each row is settled once its work is done; a removal
// that fails stays owed for the next try. Errors of the database are logged.
FinishedCleanup finish_owed_cleanup(store::Store& store, const std::filesystem::path& data_dir);

}  // namespace kv::commands
