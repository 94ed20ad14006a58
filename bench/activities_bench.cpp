// The activity commands' store calls over a real encrypted database of a long-used program:
// 200,000 activities with one snapshot of about 500 bytes each, and one activity with 2,000
// snapshots of 4 KB. Each repetition is one call; the median and the 99th percentile are over
// the repetitions, and `bytes` is the size of the answer the page receives.
// Targets: list_activities of 500 (first page and mid-way) under 15 ms; search of a rare word
// under 20 ms, of a word in every snapshot under 400 ms, of two words never together under
// 800 ms; get_activity of the 2,000 snapshots under 250 ms.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_store.h"
#include "json/record.h"
#include "percentile.h"
#include "store/activity_search.h"
#include "store/store.h"

namespace {

constexpr int kActivities = 200'000;
constexpr int kSnapshotBytes = 500;
constexpr int kLongSnapshots = 2'000;
constexpr int kLongSnapshotBytes = 4'096;
constexpr int64_t kStart = 1'700'000'000'000;

std::string filler(std::mt19937& rng, size_t bytes) {
    static const std::vector<std::string> words = {
        "budget", "review", "meeting", "the",    "and",     "project",
        "launch", "report", "invoice", "design", "draft",   "notes",
        "ticket", "status", "call",    "team",   "figures", "plan"};
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
    std::string out;
    while (out.size() < bytes) {
        out += words[pick(rng)];
        out += out.size() % 80 < 8 ? "\n" : " ";
    }
    return out;
}

void must(const kv::Status& done) {
    if (!done) throw std::runtime_error(done.error());
}

struct Corpus {
    kv::bench::BenchStore bench;
    int64_t long_activity = 0;
    int64_t middle_start = 0;

    Corpus() {
        kv::store::Connection& db = bench.store->db();
        std::mt19937 rng(7);
        must(db.exec("BEGIN"));
        auto activity = db.prepare(
            "INSERT INTO activities(app_name, window_title, started_at, ended_at, scope, "
            "snapshot_count, memory_status) "
            "VALUES (?1, ?2, ?3, ?3 + 60000, 'work', ?4, 'done')");
        auto snapshot = db.prepare(
            "INSERT INTO snapshots(activity_id, captured_at, text, text_hash) VALUES (?1, ?2, ?3, "
            "'h')");
        if (!activity || !snapshot) throw std::runtime_error("prepare");
        for (int i = 0; i < kActivities; ++i) {
            const int64_t at = kStart + int64_t{i} * 60'000;
            activity->reset();
            activity->bind_all(std::string("Editor"), fmt::format("Document {}", i), at,
                               int64_t{1});
            must(activity->run());
            const int64_t id = db.last_insert_rowid();
            // Every snapshot holds "ledger"; the even ones "alphaword", the odd ones "betaword";
            // one holds "zephyrine".
            std::string text =
                filler(rng, kSnapshotBytes - 40) + " ledger " + (i % 2 ? "betaword" : "alphaword");
            if (i == kActivities / 3) text += " zephyrine";
            snapshot->reset();
            snapshot->bind_all(id, at + 1, text);
            must(snapshot->run());
        }
        activity->reset();
        activity->bind_all(std::string("Editor"), std::string("Long day"), kStart - 1'000'000'000,
                           int64_t{kLongSnapshots});
        must(activity->run());
        long_activity = db.last_insert_rowid();
        for (int i = 0; i < kLongSnapshots; ++i) {
            snapshot->reset();
            snapshot->bind_all(long_activity, kStart - 1'000'000'000 + i,
                               filler(rng, kLongSnapshotBytes));
            must(snapshot->run());
        }
        must(db.exec("COMMIT"));
        middle_start = kStart + int64_t{kActivities / 2} * 60'000;
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

template <class F>
void timed(benchmark::State& state, F&& call) {
    size_t bytes = 0;
    for (auto _ : state) {
        auto answer = call(*corpus().bench.store);
        if (!answer) {
            state.SkipWithError(answer.error().c_str());
            return;
        }
        bytes = kv::json::to_text(*answer).size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ActivitiesListFirstPage(benchmark::State& state) {
    timed(state, [](kv::store::Store& s) { return s.activities_before(std::nullopt, 500); });
}
void BM_ActivitiesListMidWay(benchmark::State& state) {
    timed(state,
          [](kv::store::Store& s) { return s.activities_before(corpus().middle_start, 500); });
}
void BM_ActivitiesSearchRareWord(benchmark::State& state) {
    timed(state, [](kv::store::Store& s) { return s.search_activities("zephyrine", 50); });
}
void BM_ActivitiesSearchWordInEverySnapshot(benchmark::State& state) {
    timed(state, [](kv::store::Store& s) { return s.search_activities("ledger", 50); });
}
void BM_ActivitiesSearchTwoWordsNeverTogether(benchmark::State& state) {
    timed(state, [](kv::store::Store& s) { return s.search_activities("alphaword betaword", 50); });
}
void BM_ActivitiesGetOneOfTwoThousandSnapshots(benchmark::State& state) {
    timed(state, [](kv::store::Store& s) { return s.activity_snapshots(corpus().long_activity); });
}

#define KV_ACTIVITY_BENCH(name, repetitions)                                                    \
    BENCHMARK(name)                                                                             \
        ->Iterations(1)                                                                         \
        ->Repetitions(repetitions)                                                              \
        ->ReportAggregatesOnly(true)                                                            \
        ->ComputeStatistics(                                                                    \
            "p99", [](const std::vector<double>& v) { return kv::bench::percentile(v, 0.99); }) \
        ->Unit(benchmark::kMillisecond)

KV_ACTIVITY_BENCH(BM_ActivitiesListFirstPage, 100);
KV_ACTIVITY_BENCH(BM_ActivitiesListMidWay, 100);
KV_ACTIVITY_BENCH(BM_ActivitiesSearchRareWord, 100);
KV_ACTIVITY_BENCH(BM_ActivitiesSearchWordInEverySnapshot, 20);
KV_ACTIVITY_BENCH(BM_ActivitiesSearchTwoWordsNeverTogether, 20);
KV_ACTIVITY_BENCH(BM_ActivitiesGetOneOfTwoThousandSnapshots, 20);

}  // namespace
