// The first start on a large older database: snapshots stored before raw texts were kept (no
// raw_text), activities and memories under the older sweep markers, rows written straight into
// a real encrypted file. While start-up's work on the stored data runs on its own thread, a
// stand-in for the windows asks what get_status asks of the Store every 20 ms. Reported: the
// longest of those waits (goal under 250 ms), the whole work's time, and the write-ahead log's
// largest size beside the file's (goal under a quarter).
//
// Two forms: "OneHold", the work as start-up did it before (each sweep and the re-clean of
// every snapshot in one transaction, under one hold of the Store lock), and "InBatches", as the
// "startup" thread does it now. KV_START_BENCH_SNAPSHOTS sets the count (default 100,000; the
// reports were taken with 600,000).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/start_cleanup.h"
#include "base/lock.h"
#include "bench_store.h"
#include "capture/startup_reclean.h"
#include "store/day_records.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int64_t snapshot_count() {
    const char* set = std::getenv("KV_START_BENCH_SNAPSHOTS");
    return set ? std::max<int64_t>(std::atoll(set), 1000) : 100'000;
}

std::string page_text(std::mt19937& random, int64_t i) {
    static const char* const words[] = {"budget",   "review", "meeting", "project", "launch",
                                        "customer", "report", "invoice", "design",  "draft"};
    std::uniform_int_distribution<int> pick(0, 9);
    std::string out = fmt::format("Inbox  (3)\nMessage {}\n", i);
    while (out.size() < 1'500) {
        out += words[pick(random)];
        out += out.size() % 80 < 8 ? '\n' : ' ';
    }
    return out;
}

// The older database, written once and copied for every run.
struct Seeded {
    kv::bench::BenchStore bench;
    fs::path file;

    Seeded() {
        kv::store::Store& store = *bench.store;
        auto& db = store.db();
        std::mt19937 random(7);
        const int64_t snapshots = snapshot_count();
        const int64_t activities = snapshots / 30;
        auto seeded = db.transaction([&]() -> kv::Status {
            KV_TRY(db.exec(
                "DELETE FROM settings WHERE key IN ('sensitive_sweep_v3', 'activity_sweep_v2'); "
                "INSERT OR REPLACE INTO settings(key, value) VALUES ('sensitive_sweep_v2', '1'), "
                "('activity_sweep_v1', '1')"));
            auto activity = KV_TRY(db.prepare(
                "INSERT INTO activities(id, app_name, window_title, url, started_at, ended_at, "
                "memory_status) VALUES (?1, 'Firefox', ?2, ?3, ?4, ?4 + 60000, 'done')"));
            auto memory = KV_TRY(db.prepare(
                "INSERT INTO memories(activity_id, created_at, kind, title, summary, people, "
                "organizations, dates, numbers, projects, decisions, keep, confidence, dropped, "
                "model, group_key, pinned, visibility) VALUES (?1, 0, 'email', ?2, ?3, '[]', "
                "'[]', '[]', '[]', '[]', '[]', 1, 0.9, 0, 'm', 'g', 0, '')"));
            auto snapshot = KV_TRY(
                db.prepare("INSERT INTO snapshots(activity_id, captured_at, text, text_hash) "
                           "VALUES (?1, ?2, ?3, 'h')"));
            for (int64_t a = 1; a <= activities; ++a) {
                activity.reset();
                activity.bind_all(a, fmt::format("({}) Inbox - Mail", a % 9 + 1),
                                  fmt::format("https://mail.example.com/m/{}", a), a * 100'000);
                KV_TRY(activity.run());
                memory.reset();
                memory.bind_all(a, fmt::format("Mail {}", a),
                                fmt::format("Read message {} about the budget review.", a));
                KV_TRY(memory.run());
            }
            for (int64_t s = 1; s <= snapshots; ++s) {
                snapshot.reset();
                snapshot.bind_all(s % activities + 1, s, page_text(random, s));
                KV_TRY(snapshot.run());
            }
            return kv::ok();
        });
        if (!seeded) throw std::runtime_error(seeded.error());
        if (auto done = db.exec("PRAGMA wal_checkpoint(TRUNCATE)"); !done)
            throw std::runtime_error(done.error());
        file = bench.dir.path() / "memory.db";
    }
};

Seeded& seeded() {
    static Seeded* once = new Seeded();
    return *once;
}

uint64_t size_of(const fs::path& path) {
    std::error_code ec;
    const auto bytes = fs::file_size(path, ec);
    return ec ? 0 : bytes;
}

// The longest single hold of the lock by the batched work (0 for the whole-hold form).
double longest_hold_ms = 0;
double sweep_hold_ms = 0;

template <class Work>
void first_start(benchmark::State& state, Work work) {
    Seeded& seed = seeded();
    for (auto _ : state) {
        state.PauseTiming();
        kv::testing::TempDir dir;
        fs::copy_file(seed.file, dir.path() / "memory.db");
        // The copy's dirty pages written out first, so that no fsync of the run waits on them.
        ::sync();
        auto opened = kv::store::Store::open(dir.path(), seed.bench.keyring);
        if (!opened) throw std::runtime_error(opened.error());
        kv::base::Guarded<kv::store::Store> guarded(std::move(*opened));
        const fs::path wal = dir.path() / "memory.db-wal";
        state.ResumeTiming();

        std::atomic<bool> done{false};
        double longest_wait_ms = 0;
        uint64_t wal_peak = 0;
        std::thread windows([&] {
            while (!done.load()) {
                const auto asked = Clock::now();
                {
                    auto store = kv::base::lock(guarded);
                    const double waited =
                        std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
                    longest_wait_ms = std::max(longest_wait_ms, waited);
                    (void)store->capture_counts(0);
                }
                wal_peak = std::max(wal_peak, size_of(wal));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const auto began = Clock::now();
        work(guarded);
        const double total_s = std::chrono::duration<double>(Clock::now() - began).count();
        done.store(true);
        windows.join();
        wal_peak = std::max(wal_peak, size_of(wal));

        const double file_mb = static_cast<double>(size_of(dir.path() / "memory.db")) / 1e6;
        state.counters["snapshots"] = static_cast<double>(snapshot_count());
        state.counters["longest_wait_ms"] = longest_wait_ms;
        state.counters["total_s"] = total_s;
        state.counters["longest_hold_ms"] = longest_hold_ms;
        state.counters["sweep_hold_ms"] = sweep_hold_ms;
        state.counters["wal_peak_MB"] = static_cast<double>(wal_peak) / 1e6;
        state.counters["file_MB"] = file_mb;
        state.counters["wal_to_file"] = static_cast<double>(wal_peak) / 1e6 / file_mb;
    }
}

// As start-up did it before: the sweeps and the re-clean of every snapshot, each whole, under
// one hold of the lock.
void BM_FirstStartOneHold(benchmark::State& state) {
    first_start(state, [](kv::base::Guarded<kv::store::Store>& guarded) {
        kv::app::sweep_stored_secrets(*kv::base::lock(guarded));
        auto store = kv::base::lock(guarded);
        if (store->any_snapshot_without_raw().value_or(false)) (void)store->reclean_snapshots();
    });
}

// As the "startup" thread does it now: one batch a hold.
void BM_FirstStartInBatches(benchmark::State& state) {
    first_start(state, [](kv::base::Guarded<kv::store::Store>& guarded) {
        kv::app::StoredSecretSweep sweep;
        const auto timed = [](auto step) {
            const auto began = Clock::now();
            const bool more = step();
            longest_hold_ms =
                std::max(longest_hold_ms,
                         std::chrono::duration<double, std::milli>(Clock::now() - began).count());
            return more;
        };
        while (timed([&] { return sweep.step(*kv::base::lock(guarded)); })) {
        }
        sweep_hold_ms = longest_hold_ms;
        kv::capture::SnapshotReclean reclean;
        while (timed([&] { return reclean.step(*kv::base::lock(guarded)); })) {
        }
    });
}

BENCHMARK(BM_FirstStartOneHold)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FirstStartInBatches)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
