// A typed note stored (Store::add_note, the body of the add_note command) in a real encrypted
// database that already holds 50,000 notes of about 1 KB: one activity, its snapshot and the
// full-text index rows of both, committed with the file's sync. Each iteration is one note, so
// the time shown is the latency of one add_note as the user waits for it, the index's merges
// and the writing connection's page handling included.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_store.h"
#include "store/store.h"

namespace {

constexpr int kNotes = 50'000;
constexpr size_t kNoteBytes = 1'000;
constexpr int64_t kStart = 1'700'000'000'000;

std::string note_text(std::mt19937& rng, size_t bytes) {
    static const std::vector<std::string> words = {
        "budget", "review",  "meeting", "the",   "and",      "project", "launch",
        "report", "invoice", "design",  "draft", "notes",    "ticket",  "status",
        "call",   "team",    "figures", "plan",  "customer", "deploy"};
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
    std::uniform_int_distribution<int> number(0, 99'999);
    std::string out = fmt::format("Note {}\n", number(rng));
    while (out.size() < bytes) {
        out += words[pick(rng)];
        out += out.size() % 70 < 8 ? "\n" : " ";
    }
    return out;
}

struct Corpus {
    kv::bench::BenchStore bench;
    std::mt19937 rng{20240301};
    int64_t at = kStart;

    Corpus() {
        auto& store = *bench.store;
        // add_note commits itself; the corpus is written without waiting for the disk, the
        // notes timed below with the program's own synchronous setting.
        if (auto fast = store.db().exec("PRAGMA synchronous = OFF"); !fast)
            throw std::runtime_error(fast.error());
        for (int i = 0; i < kNotes; ++i) {
            auto added = store.add_note(note_text(rng, kNoteBytes), at += 60'000, "Note");
            if (!added) throw std::runtime_error(added.error());
        }
        (void)store.db().exec("PRAGMA synchronous = FULL");
        (void)store.db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

void BM_AddNote(benchmark::State& state) {
    Corpus& c = corpus();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string text = note_text(c.rng, kNoteBytes);
        state.ResumeTiming();
        auto added = c.bench.store->add_note(text, c.at += 60'000, "Note");
        if (!added) {
            state.SkipWithError(added.error().c_str());
            break;
        }
    }
}
BENCHMARK(BM_AddNote)->Iterations(500)->Repetitions(5)->Unit(benchmark::kMicrosecond);

}  // namespace
