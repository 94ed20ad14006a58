// Small helpers of the backup tests: bytes to and from files, a database file with rows, and
// the key of an Argon2 other than libsodium's (python3-argon2) for the cross-check.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "support/child.h"
#include "support/temp_dir.h"

namespace kv::testing {

using Bytes = std::vector<uint8_t>;

inline void write_bytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_bytes(const std::filesystem::path& path) {
    std::string text = read_text(path);
    return Bytes(text.begin(), text.end());
}

inline Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// `n` bytes that differ from one position to the next.
inline Bytes patterned(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((i * 131 + (i >> 8)) & 0xff);
    return out;
}

inline std::string hex(std::span<const uint8_t> bytes) {
    std::string out;
    for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// A plain SQLite database at `path` with one table `t` holding the given texts.
inline void plain_database(const std::filesystem::path& path,
                           const std::vector<std::string>& texts) {
    auto db = store::Connection::open(path);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("CREATE TABLE t(x TEXT)"));
    for (const auto& text : texts) {
        auto insert = db->prepare("INSERT INTO t VALUES (?1)");
        ASSERT_TRUE(insert);
        insert->bind_all(text);
        ASSERT_TRUE(insert->run());
    }
}

// The texts of table `t` of the database at `path`, opened with the raw key (none: plain),
// joined with ","; "error: ..." when it cannot be read.
inline std::string table_texts(const std::filesystem::path& path,
                               std::span<const uint8_t> raw_key = {}) {
    auto db = store::Connection::open(path);
    if (!db) return "error: " + db.error();
    if (!raw_key.empty())
        if (auto keyed = db->key(raw_key); !keyed) return "error: " + keyed.error();
    auto texts =
        db->query_text("SELECT group_concat(x, ',') FROM (SELECT x FROM t ORDER BY rowid)");
    if (!texts) return "error: " + texts.error();
    return texts->value_or("");
}

// The Argon2id key (version 0x13, 19,456 KiB, 2 passes, parallelism 1, 32 bytes) that
// python3-argon2 derives, as hex digits; "error: ..." when python fails.
inline std::string python_argon2_key(std::string_view passphrase, std::span<const uint8_t> salt) {
    TempDir out;
    static constexpr const char* kScript =
        "import sys\n"
        "from argon2.low_level import hash_secret_raw, Type\n"
        "print(hash_secret_raw(bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2]), "
        "time_cost=2,\n"
        "      memory_cost=19456, parallelism=1, hash_len=32, type=Type.ID, version=19).hex())\n";
    Child python({"/usr/bin/python3", "-c", kScript, hex(bytes_of(passphrase)), hex(salt)}, {},
                 out.path());
    if (python.wait(std::chrono::seconds(30)) != 0) return "error: " + python.output();
    std::string text = python.output();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace kv::testing
