// A database file damaged the way another program would damage it: about 2 MB of rows after
// the program's own tables, folded into the file, then some bytes overwritten in a page in the
// middle of them, so that a read of those rows (or an integrity check) meets the damage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace kv::testing {

// Adds the rows (a table `filler`) and folds them into the file itself.
inline constexpr const char* kFillerSql =
    "CREATE TABLE filler(b BLOB);"
    "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 500) "
    "INSERT INTO filler SELECT randomblob(4000) FROM c;"
    "PRAGMA wal_checkpoint(TRUNCATE)";

// Overwrites some bytes of a page of the filler, `size` being the file's size once the filler
// was folded in; false when the file could not be written.
inline bool damage_filler_page(const std::filesystem::path& db, std::uintmax_t size) {
    std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size - 200 * 4096 + 100));
    file.write("damaged by another program", 26);
    return file.good();
}

}  // namespace kv::testing
