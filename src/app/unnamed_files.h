// The pictures of the data folder's "shots" and the scan copies of its "scans" that no row of
// the database names, removed at start-up with one log line that counts them. They are what a
// crash leaves between a commit and its file removals (a wipe, a deleted activity) or between
// a file's copy and its row (a scan killed while it is read, a picture whose snapshot was
// never stored). A picture is named by a snapshot's `image`; a scan by a document's `path` or
// by the address "file://{path}" of its activity. A name counts only from a stored path in a
// folder of the same name, so a document indexed elsewhere under the same file name keeps an
// unnamed scan rather than the other way round. What a database kept by a restore
// ("db.before-restore-{ms}", read through a read-only attachment with the same key) names
// counts as named for as long as the copy is kept, so that going back to it finds its files;
// they go at the first start after the copy went (start-up removes expired copies first). A
// kept copy that cannot be read keeps every file.
// Start-up, before capture and commands begin (nothing may be writing a new picture or copy
// meanwhile); called with the Store in hand. Never fails: a query that fails removes nothing.
#pragma once

#include <cstdint>
#include <filesystem>

#include "store/store.h"
#include "vault/vault.h"

namespace kv::app {

struct UnnamedFiles {
    uint64_t pictures = 0;
    uint64_t scans = 0;
    bool operator==(const UnnamedFiles&) const = default;
};

// `vault` holds the database key that the kept copies are read with; without it (or when one
// cannot be read) nothing is removed while a copy is kept.
UnnamedFiles remove_unnamed_pictures_and_scans(store::Store& store,
                                               const std::filesystem::path& data_dir,
                                               vault::Vault* vault = nullptr);

}  // namespace kv::app
