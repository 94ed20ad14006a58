// The plain copy of the database that a backup seals: written into an unnamed file
// (store/unnamed_file.h), so that a process killed meanwhile leaves no readable copy.
//
// `export_plain_copy` runs on the connection it is given, for the whole backup.
#pragma once

#include "base/result.h"
#include "store/db.h"
#include "store/unnamed_file.h"

namespace kv::backup {

// Writes an unencrypted SQLite copy of the whole database open on `db` into the unnamed file
// `destination` (empty before). The export is one statement a table: the caller that must see
// one state of the database runs it inside a read transaction or holds off every writer.
[[nodiscard]] Status export_plain_copy(store::Connection& db,
                                       const store::UnnamedFile& destination);

}  // namespace kv::backup
