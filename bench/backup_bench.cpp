// Backups of a large database: `backup_now`'s job and the restore, each against its parts
// timed alone in the same run, with the peak memory above the idle process and the longest
// wait of another user of the Store lock while the backup holds it.
//
//   ./build/kv_bench --benchmark_filter=Backup
//
// The database (about 1 GB of rows: KV_BENCH_BACKUP_MB, default 1024) is built once per run in
// a temporary folder. The figures that matter are the counters:
// - BM_BackupNowAgainstItsParts: `whole_ms` (engine::run_backup), `parts_ms` (the bare export,
//   the one-shot cipher over the same bytes and one key derivation, each timed alone),
//   `ratio`, `seal_GBps`, `derive_ms`, `lock_wait_ms` (the longest a second thread waited for
//   the Store), `peak_MB_above_idle`.
// - BM_BackupRestoreAgainstItsParts: `whole_ms` (backup::restore_from_file), `parts_ms` (reading
// the
//   file, one-shot opening and writing the plain file), `ratio`, `peak_MB_above_idle`.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../tests/support/temp_dir.h"
#include "backup/plain_copy.h"
#include "backup/restore.h"
#include "backup/sealed_format.h"
#include "base/clock.h"
#include "bench_store.h"
#include "engine/backup_job.h"
#include "platform/memory_keyring.h"
#include "state/app_state.h"
#include "store/settings.h"
#include "store/store.h"
#include "store/unnamed_file.h"
#include "vault/vault.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kPassphrase = "a benchmark passphrase";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void check(const kv::Status& status, const char* what) {
    if (!status) {
        std::fprintf(stderr, "%s: %s\n", what, status.error().c_str());
        std::abort();
    }
}

// VmRSS or VmHWM of this process, in MB.
double status_mb(std::string_view field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::atof(line.c_str() + field.size() + 1) / 1024.0;
    return 0;
}
// Starts a new peak at the current resident size.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::vector<uint8_t> read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(fs::file_size(path));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void write_all(const fs::path& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

struct BackupDatabase {
    kv::testing::TempDir dir;
    kv::platform::MemoryKeyring keyring;
    std::unique_ptr<kv::state::AppState> state;

    BackupDatabase() {
        const char* wanted = std::getenv("KV_BENCH_BACKUP_MB");
        const long megabytes = wanted ? std::atol(wanted) : 1024;
        fs::create_directories(dir / "data");
        auto store = kv::store::Store::open(dir / "data", keyring);
        check(store ? kv::ok() : kv::fail(store.error()), "cannot create the database");
        kv::store::Connection& db = store->db();
        check(db.exec("PRAGMA synchronous = OFF"), "pragma");
        check(kv::bench::write_random_filler(db, megabytes), "filling the database");
        check(db.exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA synchronous = FULL"), "checkpoint");
        auto settings = kv::store::Settings::defaults();
        settings.backupFolder = (dir / "backups").string();
        state = std::make_unique<kv::state::AppState>(dir / "data" / "memory.db", std::nullopt,
                                                      std::move(*store), std::move(settings));
        check(kv::vault::set(keyring, kv::vault::kBackupEntry, kPassphrase), "passphrase");
        std::fprintf(stderr, "backup database: %.0f MB\n",
                     static_cast<double>(fs::file_size(dir / "data" / "memory.db")) / 1e6);
    }
};

BackupDatabase& database() {
    static BackupDatabase db;
    return db;
}

// The longest a second thread waits for the Store while `work` runs (it asks every ms).
template <class Work>
double longest_store_wait_ms(kv::state::AppState& state, Work&& work) {
    std::atomic<bool> done{false};
    double longest = 0;
    std::thread other([&] {
        while (!done) {
            const auto asked = Clock::now();
            { auto store = kv::base::lock(state.store); }
            longest = std::max(longest, ms_since(asked));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    work();
    done = true;
    other.join();
    return longest;
}

void BM_BackupNowAgainstItsParts(benchmark::State& bench) {
    BackupDatabase& db = database();
    kv::state::AppState& state = *db.state;
    const fs::path exported_dir = db.dir / "data";
    for (auto _ : bench) {
        // The whole job, with the memory it takes above the idle process.
        fs::remove_all(db.dir / "backups");
        kv::engine::forget_backup_failure();
        const double idle_mb = status_mb("VmRSS:");
        reset_peak();
        double whole_ms = 0;
        const double lock_wait = longest_store_wait_ms(state, [&] {
            const auto start = Clock::now();
            auto written = kv::engine::run_backup(state, db.keyring, kv::base::now_ms());
            whole_ms = ms_since(start);
            check(written ? kv::ok() : kv::fail(written.error()), "backup");
        });
        const double peak_mb = status_mb("VmHWM:") - idle_mb;

        // Its parts, each alone.
        auto start = Clock::now();
        auto unnamed = kv::store::UnnamedFile::create(exported_dir);
        check(unnamed ? kv::ok() : kv::fail(unnamed.error()), "unnamed file");
        {
            auto store = kv::base::lock(state.store);
            check(kv::backup::export_plain_copy(store->db(), *unnamed), "export");
        }
        const double export_ms = ms_since(start);
        std::vector<uint8_t> plain = read_all(unnamed->proc_path());
        const kv::backup::SealParams params = kv::backup::SealParams::fresh();
        start = Clock::now();
        auto key = kv::backup::derive_key(kPassphrase, params.salt);
        const double derive_ms = ms_since(start);
        check(key ? kv::ok() : kv::fail(key.error()), "derive");
        std::vector<uint8_t> sealed(plain.size() + kv::backup::kTagBytes);
        unsigned long long sealed_length = 0;
        start = Clock::now();
        crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &sealed_length, plain.data(),
                                                   plain.size(), nullptr, 0, nullptr,
                                                   params.nonce.data(), key->data());
        const double seal_ms = ms_since(start);
        benchmark::DoNotOptimize(sealed.data());

        const double parts_ms = export_ms + seal_ms + derive_ms;
        bench.SetIterationTime(whole_ms / 1000);
        bench.counters["whole_ms"] = whole_ms;
        bench.counters["export_ms"] = export_ms;
        bench.counters["seal_ms"] = seal_ms;
        bench.counters["seal_GBps"] = static_cast<double>(plain.size()) / 1e9 / (seal_ms / 1000);
        bench.counters["derive_ms"] = derive_ms;
        bench.counters["parts_ms"] = parts_ms;
        bench.counters["ratio"] = whole_ms / parts_ms;
        bench.counters["lock_wait_ms"] = lock_wait;
        bench.counters["peak_MB_above_idle"] = peak_mb;
    }
}
BENCHMARK(BM_BackupNowAgainstItsParts)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

void BM_BackupRestoreAgainstItsParts(benchmark::State& bench) {
    BackupDatabase& db = database();
    const fs::path out = db.dir / "data" / "db.restored";
    fs::remove_all(db.dir / "backups");
    auto written = kv::engine::run_backup(*db.state, db.keyring, kv::base::now_ms());
    check(written ? kv::ok() : kv::fail(written.error()), "backup");
    const fs::path backup = *written;
    for (auto _ : bench) {
        fs::remove(out);
        const double idle_mb = status_mb("VmRSS:");
        reset_peak();
        auto start = Clock::now();
        check(kv::backup::restore_from_file(backup, kPassphrase, out), "restore");
        const double whole_ms = ms_since(start);
        const double peak_mb = status_mb("VmHWM:") - idle_mb;
        fs::remove(out);

        start = Clock::now();
        {
            std::vector<uint8_t> file = read_all(backup);
            auto plain = kv::backup::decrypt(file, kPassphrase);
            check(plain ? kv::ok() : kv::fail(plain.error()), "one-shot opening");
            write_all(out, *plain);
        }
        const double parts_ms = ms_since(start);
        fs::remove(out);

        bench.SetIterationTime(whole_ms / 1000);
        bench.counters["whole_ms"] = whole_ms;
        bench.counters["parts_ms"] = parts_ms;
        bench.counters["ratio"] = whole_ms / parts_ms;
        bench.counters["peak_MB_above_idle"] = peak_mb;
    }
}
BENCHMARK(BM_BackupRestoreAgainstItsParts)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

}  // namespace
