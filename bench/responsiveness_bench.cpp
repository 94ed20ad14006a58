// Responsiveness while long jobs run: in one process, on one large database, each long job
// runs in turn (the backup, the restore's checks of the backup file, `board` with 100,000
// memories, `forget_term` of a word of some 7,000 memories, the organisation push plan (a first
// push: no sync state, every memory through the near-duplicate filter), 1,000 files indexed,
// `search_files` by words and meaning) while another thread asks `list_memories` (200 cards) every
// 100 ms, as the window does; each job reports that call's p50, p99 and longest time
// (`list_p50_ms`, `list_p99_ms`, `list_max_ms`) beside the same calls with no job running
// (BM_Responsive/idle), and the job's own time (`job_ms`). Each job runs again and again for at
// least 3 s. The folder index walks and writes its 1,000 files (one Store hold each) as the
// document index does.
//
//   ./build/kv_bench --benchmark_filter=Responsive
//   ./build/kv_bench --benchmark_filter='Responsive/job:[07]/'   (idle and search_files alone)
//
// The database is built once per run, in one temporary folder removed at the end: 100,000
// memories with vectors, KV_BENCH_RESPONSIVE_CHUNKS document chunks with vectors (default
// 1,000,000: a file of some 5 GB and minutes to write; the chunks are bench/file_corpus.h's),
// and KV_BENCH_RESPONSIVE_MB of filler rows (default 0) to bring the file to a chosen size. The
// backup that the restore's checks read is made only when that job runs (and the backup job's
// own backups are removed after it): each is another copy of the whole file.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/temp_dir.h"
#include "backup/restore.h"
#include "base/clock.h"
#include "base/lock.h"
#include "bench_store.h"
#include "commands/board_commands.h"
#include "commands/memory_commands.h"
#include "engine/backup_job.h"
#include "file_corpus.h"
#include "files/walk.h"
#include "memory_corpus.h"
#include "percentile.h"
#include "platform/memory_keyring.h"
#include "random_vectors.h"
#include "state/app_state.h"
#include "store/file_index.h"
#include "store/forget.h"
#include "store/knowledge_records.h"
#include "store/memory_card.h"
#include "store/settings.h"
#include "store/store.h"
#include "sync/push_items.h"
#include "vault/db_key.h"
#include "word_corpus.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kPassphrase = "a benchmark passphrase";
constexpr size_t kChunkDim = kv::bench::kCorpusVectorDim;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void check(const kv::Status& status, const char* what) {
    if (!status) {
        std::fprintf(stderr, "%s: %s\n", what, status.error().c_str());
        std::abort();
    }
}

long env_number(const char* name, long fallback) {
    const char* given = std::getenv(name);
    return given ? std::atol(given) : fallback;
}

kv::Status write_chunks(kv::store::Connection& db, long chunks) {
    std::mt19937 rng(5);
    kv::bench::WordCorpus words(5'000, 'e');
    kv::bench::FileCorpusWriter writer{rng, words};
    return writer.write(db, chunks);
}

struct ResponsiveDatabase {
    kv::testing::TempDir dir;
    kv::platform::MemoryKeyring keyring;
    std::unique_ptr<kv::state::AppState> state;
    fs::path walk_root;  // 1,000 small files

    // A backup made on first use, for the restore's checks (beside the data folder): a copy of
    // the whole database, which only the jobs that read one should wait for and store.
    const fs::path& backup() {
        if (!backup_.empty()) return backup_;
        auto written = kv::engine::run_backup(*state, keyring, kv::base::now_ms());
        check(written ? kv::ok() : kv::fail(written.error()), "backup");
        // Out of the backup folder, which the backup job empties before each of its runs.
        backup_ = dir / fs::path(*written).filename();
        fs::rename(*written, backup_);
        return backup_;
    }
    fs::path backup_;

    ResponsiveDatabase() {
        fs::create_directories(dir / "data");
        auto store = kv::store::Store::open(dir / "data", keyring);
        check(store ? kv::ok() : kv::fail(store.error()), "cannot create the database");
        kv::store::Connection& db = store->db();
        check(db.exec("PRAGMA synchronous = OFF"), "pragma");
        kv::bench::CorpusWords words;
        check(db.transaction([&] { return kv::bench::write_corpus_memories(db, words); }),
              "memories");
        const long chunks = env_number("KV_BENCH_RESPONSIVE_CHUNKS", 1'000'000);
        check(write_chunks(db, chunks), "chunks");
        const long filler_mb = env_number("KV_BENCH_RESPONSIVE_MB", 0);
        if (filler_mb > 0)
            check(kv::bench::write_random_filler(db, filler_mb), "filling the database");
        check(db.exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA synchronous = FULL"), "checkpoint");

        walk_root = dir / "docs";
        for (int i = 0; i < 1'000; ++i) {
            const fs::path f =
                walk_root / fmt::format("d{}", i / 50) / fmt::format("note-{}.md", i);
            fs::create_directories(f.parent_path());
            std::ofstream(f) << "note " << i << "\n";
        }

        auto settings = kv::store::Settings::defaults();
        settings.backupFolder = (dir / "backups").string();
        state = std::make_unique<kv::state::AppState>(dir / "data" / "memory.db", std::nullopt,
                                                      std::move(*store), std::move(settings));
        check(kv::vault::set(keyring, kv::vault::kBackupEntry, kPassphrase), "passphrase");
        std::fprintf(stderr, "responsiveness database: %.0f MB, %ld chunks\n",
                     static_cast<double>(fs::file_size(dir / "data" / "memory.db")) / 1e6, chunks);
    }
};

ResponsiveDatabase& database() {
    static ResponsiveDatabase db;
    return db;
}

// Runs `job` again and again for at least 3 s (at least once) while another thread asks for the
// newest 200 cards every 100 ms; the calls' times, and the job's mean time.
struct Probed {
    std::vector<double> calls_ms;
    double job_ms = 0;
};

Probed probe_during(kv::state::AppState& state, const std::function<void()>& job) {
    std::atomic<bool> done{false};
    Probed out;
    std::thread prober([&] {
        while (!done) {
            const auto asked = Clock::now();
            auto cards = kv::commands::list_memories(state, std::nullopt, false, 200, std::nullopt);
            check(cards ? kv::ok() : kv::fail(cards.error()), "list_memories");
            out.calls_ms.push_back(ms_since(asked));
            std::this_thread::sleep_until(asked + std::chrono::milliseconds(100));
        }
    });
    const auto start = Clock::now();
    int runs = 0;
    do {
        job();
        ++runs;
    } while (ms_since(start) < 3'000);
    out.job_ms = ms_since(start) / runs;
    done = true;
    prober.join();
    return out;
}

enum Job { kIdle, kBackup, kRestoreChecks, kBoard, kForget, kPushPlan, kFolderWalk, kSearchFiles };
const char* const kJobNames[] = {
    "idle",        "backup",          "restore_checks",    "board_100000",
    "forget_term", "push_plan_first", "folder_index_1000", "search_files"};

void BM_Responsive(benchmark::State& bench) {
    ResponsiveDatabase& db = database();
    kv::state::AppState& state = *db.state;
    const Job job = static_cast<Job>(bench.range(0));
    std::mt19937 rng(3);
    kv::bench::WordCorpus chunk_words(5'000, 'e');
    kv::bench::CorpusWords memory_words;
    int forgotten =
        66;  // words of some 7,000 memories each (the size), a new one every run
    int walks = 0;
    const fs::path restored = db.dir / "data" / "db.restored";

    std::function<void()> work;
    switch (job) {
        case kIdle:
            work = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
            break;
        case kBackup:
            work = [&] {
                fs::remove_all(db.dir / "backups");
                kv::engine::forget_backup_failure();
                auto written = kv::engine::run_backup(state, db.keyring, kv::base::now_ms());
                check(written ? kv::ok() : kv::fail(written.error()), "backup");
            };
            break;
        case kRestoreChecks:
            work = [&] {
                fs::remove(restored);
                check(kv::backup::restore_from_file(db.backup(), kPassphrase, restored), "restore");
            };
            break;
        case kBoard:
            work = [&] {
                auto view = kv::commands::board(state, 0, std::nullopt, std::nullopt, 100'000);
                check(view ? kv::ok() : kv::fail(view.error()), "board");
            };
            break;
        case kForget:
            work = [&] {
                const std::string term = memory_words.words[static_cast<size_t>(forgotten++)];
                auto counts = kv::commands::forget_everywhere(state, term);
                check(counts ? kv::ok() : kv::fail(counts.error()), "forget_term");
            };
            break;
        case kPushPlan:
            work = [&] {
                const kv::sync::PushInputs inputs = kv::sync::PushInputs::from_settings(
                    kv::store::Settings::defaults(), "org-bench");
                // As the sync cycle reads it; what the plan read is freed after the Store lock.
                kv::sync::PlanScratch scratch;
                kv::sync::HeldPlan held = kv::sync::read_push_plan(state, inputs, &scratch);
                check(held.plan ? kv::ok() : kv::fail(held.plan.error()), "push plan");
            };
            break;
        case kFolderWalk:
            work = [&] {
                // The walk, then each file checked and written in a Store hold of its own, as the
                // indexing steps do; the text changes every run, so every file is written again.
                ++walks;
                for (const auto& c : kv::files::list_candidates({db.walk_root.string()})) {
                    auto store = kv::base::lock(state.store);
                    benchmark::DoNotOptimize(
                        store->file_unchanged(c.path, static_cast<int64_t>(c.size), c.mtime));
                    const std::vector<std::string> chunks{
                        fmt::format("{} written by walk {}", c.path, walks)};
                    auto id = store->add_document_file(c.path, static_cast<int64_t>(c.size),
                                                       c.mtime, chunks, kv::base::now_ms());
                    check(id ? kv::ok() : kv::fail(id.error()), "folder index");
                }
            };
            break;
        case kSearchFiles:
            work = [&] {
                const std::string query = chunk_words.text(rng, 2);
                const std::vector<float> vector = kv::bench::unit_vector(rng, kChunkDim);
                auto hits = kv::state::read_store(state, [&](kv::store::Store& store) {
                    return store.search_files(query, vector, 20);
                });
                check(hits ? kv::ok() : kv::fail(hits.error()), "search_files");
            };
            break;
    }

    Probed probed;
    if (job == kRestoreChecks) (void)db.backup();  // made before the timing
    // The file index is loaded by the first search of a session (seconds at a million chunks):
    // loaded before the timing, which is of searches.
    if (job == kSearchFiles) work();
    for (auto _ : bench) probed = probe_during(state, work);
    fs::remove(restored);
    fs::remove_all(db.dir / "backups");
    bench.SetLabel(kJobNames[job]);
    bench.counters["list_p50_ms"] = kv::bench::percentile(probed.calls_ms, 0.5);
    bench.counters["list_p99_ms"] = kv::bench::percentile(probed.calls_ms, 0.99);
    bench.counters["list_max_ms"] =
        *std::max_element(probed.calls_ms.begin(), probed.calls_ms.end());
    bench.counters["list_calls"] = static_cast<double>(probed.calls_ms.size());
    bench.counters["job_ms"] = probed.job_ms;
}
BENCHMARK(BM_Responsive)
    ->ArgName("job")
    ->DenseRange(kIdle, kSearchFiles)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
