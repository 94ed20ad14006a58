// The map's commands and Ask's first answer through the program's dispatcher (headless host,
// async run time), over a real encrypted database of 100,000 memories (one every ten minutes,
// kept, each naming four distinct entities among 3,000, drawn with weight 1 / (rank + 10) so
// that a few are named very often and most rarely):
//   BM_GraphCommand        `graph` with its defaults (150 nodes)
//   BM_BoardCommand        `board` with its defaults (200 nodes, the 120 newest memories)
//   BM_BoardAllMemories    `board` with maxMemories 100,000; counters: the process's peak
//                          resident memory during the call and its rise over the resident
//                          memory before it (MB)
//   BM_AskAnswers          `ask` until its answer {id, conversationId} (the question stored in
//                          a new chat); the answer's thread is let finish between repetitions
// Each reports the median of its repetitions, "hold_ms", the longest Store-lock hold seen during
// the call, and "answer_bytes", the length of the answer's text. Targets: graph median under 500
// ms, board under 600 ms, board with every memory under 5 s, ask's answer under 20 ms.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/temp_dir.h"
#include "app/app_windows.h"
#include "app/startup.h"
#include "base/lock.h"
#include "bench_store.h"
#include "bridge/async_runtime.h"
#include "bridge/dispatcher.h"
#include "memory_corpus.h"
#include "platform/memory_keyring.h"
#include "shell/headless/headless_host.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/settings.h"
#include "store/store.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kEntities = 3'000;
constexpr int kLinksPerMemory = 4;

void must(const kv::Status& done, std::string_view what) {
    if (!done) throw std::runtime_error(fmt::format("{}: {}", what, done.error()));
}

// A line of /proc/self/status in MB: "VmHWM" (the peak resident memory since the last
// `reset_peak_memory`) or "VmRSS" (the resident memory now).
double status_mb(std::string_view name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(name) && line.size() > name.size() + 1)
            return std::stod(line.substr(name.size() + 1)) / 1024.0;
    return 0;
}
void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Program {
    kv::testing::TempDir dir;
    kv::platform::MemoryKeyring keyring;
    kv::shell::HeadlessHost host{kv::app::build_config()};
    kv::state::App app{host, kv::app::build_config(), {"kovalune"}, keyring};
    std::unique_ptr<kv::bridge::AsyncRuntime> runtime;
    std::shared_ptr<kv::state::AppState> state;

    Program() {
        kv::app::install_windows(app);
        auto started = kv::bridge::AsyncRuntime::start(2);
        if (!started) throw std::runtime_error(started.error());
        runtime = std::move(*started);
        auto store = kv::store::Store::open(dir.path(), keyring);
        if (!store) throw std::runtime_error(store.error());
        state = std::make_shared<kv::state::AppState>(
            dir / "memory.db", std::nullopt, std::move(*store), kv::store::Settings::defaults());
        app.manage(state);
        fill();
    }
    ~Program() { runtime->shutdown(); }

    void fill() {
        kv::bench::CorpusWords words;
        std::mt19937 rng(27);
        std::vector<double> weights;
        for (int i = 0; i < kEntities; ++i) weights.push_back(1.0 / (i + 10));
        std::discrete_distribution<int> pick(weights.begin(), weights.end());

        auto store = kv::base::lock(state->store);
        auto& db = store->db();
        must(db.transaction([&]() -> kv::Status {
            KV_TRY(kv::bench::write_corpus_memories(db, words));
            // Every memory kept, each a session of its own.
            KV_TRY(db.exec("UPDATE memories SET keep = 1, group_key = 'editor|' || id"));
            KV_TRY(kv::bench::write_numbered_entities(db, kEntities));
            auto link = KV_TRY(
                db.prepare("INSERT INTO memory_entities(memory_id, entity_id) VALUES (?1, ?2)"));
            for (int64_t memory = 1; memory <= kv::bench::kCorpusMemories; ++memory) {
                std::vector<int64_t> named;
                while (named.size() < kLinksPerMemory) {
                    const int64_t entity = pick(rng) + 1;
                    if (std::ranges::find(named, entity) == named.end()) named.push_back(entity);
                }
                for (int64_t entity : named) {
                    link.reset();
                    link.bind_all(memory, entity);
                    KV_TRY(link.run());
                }
            }
            return db.exec(
                "UPDATE entities SET mentions = (SELECT count(*) FROM memory_entities me WHERE "
                "me.entity_id = entities.id)");
        }),
             "corpus");
    }

    // One call through the dispatcher, as the front end makes it; the answer's text.
    std::string call(std::string name, nlohmann::json args) {
        std::promise<kv::bridge::Answer> answered;
        auto answer = answered.get_future();
        kv::shell::CommandCall call{
            std::move(name), std::move(args), "main",
            [&](kv::bridge::Answer a) { answered.set_value(std::move(a)); }};
        if (!kv::bridge::invoke_dispatch(app, *runtime, call))
            throw std::runtime_error("no such command");
        kv::bridge::Answer got = answer.get();
        if (!got) throw std::runtime_error(got.error());
        return std::move(got->text);
    }

    size_t events_named(std::string_view event) {
        size_t count = 0;
        for (const auto& e : host.calls_of("emit")) count += e["event"] == event;
        return count;
    }
};

Program& program() {
    static Program p;
    return p;
}

// Times each call of `name` with `args`; "hold_ms" is the longest Store-lock hold in it.
void time_calls(benchmark::State& s, const std::string& name, const nlohmann::json& args) {
    Program& p = program();
    double longest_ms = 0;
    size_t bytes = 0;
    for (auto _ : s) {
        kv::base::HoldWatch watch(p.state->store);
        const std::string answer = p.call(name, args);
        bytes = answer.size();
        longest_ms = std::max(longest_ms,
                              std::chrono::duration<double, std::milli>(watch.longest()).count());
        benchmark::DoNotOptimize(answer.data());
    }
    s.counters["hold_ms"] = longest_ms;
    s.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_GraphCommand(benchmark::State& s) {
    time_calls(s, "graph", nlohmann::json::object());
}
BENCHMARK(BM_GraphCommand)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(11)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

void BM_BoardCommand(benchmark::State& s) {
    time_calls(s, "board", nlohmann::json::object());
}
BENCHMARK(BM_BoardCommand)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(11)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

void BM_BoardAllMemories(benchmark::State& s) {
    program();
    reset_peak_memory();
    const double before = status_mb("VmRSS");
    time_calls(s, "board", {{"maxMemories", 100'000}});
    s.counters["peak_mb"] = status_mb("VmHWM");
    s.counters["peak_rise_mb"] = status_mb("VmHWM") - before;
}
BENCHMARK(BM_BoardAllMemories)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

void BM_AskAnswers(benchmark::State& s) {
    Program& p = program();
    double longest_ms = 0;
    for (auto _ : s) {
        const size_t done = p.events_named("ask-done");
        kv::base::HoldWatch watch(p.state->store);
        const auto start = Clock::now();
        const std::string answer =
            p.call("ask", {{"question", "When does the budget review start?"}});
        s.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        longest_ms = std::max(longest_ms,
                              std::chrono::duration<double, std::milli>(watch.longest()).count());
        benchmark::DoNotOptimize(answer.data());
        // The answer's thread runs on (no model here: it ends with an error); the next question
        // waits for it so that its searches are not timed with the next answer.
        while (p.events_named("ask-done") == done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    s.counters["hold_ms"] = longest_ms;
}
BENCHMARK(BM_AskAnswers)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->UseManualTime()
    ->ReportAggregatesOnly(true);

}  // namespace
