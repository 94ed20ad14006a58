// Forgetting a word that one typed note holds, through the dispatcher as the front end calls
// it, in a real encrypted database of 190,000 rows (40,000 activities with two snapshots of
// about 600 bytes each, 40,000 memories, 30,000 facts), while another caller adds a typed note
// every 20 ms: the forget's answer time, and the longest add_note wait while it runs. Goal:
// the answer within 1 s, no add_note waiting more than 250 ms. Beside it, the compaction that
// a forget owes on this file (run in the next idle time for a file of this size), timed alone.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dispatch_program.h"
#include "state/app_state.h"

namespace {

constexpr int kActivities = 40'000;
constexpr int kMemories = 40'000;
constexpr int kFacts = 30'000;
constexpr int kWords = 8;  // one forgotten per repetition, each held by one note

std::string word(int k) {
    return fmt::format("Quillfeather{}", static_cast<char>('a' + k));
}

std::string filler(std::mt19937& random, size_t bytes) {
    static const std::vector<std::string> words = {
        "budget",   "review", "meeting", "the",    "and",   "project", "launch",
        "customer", "report", "invoice", "design", "draft", "mailbox", "calendar",
        "notes",    "ticket", "deploy",  "status", "call",  "team",    "figures"};
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
    std::string out;
    while (out.size() < bytes) out += words[pick(random)] + " ";
    return out;
}

struct Program : kv::bench::DispatchProgram {
    Program() : DispatchProgram(fill) {
        for (int k = 0; k < kWords; ++k) {
            const std::string answer =
                call("add_note", {{"text", word(k) + " signed the harbour contract"}});
            if (answer.starts_with("error")) throw std::runtime_error(answer);
        }
    }

    static void fill(kv::store::Store& store) {
        auto& db = store.db();
        std::mt19937 random(66);
        auto filled = db.transaction([&]() -> kv::Status {
            auto activity = KV_TRY(
                db.prepare("INSERT INTO activities(app_name, window_title, url, started_at, "
                           "ended_at, memory_status) VALUES ('Firefox', ?1, ?2, ?3, ?4, 'done')"));
            auto snapshot =
                KV_TRY(db.prepare("INSERT INTO snapshots(activity_id, captured_at, text, "
                                  "text_hash) VALUES (?1, ?2, ?3, 'h')"));
            for (int i = 0; i < kActivities; ++i) {
                const int64_t start = 1'700'000'000'000 + int64_t{i} * 600'000;
                activity.reset();
                activity.bind_all(fmt::format("Budget call {}", i),
                                  fmt::format("https://mail.example.com/m/{}", i), start,
                                  start + 300'000);
                KV_TRY(activity.run());
                const int64_t id = db.last_insert_rowid();
                for (int s = 0; s < 2; ++s) {
                    snapshot.reset();
                    snapshot.bind_all(id, start + s, filler(random, 600));
                    KV_TRY(snapshot.run());
                }
            }
            auto memory = KV_TRY(
                db.prepare("INSERT INTO memories(activity_id, created_at, kind, title, summary, "
                           "people, keep, confidence, model) VALUES (?1, ?2, 'email', ?3, ?4, "
                           "'[\"Tom\"]', 1, 0.8, 'qwen')"));
            for (int i = 0; i < kMemories; ++i) {
                memory.reset();
                memory.bind_all(int64_t{i + 1}, int64_t{i}, fmt::format("Budget call {}", i),
                                filler(random, 200));
                KV_TRY(memory.run());
            }
            auto fact =
                KV_TRY(db.prepare("INSERT INTO facts(memory_id, subject, attribute, value, key, "
                                  "as_of, created_at) VALUES (?1, ?2, 'owner', 'Tom', ?3, 0, 0)"));
            for (int i = 0; i < kFacts; ++i) {
                fact.reset();
                fact.bind_all(int64_t{i + 1}, fmt::format("Project {}", i),
                              fmt::format("project {}|owner", i));
                KV_TRY(fact.run());
            }
            return kv::ok();
        });
        if (!filled) throw std::runtime_error(filled.error());
        (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
};

Program& program() {
    static Program p;
    return p;
}

void BM_ForgetAWordOfOneNoteWhileNotesAreAdded(benchmark::State& state) {
    Program& p = program();
    static int next = 0;
    double longest_wait_ms = 0, answer_ms = 0;
    for (auto _ : state) {
        const std::string term = word(next++ % kWords);
        std::atomic<bool> forgetting{true};
        double longest = 0;
        std::thread notes([&] {
            int n = 0;
            while (forgetting.load()) {
                const auto began = std::chrono::steady_clock::now();
                const std::string answer =
                    p.call("add_note", {{"text", fmt::format("a note written meanwhile {}", n++)}});
                const double waited = std::chrono::duration<double, std::milli>(
                                          std::chrono::steady_clock::now() - began)
                                          .count();
                longest = std::max(longest, waited);
                if (answer.starts_with("error")) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto began = std::chrono::steady_clock::now();
        const std::string answer = p.call("forget_term", {{"term", term}});
        const double took =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                .count();
        forgetting = false;
        notes.join();
        if (answer.starts_with("error")) {
            state.SkipWithError(answer.c_str());
            return;
        }
        state.SetIterationTime(took / 1'000);
        answer_ms = took;
        longest_wait_ms = longest;
    }
    state.counters["answer_ms"] = answer_ms;
    state.counters["longest_add_note_ms"] = longest_wait_ms;
}
BENCHMARK(BM_ForgetAWordOfOneNoteWhileNotesAreAdded)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The compaction alone on the same file (VACUUM and the log emptied), as the idle time runs it.
void BM_CompactTheLargeDatabase(benchmark::State& state) {
    Program& p = program();
    std::error_code ec;
    for (auto _ : state) {
        auto compacted = kv::base::lock(p.state->store)->compact();
        if (!compacted) {
            state.SkipWithError(compacted.error().c_str());
            return;
        }
    }
    state.counters["file_mb"] =
        static_cast<double>(std::filesystem::file_size(p.files.dir / "memory.db", ec)) / (1 << 20);
}
BENCHMARK(BM_CompactTheLargeDatabase)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace
