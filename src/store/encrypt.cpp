#include "store/encrypt.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "vault/db_key.h"

namespace kv::store {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::vault";

// The text form SQLCipher takes as raw key bytes: x'<64 hex digits>'.
std::string raw_key_literal(const std::vector<uint8_t>& key) {
    std::string literal = "x'";
    base::push_hex(key, literal);
    literal.push_back('\'');
    return literal;
}

void wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
}

}  // namespace

Status export_into(Connection& db, const std::filesystem::path& file, std::string_view name,
                   std::string_view key, std::string_view setup) {
    auto attach = KV_TRY(db.prepare(fmt::format("ATTACH DATABASE ?1 AS {} KEY ?2", name)));
    attach.bind_all(file.string(), key);
    KV_TRY(attach.run());
    Status exported = setup.empty() ? ok() : db.exec(setup);
    const bool own_transaction = sqlite3_get_autocommit(db.handle()) != 0;
    if (exported && own_transaction)
        exported = db.exec("BEGIN; SELECT count(*) FROM main.sqlite_schema");
    if (exported) exported = db.exec(fmt::format("SELECT sqlcipher_export('{}')", name));
    if (own_transaction && !sqlite3_get_autocommit(db.handle())) {
        Status ended = db.exec(exported ? "COMMIT" : "ROLLBACK");
        if (exported) exported = std::move(ended);
    }
    Status detached = db.exec(fmt::format("DETACH DATABASE {}", name));
    KV_TRY(std::move(exported));
    return detached;
}

namespace {

// A new, empty file readable by the user alone (an older file of the name is deleted first),
// so that SQLite keeps that mode instead of the umask's when it attaches the file.
Status create_private(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::strerror(errno));
    ::close(fd);
    return ok();
}

// The encrypted copy is written without a journal (a copy cut short is simply made again) and
// synced to the disk before it is given its final name.
constexpr std::string_view kEncryptedCopySetup =
    "PRAGMA enc.journal_mode = OFF; PRAGMA enc.synchronous = FULL";

// Exports the database open on `db` into a new encrypted file at `destination`, built beside it
// as `beside(destination, "db.enc")` and moved over it when whole.
Status export_encrypted(Connection& db, const std::filesystem::path& destination,
                        const std::vector<uint8_t>& key) {
    const std::filesystem::path export_path = vault::beside(destination, "db.enc");
    KV_TRY(create_private(export_path));
    std::string literal = raw_key_literal(key);
    Status exported = export_into(db, export_path, "enc", literal, kEncryptedCopySetup);
    wipe(literal);
    std::error_code ignored;
    if (!exported) {
        std::filesystem::remove(export_path, ignored);
        return fail(fmt::format("encrypting the database failed: {}", exported.error()));
    }
    std::error_code moved;
    std::filesystem::rename(export_path, destination, moved);
    if (moved) {
        std::filesystem::remove(export_path, ignored);
        return fail(moved.message());
    }
    return ok();
}

}  // namespace

Status encrypt_in_place(const std::filesystem::path& path, std::string_view key_text) {
    std::vector<uint8_t> key = KV_TRY(vault::key_bytes(key_text));
    Status encrypted = [&]() -> Status {
        auto db = KV_TRY(Connection::open(path));
        const std::filesystem::path export_path = vault::beside(path, "db.enc");
        KV_TRY(create_private(export_path));
        std::string literal = raw_key_literal(key);
        Status exported = export_into(db, export_path, "enc", literal, kEncryptedCopySetup);
        wipe(literal);
        if (!exported)
            return fail(fmt::format("encrypting the database failed: {}", exported.error()));
        return ok();
    }();
    std::fill(key.begin(), key.end(), uint8_t{0});
    KV_TRY(std::move(encrypted));
    std::error_code ignored;
    std::filesystem::remove(path.string() + "-wal", ignored);
    std::filesystem::remove(path.string() + "-shm", ignored);
    std::error_code moved;
    std::filesystem::rename(vault::beside(path, "db.enc"), path, moved);
    if (moved) return fail(moved.message());
    KV_INFO(kLog, "vault: database encrypted");
    return ok();
}

Status encrypt_copy(const UnnamedFile& plain, const std::filesystem::path& destination,
                    std::string_view key_text) {
    std::vector<uint8_t> key = KV_TRY(vault::key_bytes(key_text));
    Status encrypted = [&]() -> Status {
        auto db = KV_TRY(Connection::open(plain.sqlite_uri()));
        // Nothing is written to the plain copy; its journal could not be made anyway.
        KV_TRY(db.exec("PRAGMA main.journal_mode = OFF"));
        return export_encrypted(db, destination, key);
    }();
    std::fill(key.begin(), key.end(), uint8_t{0});
    return encrypted;
}

}  // namespace kv::store
