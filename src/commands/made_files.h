// The files the program wrote from the user's data outside the database, in the data folder,
// as forgetting and deleting everything reach them: the answer files of "--ask" runs ("asks",
// app/ask_eval.h), the copies of imported scans ("scans"), the screenshots ("shots") and the
// databases replaced by restores ("db.before-restore-{ms}", backup/restore.h). The Markdown
// notes the user saves elsewhere are the user's own files and are not touched.
// Any thread; takes no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kv::commands {

// Removes the answer files that hold `term` (trimmed; ASCII letters in any case, as the store
// finds a term) and answers how many went.
uint64_t remove_answer_files_holding(const std::filesystem::path& data_dir, std::string_view term);

// Removes every file inside the data folder's "asks" and "scans" and every database kept by a
// restore (the folders themselves stay). The screenshots go with the wipe's own clean-up.
void remove_made_files(const std::filesystem::path& data_dir);

}  // namespace kv::commands
