// Store::open of a large database against a bare keyed open of the same file, and against a
// keyed open that runs the schema script as every open does.
//
// The database is built once per run: 200,000 activities with a snapshot each, 100,000 of them
// with a memory, and 1,000,000 file chunks (20,000 files of 50 chunks), every row indexed by its
// full-text table. KV_BENCH_ACTIVITIES and KV_BENCH_CHUNKS make it smaller or larger.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "../tests/support/temp_dir.h"
#include "platform/memory_keyring.h"
#include "store/schema.h"
#include "store/store.h"
#include "vault/db_key.h"

namespace {

namespace fs = std::filesystem;
using kv::store::Connection;
using kv::store::Store;

int64_t from_env(const char* name, int64_t fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoll(value) : fallback;
}

const char* const kWords[] = {"budget",  "review",   "quarterly", "roadmap",  "hiring",
                              "design",  "meeting",  "notes",     "release",  "customer",
                              "invoice", "contract", "sprint",    "planning", "offsite",
                              "agenda",  "report",   "metrics",   "launch",   "feedback"};

std::string sentence(std::mt19937& random, int words) {
    std::string out;
    for (int i = 0; i < words; ++i) {
        if (i) out += ' ';
        out += kWords[random() % std::size(kWords)];
    }
    return out;
}

struct BenchDatabase {
    kv::testing::TempDir dir;
    kv::platform::MemoryKeyring keyring;
    std::vector<uint8_t> key;

    BenchDatabase() {
        const int64_t activities = from_env("KV_BENCH_ACTIVITIES", 200'000);
        const int64_t chunks = from_env("KV_BENCH_CHUNKS", 1'000'000);
        auto store = Store::open(dir.path(), keyring);
        if (!store) {
            std::fprintf(stderr, "cannot create the database: %s\n", store.error().c_str());
            std::abort();
        }
        Connection& db = store->db();
        auto check = [](kv::Status s) {
            if (!s) {
                std::fprintf(stderr, "building the database failed: %s\n", s.error().c_str());
                std::abort();
            }
        };
        check(db.exec("PRAGMA synchronous = OFF"));
        std::mt19937 random(42);
        check(db.transaction([&]() -> kv::Status {
            auto activity =
                KV_TRY(db.prepare("INSERT INTO activities(id, app_name, window_title, url, "
                                  "started_at, ended_at, snapshot_count, "
                                  "memory_status) VALUES (?1, ?2, ?3, ?4, ?5, ?5 + 60000, 1, ?6)"));
            auto snapshot =
                KV_TRY(db.prepare("INSERT INTO snapshots(activity_id, captured_at, text, "
                                  "text_hash) VALUES (?1, ?2, ?3, ?4)"));
            auto memory = KV_TRY(
                db.prepare("INSERT INTO memories(activity_id, created_at, kind, title, summary, "
                           "keep, confidence, model, "
                           "group_key) VALUES (?1, ?2, 'doc', ?3, ?4, 1, 0.8, 'bench', ?5)"));
            for (int64_t id = 1; id <= activities; ++id) {
                bool remembered = id % 2 == 0;
                activity.reset();
                activity.bind_all(id, "Chrome", sentence(random, 4),
                                  "https://example.com/" + std::to_string(id), id * 60000,
                                  remembered ? "done" : "pending");
                KV_TRY(activity.run());
                snapshot.reset();
                snapshot.bind_all(id, id * 60000, sentence(random, 40), "hash");
                KV_TRY(snapshot.run());
                if (remembered) {
                    memory.reset();
                    memory.bind_all(id, id * 60000, sentence(random, 5), sentence(random, 25),
                                    "https://example.com/" + std::to_string(id));
                    KV_TRY(memory.run());
                }
            }
            auto file = KV_TRY(db.prepare(
                "INSERT INTO files(id, path, name, ext, size, mtime, indexed_at, chunk_count) "
                "VALUES (?1, ?2, ?3, 'txt', 10000, 1, 1, 50)"));
            auto chunk = KV_TRY(
                db.prepare("INSERT INTO file_chunks(file_id, ord, text) VALUES (?1, ?2, ?3)"));
            for (int64_t n = 0; n < chunks; ++n) {
                int64_t file_id = n / 50 + 1;
                if (n % 50 == 0) {
                    file.reset();
                    file.bind_all(file_id, "/docs/" + std::to_string(file_id) + ".txt",
                                  std::to_string(file_id) + ".txt");
                    KV_TRY(file.run());
                }
                chunk.reset();
                chunk.bind_all(file_id, n % 50, sentence(random, 30));
                KV_TRY(chunk.run());
            }
            return kv::ok();
        }));
        check(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
        key = kv::vault::key_bytes(*kv::vault::read(keyring, kv::vault::kDatabaseKeyEntry).value())
                  .value();
        std::fprintf(stderr, "bench database: %lld activities, %lld file chunks, %.0f MB\n",
                     static_cast<long long>(activities), static_cast<long long>(chunks),
                     static_cast<double>(fs::file_size(dir.path() / "memory.db")) / 1e6);
    }
};

BenchDatabase& database() {
    static BenchDatabase db;
    return db;
}

void BM_StoreOpen(benchmark::State& state) {
    auto& bench = database();
    for (auto _ : state) {
        auto store = Store::open(bench.dir.path(), bench.keyring);
        if (!store) state.SkipWithError(store.error().c_str());
        benchmark::DoNotOptimize(store);
    }
}
BENCHMARK(BM_StoreOpen)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The floor: open, key, and the first read that proves the key.
void BM_BareKeyedOpen(benchmark::State& state) {
    auto& bench = database();
    for (auto _ : state) {
        auto db = Connection::open(bench.dir.path() / "memory.db").value();
        if (!db.key(bench.key)) state.SkipWithError("key failed");
        auto tables = db.query_int64("SELECT count(*) FROM sqlite_master");
        if (!tables) state.SkipWithError(tables.error().c_str());
        benchmark::DoNotOptimize(tables);
    }
}
BENCHMARK(BM_BareKeyedOpen)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The floor with the layout check that every open does: the keyed open and the schema script
// (every CREATE ... IF NOT EXISTS of the layout, read against the stored schema).
void BM_KeyedOpenWithSchemaScript(benchmark::State& state) {
    auto& bench = database();
    for (auto _ : state) {
        auto db = Connection::open(bench.dir.path() / "memory.db").value();
        if (!db.key(bench.key)) state.SkipWithError("key failed");
        if (auto done = db.exec(kv::store::kSchema); !done)
            state.SkipWithError(done.error().c_str());
        benchmark::DoNotOptimize(db);
    }
}
BENCHMARK(BM_KeyedOpenWithSchemaScript)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
