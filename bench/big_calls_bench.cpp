// Big calls and the status beside them, through the headless host's loop (the calls thread: a
// synchronous command runs there, and every call after it waits its turn) and the dispatcher,
// over a real encrypted database of 20,000 memories naming 2,000 people:
// - an error that quotes the caller's values: `open_settings_pane` with a pane of two thirds
//   of the call and, beside it, a third that is a near match of it (2.4 MB, and 16 MB);
// - ask's analysis of a question of 1 MB of distinct words (planning, retrieval and the
//   sources, without the model call; a fixed vector stands in for the embedding server);
// - eight `pill_brief` at once, each of 10,000 attendees.
// Each repetition reports the time of the call (`call_ms`, for the briefs the last answer) and
// the longest wait of a `get_status` sent every 20 ms meanwhile (`longest_status_ms`).
// Goal: get_status under 250 ms.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dispatch_program.h"
#include "engine/ask_pipeline.h"
#include "engine/ask_sources.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMemories = 20'000;
constexpr int kPeople = 2'000;

double ms_since(Clock::time_point began) {
    return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

struct Program : kv::bench::DispatchProgram {
    std::thread loop;
    kv::engine::AskEnv env;

    Program() : DispatchProgram(fill) {
        host.set_command_handler(kv::bridge::command_handler(app, *runtime));
        loop = std::thread([this] { (void)host.run([](const kv::shell::RunEvent&) {}); });
        env.now = [] { return int64_t{1'700'000'000'000} + int64_t{kMemories} * 600'000; };
        env.target = [](std::string_view) -> kv::Result<kv::runtime::ModelTarget> {
            return kv::runtime::ModelTarget{kv::runtime::BundledTarget{1}};
        };
        env.embed = [](std::string_view) { return kv::engine::QueryVector(); };
        env.search_files = [](std::string_view, const kv::engine::QueryVector&,
                              uint32_t) -> kv::Result<std::vector<kv::store::FileHit>> {
            return std::vector<kv::store::FileHit>();
        };
        env.chunk_text = [](int64_t, size_t) -> kv::Result<std::string> { return std::string(); };
        env.search_org_memory = [](std::string_view, const kv::engine::QueryVector&,
                                   uint32_t) -> kv::Result<std::vector<kv::store::OrgMemory>> {
            return std::vector<kv::store::OrgMemory>();
        };
        if (send("get_status", {{"todayStart", 0}}).get().starts_with("error"))
            throw std::runtime_error("get_status failed");
    }
    ~Program() {
        host.request_exit(std::nullopt);
        if (loop.joinable()) loop.join();
    }

    // Delivered through the host's loop, as the front end's calls are.
    std::future<std::string> send(std::string name, nlohmann::json args) {
        auto promise = std::make_shared<std::promise<std::string>>();
        auto answer = promise->get_future();
        host.call_command(kv::shell::CommandCall{
            std::move(name), std::move(args), "main", [promise](kv::bridge::Answer a) {
                promise->set_value(a ? a->text : "error: " + a.error());
            }});
        return answer;
    }

    static void fill(kv::store::Store& store) {
        auto& db = store.db();
        auto filled = db.transaction([&]() -> kv::Status {
            auto person =
                KV_TRY(db.prepare("INSERT INTO entities(id, kind, name, normalized, first_seen, "
                                  "last_seen, mentions) VALUES (?1, 'person', ?2, ?3, 0, 0, 5)"));
            for (int i = 1; i <= kPeople; ++i) {
                person.reset();
                person.bind_all(int64_t{i}, fmt::format("Person {:05}", i),
                                fmt::format("person {:05}", i));
                KV_TRY(person.run());
            }
            auto activity = KV_TRY(
                db.prepare("INSERT INTO activities(app_name, window_title, started_at, ended_at, "
                           "memory_status) VALUES ('Firefox', ?1, ?2, ?3, 'done')"));
            auto memory = KV_TRY(
                db.prepare("INSERT INTO memories(activity_id, created_at, kind, title, summary, "
                           "people, keep, confidence, model) VALUES (?1, ?2, 'meeting', ?3, ?4, "
                           "?5, 1, 0.8, 'qwen')"));
            auto link = KV_TRY(
                db.prepare("INSERT INTO memory_entities(memory_id, entity_id) VALUES (?1, ?2)"));
            for (int i = 0; i < kMemories; ++i) {
                const int64_t start = 1'700'000'000'000 + int64_t{i} * 600'000;
                const int who = i % kPeople + 1;
                activity.reset();
                activity.bind_all(fmt::format("Planning call {}", i), start, start + 300'000);
                KV_TRY(activity.run());
                memory.reset();
                memory.bind_all(
                    db.last_insert_rowid(), start, fmt::format("Planning call {}", i),
                    fmt::format("Quarterly planning with Person {:05} and the team", who),
                    fmt::format("[\"Person {:05}\"]", who));
                KV_TRY(memory.run());
                link.reset();
                link.bind_all(db.last_insert_rowid(), int64_t{who});
                KV_TRY(link.run());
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

// Runs `work` while a get_status is sent every 20 ms; answers the longest that one waited.
template <class Work>
double longest_status_wait(Program& p, Work&& work) {
    std::atomic<bool> running{true};
    double longest = 0;
    std::thread probe([&] {
        while (running.load()) {
            const auto began = Clock::now();
            (void)p.send("get_status", {{"todayStart", 0}}).get();
            longest = std::max(longest, ms_since(began));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    work();
    running = false;
    probe.join();
    return longest;
}

void report(benchmark::State& state, double call_ms, double longest_ms) {
    state.SetIterationTime(call_ms / 1'000);
    state.counters["call_ms"] = call_ms;
    state.counters["longest_status_ms"] = longest_ms;
}

void BM_AnErrorQuotingTheCallersValues(benchmark::State& state) {
    Program& p = program();
    const auto bytes = static_cast<size_t>(state.range(0));
    const nlohmann::json args{{"a", std::string(bytes / 3, 'x') + "y"},
                              {"pane", std::string(bytes - bytes / 3 - 40, 'x')}};
    for (auto _ : state) {
        double call_ms = 0;
        const double longest = longest_status_wait(p, [&] {
            const auto began = Clock::now();
            (void)p.send("open_settings_pane", args).get();
            call_ms = ms_since(began);
        });
        report(state, call_ms, longest);
    }
}
BENCHMARK(BM_AnErrorQuotingTheCallersValues)
    ->Arg(2'400'000)
    ->Arg(16'000'000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_AskAnalysisOfAMegabyteQuestion(benchmark::State& state) {
    Program& p = program();
    std::string question = "What did we plan with ";
    for (int i = 0; question.size() < 1'000'000; ++i) question += fmt::format("word{:06} ", i);
    for (auto _ : state) {
        double call_ms = 0;
        const double longest = longest_status_wait(p, [&] {
            const auto began = Clock::now();
            auto planned = kv::engine::plan_question(*p.state, p.env, question, {}, false, {});
            if (planned && std::holds_alternative<kv::engine::AskPlan>(*planned)) {
                auto& plan = std::get<kv::engine::AskPlan>(*planned);
                auto early = kv::engine::retrieve(*p.state, p.env, plan);
                if (early && !*early)
                    benchmark::DoNotOptimize(kv::engine::assemble_sources(
                        *p.state, p.env,
                        kv::engine::SourceInputs{plan.question, plan.kind, plan.search_words,
                                                 plan.budgets, plan.cards, plan.org_items,
                                                 plan.org_name, plan.files, plan.reads_ahead}));
            }
            call_ms = ms_since(began);
        });
        report(state, call_ms, longest);
    }
}
BENCHMARK(BM_AskAnalysisOfAMegabyteQuestion)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_EightBriefsOfTenThousandAttendees(benchmark::State& state) {
    Program& p = program();
    nlohmann::json attendees = nlohmann::json::array();
    for (int i = 0; i < 10'000; ++i) attendees.push_back(fmt::format("Person {:05}", i + 1));
    for (auto _ : state) {
        double call_ms = 0;
        const double longest = longest_status_wait(p, [&] {
            const auto began = Clock::now();
            std::vector<std::future<std::string>> briefs;
            for (int i = 0; i < 8; ++i)
                briefs.push_back(p.send(
                    "pill_brief", {{"title", "Quarterly planning"}, {"attendees", attendees}}));
            for (auto& brief : briefs) (void)brief.get();
            call_ms = ms_since(began);
        });
        report(state, call_ms, longest);
    }
}
BENCHMARK(BM_EightBriefsOfTenThousandAttendees)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
