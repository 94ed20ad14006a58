#include "vault/db_key.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/clock.h"
#include "base/log.h"
#include "store/unnamed_file.h"

namespace kv::vault {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::vault";
constexpr std::string_view kUnreadableKey =
    "Kovalune could not read its database key: {}. Nothing was changed. Open Kovalune again.";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text form SQLCipher takes as raw key bytes: x'<64 hex digits>'.
std::string raw_key_literal(const std::vector<uint8_t>& key) {
    std::string literal = "x'";
    base::push_hex(key, literal);
    literal.push_back('\'');
    return literal;
}

void wipe(std::string& secret) { std::fill(secret.begin(), secret.end(), '\0'); }

// Runs ATTACH ?1 AS <name> KEY ?2, the `setup` statements (pragmas of the attached copy),
// sqlcipher_export(<name>) and DETACH on `db`. The path and the key are bound, so no quote in a
// folder name can change the statement.
//
// The export runs inside one read transaction of the source (begun here unless the caller is in
// one), so that it copies one state of the database even while another connection writes.
Status export_into(store::Connection& db, const std::filesystem::path& file, std::string_view name,
                   std::string_view key, std::string_view setup = {}) {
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

}  // namespace

std::filesystem::path beside(const std::filesystem::path& path, std::string_view extension) {
    std::filesystem::path out = path;
    out.replace_extension(std::string(".") + std::string(extension));
    return out;
}

Result<std::vector<uint8_t>> key_bytes(std::string_view key_text) {
    if (key_text.size() != 64) return fail("the stored key is not 64 hexadecimal digits");
    std::vector<uint8_t> bytes(32);
    for (size_t i = 0; i < 32; ++i) {
        int high = hex_value(key_text[2 * i]);
        int low = hex_value(key_text[2 * i + 1]);
        if (high < 0 || low < 0) return fail("the stored key is not 64 hexadecimal digits");
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return bytes;
}

Result<std::string> database_key(Vault& vault, bool encrypted_database_exists) {
    auto stored = read(vault, kDatabaseKeyEntry);
    if (!stored) return fail(fmt::format(kUnreadableKey, stored.error()));
    if (*stored) {
        // Anything but a key of the program's own form is refused: keying with it would make
        // SQLCipher derive a key from a passphrase and, on a new file, encrypt under that.
        if (auto bytes = key_bytes(**stored); !bytes) return fail(fmt::format(kUnreadableKey, bytes.error()));
        return std::move(**stored);
    }
    if (encrypted_database_exists)
        return fail(
            "Kovalune's database is on this PC but its key is not in the keyring. Nothing was changed. "
            "Move memory.db aside to start afresh.");
    std::string key;
    base::push_hex(random_bytes(32), key);
    KV_TRY(set(vault, kDatabaseKeyEntry, key));
    KV_INFO(kLog, "vault: created a new database key in the keyring");
    return key;
}

bool is_plain_sqlite(const std::filesystem::path& path) {
    static constexpr char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                         'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::array<char, 16> head{};
    file.read(head.data(), head.size());
    if (file.gcount() != 16) return false;
    return std::equal(head.begin(), head.end(), kHeader);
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
constexpr std::string_view kEncryptedCopySetup = "PRAGMA enc.journal_mode = OFF; PRAGMA enc.synchronous = FULL";

// Exports the database open on `db` into a new encrypted file at `destination`, built beside it
// as `beside(destination, "db.enc")` and moved over it when whole.
Status export_encrypted(store::Connection& db, const std::filesystem::path& destination,
                        const std::vector<uint8_t>& key) {
    const std::filesystem::path export_path = beside(destination, "db.enc");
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
    std::vector<uint8_t> key = KV_TRY(key_bytes(key_text));
    Status encrypted = [&]() -> Status {
        auto db = KV_TRY(store::Connection::open(path));
        const std::filesystem::path export_path = beside(path, "db.enc");
        KV_TRY(create_private(export_path));
        std::string literal = raw_key_literal(key);
        Status exported = export_into(db, export_path, "enc", literal, kEncryptedCopySetup);
        wipe(literal);
        if (!exported) return fail(fmt::format("encrypting the database failed: {}", exported.error()));
        return ok();
    }();
    std::fill(key.begin(), key.end(), uint8_t{0});
    KV_TRY(std::move(encrypted));
    std::error_code ignored;
    std::filesystem::remove(path.string() + "-wal", ignored);
    std::filesystem::remove(path.string() + "-shm", ignored);
    std::error_code moved;
    std::filesystem::rename(beside(path, "db.enc"), path, moved);
    if (moved) return fail(moved.message());
    KV_INFO(kLog, "vault: database encrypted");
    return ok();
}

Status encrypt_copy(const store::UnnamedFile& plain, const std::filesystem::path& destination,
                    std::string_view key_text) {
    std::vector<uint8_t> key = KV_TRY(key_bytes(key_text));
    Status encrypted = [&]() -> Status {
        auto db = KV_TRY(store::Connection::open(plain.sqlite_uri()));
        // Nothing is written to the plain copy; its journal could not be made anyway.
        KV_TRY(db.exec("PRAGMA main.journal_mode = OFF"));
        return export_encrypted(db, destination, key);
    }();
    std::fill(key.begin(), key.end(), uint8_t{0});
    return encrypted;
}

Status export_plain_copy(store::Connection& db, const store::UnnamedFile& destination) {
    // A copy that lives only until it has been read: it needs neither a journal nor syncing
    // (its export is one statement a table, each a transaction of its own otherwise).
    Status exported = export_into(db, destination.sqlite_uri(), "plain", "",
                                  "PRAGMA plain.journal_mode = OFF; PRAGMA plain.synchronous = OFF");
    if (!exported)
        return fail(exported.error().kind(), fmt::format("export failed: {}", exported.error()));
    return ok();
}

}  // namespace kv::vault
