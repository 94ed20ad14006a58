// Encrypting a plain database with SQLCipher's export: the plain memory.db of an earlier version
// (in place, at start-up) and the plain copy a restore opens (into its destination). The key is
// always handed to SQLCipher as raw key bytes (vault/db_key.h makes and checks it), bound as a
// parameter and never spliced into SQL.
//
// `encrypt_in_place` runs inside `Store::open`, on the start-up thread, before the database is
// shared; `encrypt_copy` on a connection of its own (a restore). `export_into` runs on the
// connection it is given.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "store/db.h"
#include "store/unnamed_file.h"

namespace kv::store {

// Replaces the plain database at `path` with an encrypted copy of it (built beside it as
// memory.db.enc, mode 0600, without a journal, synced, then moved over it). The -wal and -shm
// companions of the plain file are deleted before the move; the caller checkpoints the plain
// database first.
[[nodiscard]] Status encrypt_in_place(const std::filesystem::path& path, std::string_view key_text);

// Writes an encrypted copy of the plain database in the unnamed file `plain` to `destination`
// (built as `beside(destination, "db.enc")`, mode 0600, without a journal, synced, then moved
// over `destination`; removed again after a failure).
[[nodiscard]] Status encrypt_copy(const UnnamedFile& plain,
                                  const std::filesystem::path& destination,
                                  std::string_view key_text);

// Runs ATTACH ?1 AS <name> KEY ?2, the `setup` statements (pragmas of the attached copy),
// sqlcipher_export(<name>) and DETACH on `db`: the whole database open on `db` copied into
// `file` under `key` (empty: a plain copy). The path and the key are bound, so no quote in a
// folder name can change the statement; `name` is the program's own.
//
// The export runs inside one read transaction of the source (begun here unless the caller is in
// one), so that it copies one state of the database even while another connection writes.
[[nodiscard]] Status export_into(Connection& db, const std::filesystem::path& file,
                                 std::string_view name, std::string_view key,
                                 std::string_view setup = {});

}  // namespace kv::store
