// Forgetting a word that one typed note holds, through the dispatcher as the front end calls
// it, in a real encrypted database of 190,000 rows (or a multiple: KV_BENCH_FORGET_SCALE) (40,000
// activities with two snapshots of about 600 bytes each, 40,000 memories, 30,000 facts), while
// another caller adds a typed note every 20 ms (and asks get_status after each): the forget's
// answer time, and until the clean-up lane has cleared the file's pages and log the longest
// add_note and get_status waits, the time it took and the resident peak above the level before.
// Goal: the answer within 1 s, no wait over 250 ms, under 64 MiB more memory, cleared within a
// minute.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dispatch_program.h"
#include "state/app_state.h"

namespace {

// The rows of each kind times KV_BENCH_FORGET_SCALE (default 1; 12 makes some 1.7 GB).
const int kScale = [] {
    const char* scale = std::getenv("KV_BENCH_FORGET_SCALE");
    return scale ? std::max(1, std::atoi(scale)) : 1;
}();
const int kActivities = 40'000 * kScale;
const int kMemories = 40'000 * kScale;
const int kFacts = 30'000 * kScale;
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

// The process's resident peak (VmHWM, KiB), and its reset to the resident size now.
int64_t resident_peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
    return 0;
}
void reset_resident_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double ms_since(std::chrono::steady_clock::time_point began) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
        .count();
}

// The forget's answer, then the longest add_note and get_status waits until the clean-up lane
// has cleared what the forget owes (every page, the log emptied), the time until then, and the
// resident peak above the level before the forget.
void BM_ForgetAWordOfOneNoteWhileNotesAreAdded(benchmark::State& state) {
    Program& p = program();
    static int next = 0;
    double longest_note = 0, longest_status = 0, answer_ms = 0, cleared_ms = 0, extra_mib = 0;
    for (auto _ : state) {
        const std::string term = word(next++ % kWords);
        std::atomic<bool> forgetting{true};
        double note_wait = 0, status_wait = 0;
        std::thread notes([&] {
            int n = 0;
            while (forgetting.load()) {
                auto began = std::chrono::steady_clock::now();
                const std::string answer =
                    p.call("add_note", {{"text", fmt::format("a note written meanwhile {}", n++)}});
                note_wait = std::max(note_wait, ms_since(began));
                if (answer.starts_with("error")) break;
                began = std::chrono::steady_clock::now();
                (void)p.call("get_status", {{"todayStart", 0}});
                status_wait = std::max(status_wait, ms_since(began));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reset_resident_peak();
        const int64_t before_kib = resident_peak_kib();
        const auto began = std::chrono::steady_clock::now();
        const std::string answer = p.call("forget_term", {{"term", term}});
        const double took = ms_since(began);
        // Cleared: nothing owed and the lane at rest; bounded at ten minutes.
        for (;;) {
            const auto owed = kv::base::lock(p.state->store)
                                  ->db()
                                  .query_int64("SELECT count(*) FROM owed_cleanup");
            if ((owed && *owed && **owed == 0 && !p.state->cleanup_lane.busy()) ||
                ms_since(began) > 600'000)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        cleared_ms = ms_since(began);
        forgetting = false;
        notes.join();
        if (answer.starts_with("error")) {
            state.SkipWithError(answer.c_str());
            return;
        }
        state.SetIterationTime(took / 1'000);
        answer_ms = took;
        longest_note = note_wait;
        longest_status = status_wait;
        extra_mib = static_cast<double>(resident_peak_kib() - before_kib) / 1024;
    }
    std::error_code ec;
    state.counters["answer_ms"] = answer_ms;
    state.counters["longest_add_note_ms"] = longest_note;
    state.counters["longest_get_status_ms"] = longest_status;
    state.counters["cleared_ms"] = cleared_ms;
    state.counters["extra_resident_mib"] = extra_mib;
    state.counters["file_mb"] =
        static_cast<double>(std::filesystem::file_size(p.files.dir / "memory.db", ec)) / (1 << 20);
}
BENCHMARK(BM_ForgetAWordOfOneNoteWhileNotesAreAdded)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
