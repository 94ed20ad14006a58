// A real encrypted Store in a temporary folder, with a keyring held in memory: what a
// benchmark's corpus is written into. Fails loudly (an exception out of the constructor), since
// a benchmark without its database has nothing to time. Also a writer of numbered entities.
#pragma once

#include <fmt/format.h>
#include <sodium.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "../tests/support/temp_dir.h"
#include "platform/memory_keyring.h"
#include "store/store.h"

namespace kv::bench {

struct BenchStore {
    kv::testing::TempDir dir;
    kv::platform::MemoryKeyring keyring;
    std::optional<kv::store::Store> store;

    BenchStore() {
        auto opened = kv::store::Store::open(dir.path(), keyring);
        if (!opened) throw std::runtime_error(opened.error());
        store.emplace(std::move(*opened));
    }
};

// A table "filler" of `megabytes` rows of 1 MiB of random bytes (which no page compression or
// cache can shrink), in one transaction: what makes a database of a chosen size.
inline Status write_random_filler(store::Connection& db, long megabytes) {
    KV_TRY(db.exec("CREATE TABLE filler(b BLOB)"));
    std::vector<uint8_t> block(1 << 20);
    return db.transaction([&]() -> Status {
        auto insert = KV_TRY(db.prepare("INSERT INTO filler VALUES (?1)"));
        for (long i = 0; i < megabytes; ++i) {
            randombytes_buf(block.data(), block.size());
            insert.reset();
            insert.bind(1, store::Blob(block));
            KV_TRY(insert.run());
        }
        return ok();
    });
}

// Entities 1 to `count`, named "Entity {id}", an organisation, a person or a project by id % 3
// (0, 1, 2), with no mentions yet.
inline Status write_numbered_entities(store::Connection& db, int64_t count) {
    auto entity =
        KV_TRY(db.prepare("INSERT INTO entities(id, kind, name, normalized, first_seen, last_seen, "
                          "mentions) VALUES (?1, ?2, ?3, ?4, 0, "
                          "0, 0)"));
    for (int64_t id = 1; id <= count; ++id) {
        const char* kind = id % 3 == 0 ? "org" : id % 3 == 1 ? "person" : "project";
        entity.reset();
        entity.bind_all(id, kind, fmt::format("Entity {}", id), fmt::format("entity {}", id));
        KV_TRY(entity.run());
    }
    return ok();
}

}  // namespace kv::bench
