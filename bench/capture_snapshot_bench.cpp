// Storing a snapshot of a typical 8 KB page, with chrome filtering and redaction, per call:
// the cleaning of capture::observe (card numbers, secrets, contacts) followed by
// Store::add_snapshot (line cleaning, count lookups and upserts, hash, insert) on a real
// encrypted database in a temporary folder. Also the two halves on their own.
//
// The page is a web page of about 8 KB: 40 short navigation and footer lines that repeat on
// every reading (chrome after the second), 60 body lines of prose that change from one
// reading to the next, an e-mail address, a phone number and a one-time-code line. Readings
// come 20 to an activity (ten minutes of a page read every 30 seconds), as in a working day;
// KV_BENCH_PER_ACTIVITY sets another number (the newest-snapshot lookup reads every snapshot
// row of the activity, so very long activities cost more per reading).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "../tests/support/temp_dir.h"
#include "platform/memory_keyring.h"
#include "privacy/storage_cleaning.h"
#include "store/store.h"

namespace {

using kv::store::Store;

std::string page(int reading) {
    std::string text;
    const char* nav[] = {"Home", "Products", "Pricing", "Docs",
                         "Blog", "Sign in",  "Search",  "Menu"};
    for (int i = 0; i < 24; ++i)
        text += std::string(nav[i % 8]) + " " + std::to_string(i / 8) + "\n";
    for (int i = 0; i < 60; ++i) {
        text += "Reading " + std::to_string(reading) + ", paragraph " + std::to_string(i) +
                ": the quarterly review covers the roadmap, hiring and the customer feedback from "
                "the launch.\n";
    }
    text += "Contact ann.smith@example.com or call +1 (555) 123-4567 for the contract.\n";
    text += "Your verification code is 482913. Do not share it.\n";
    for (int i = 0; i < 16; ++i) text += "Footer link " + std::to_string(i) + "\n";
    return text;
}

int64_t per_activity() {
    const char* value = std::getenv("KV_BENCH_PER_ACTIVITY");
    return value ? std::max<int64_t>(1, std::atoll(value)) : 20;
}

struct BenchStore {
    kv::testing::TempDir dir;
    kv::platform::MemoryKeyring keyring;
    std::optional<Store> store;
    int64_t activity = 0;
    int64_t readings = 0;

    BenchStore() {
        auto opened = Store::open(dir.path(), keyring);
        if (!opened) {
            std::fprintf(stderr, "cannot create the database: %s\n", opened.error().c_str());
            std::abort();
        }
        store.emplace(std::move(*opened));
    }

    // The activity of the next reading: a new one every `per_activity()` readings.
    int64_t next_activity() {
        if (readings++ % per_activity() == 0) {
            activity = store
                           ->insert_activity("Firefox", "/usr/bin/firefox", "Quarterly review",
                                             "https://example.com/q3", readings, "work")
                           .value();
        }
        return activity;
    }
};

void BM_StoreSnapshotOfAnEightKilobytePage(benchmark::State& state) {
    BenchStore bench;
    int reading = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string raw = page(reading++);
        const int64_t activity = bench.next_activity();
        bytes = raw.size();
        state.ResumeTiming();
        const std::string cleaned = kv::privacy::clean_for_storage(raw, true);
        auto stored = bench.store->add_snapshot(activity, cleaned, reading);
        if (!stored || !*stored) state.SkipWithError("the snapshot was not stored");
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StoreSnapshotOfAnEightKilobytePage)->Unit(benchmark::kMicrosecond);

void BM_CleanForStorageOfAnEightKilobytePage(benchmark::State& state) {
    const std::string raw = page(1);
    for (auto _ : state) benchmark::DoNotOptimize(kv::privacy::clean_for_storage(raw, true));
}
BENCHMARK(BM_CleanForStorageOfAnEightKilobytePage)->Unit(benchmark::kMicrosecond);

void BM_AddSnapshotOfAnEightKilobytePage(benchmark::State& state) {
    BenchStore bench;
    int reading = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string cleaned = kv::privacy::clean_for_storage(page(reading++), true);
        const int64_t activity = bench.next_activity();
        state.ResumeTiming();
        auto stored = bench.store->add_snapshot(activity, cleaned, reading);
        if (!stored || !*stored) state.SkipWithError("the snapshot was not stored");
    }
}
BENCHMARK(BM_AddSnapshotOfAnEightKilobytePage)->Unit(benchmark::kMicrosecond);

}  // namespace
