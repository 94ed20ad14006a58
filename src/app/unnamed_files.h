// The pictures of the data folder's "shots" and the scan copies of its "scans" that no row of
// the database names, removed at start-up with one log line that counts them. They are what a
// crash leaves between a commit and its file removals (a wipe, a deleted activity) or between
// a file's copy and its row (a scan killed while it is read, a picture whose snapshot was
// never stored). A picture is named by a snapshot's `image`; a scan by a document's `path` or
// by the address "file://{path}" of its activity. A name counts only from a stored path in a
// folder of the same name, so a document indexed elsewhere under the same file name keeps an
// unnamed scan rather than the other way round.
// Start-up, before capture and commands begin (nothing may be writing a new picture or copy
// meanwhile); called with the Store in hand. Never fails: a query that fails removes nothing.
#pragma once

#include <cstdint>
#include <filesystem>

#include "store/store.h"

namespace kv::app {

struct UnnamedFiles {
    uint64_t pictures = 0;
    uint64_t scans = 0;
};

UnnamedFiles remove_unnamed_pictures_and_scans(store::Store& store,
                                               const std::filesystem::path& data_dir);

}  // namespace kv::app
