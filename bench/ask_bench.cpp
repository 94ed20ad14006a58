// The Ask pipeline from the engine choice to the finished prompt, without the model call, over
// a real encrypted database: the search benchmarks' 100,000 memories with one snapshot each,
// 300,000 facts, 20,000 open tasks and 10,000 entities. 300 questions of mixed kinds (a single
// fact, a list, an amount over last year, what is owed to someone, a story, a person, last
// week), each one repetition; a fixed query vector stands in for the embedding server.
//
// BM_AskToPrompt times planning, retrieval, source assembly and the prompt; its counters give
// the statements the store ran for the question and the longest of them, and the longest
// Store-lock hold of the question (`hold_ms`), and the time of each step: planning (`plan_ms`),
// retrieval with its searches (`retrieve_ms`) and the sources with the prompt (`sources_ms`).
// BM_AskFusedSearch times the fused memory search alone for the same questions' search words.
// A thread beside the questions takes the Store lock as capture would; BM_AskToPrompt reports
// the longest it waited over the whole run (the lock routine retries every 5 ms and the questions
// here follow one another with no model call between them, so that wait spans many holds; `hold_ms`
// is the one to read for a single hold). With KV_ASK_BENCH_STATEMENTS set, the eight statements run
// most often and the eight that took the most time in all are printed at the end.
// KV_ASK_BENCH_CACHE_KIB sets the store's page cache for the run (PRAGMA cache_size in KiB), to
// compare sizes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "../tests/support/temp_dir.h"
#include "base/lock.h"
#include "engine/ask_pipeline.h"
#include "engine/ask_sources.h"
#include "memory_corpus.h"
#include "percentile.h"
#include "platform/memory_keyring.h"
#include "state/app_state.h"
#include "store/normal_forms.h"
#include "store/settings.h"
#include "store/store.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFacts = 300'000;
constexpr int kTasks = 20'000;
constexpr int kEntities = 10'000;
constexpr int kQuestions = 300;

struct Statements {
    std::atomic<int64_t> count{0};
    std::atomic<int64_t> longest_ns{0};
    std::mutex mutex;
    struct Runs {
        int64_t count = 0;
        int64_t total_ns = 0;
    };
    std::map<std::string, Runs> by_text;  // with KV_ASK_BENCH_STATEMENTS set
};

// Read once: the trace runs for every statement, the full-text tables' own lookups included,
// tens of thousands a question, and a look through the environment each time would be timed too.
const bool kListStatements = std::getenv("KV_ASK_BENCH_STATEMENTS") != nullptr;

int on_statement(unsigned, void* context, void* statement, void* elapsed) {
    auto* s = static_cast<Statements*>(context);
    const auto ns = static_cast<int64_t>(*static_cast<sqlite3_int64*>(elapsed));
    if (kListStatements) {
        std::lock_guard guard(s->mutex);
        auto& runs = s->by_text[std::string(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)))];
        ++runs.count;
        runs.total_ns += ns;
    }
    s->count.fetch_add(1);
    int64_t seen = s->longest_ns.load();
    while (ns > seen && !s->longest_ns.compare_exchange_weak(seen, ns)) {
    }
    return 0;
}

// A statement's text on one line, blanks run together, at most 400 characters: enough to
// tell apart statements that begin alike.
std::string one_line(std::string_view sql) {
    std::string out;
    for (char c : sql) {
        if (c == '\n' || c == ' ') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
        if (out.size() >= 400) break;
    }
    return out;
}

struct AskCorpus : kv::bench::CorpusWords {
    kv::testing::TempDir dir;
    kv::platform::MemoryKeyring keyring;
    std::unique_ptr<kv::state::AppState> state;
    std::vector<std::string> people;
    std::vector<std::string> questions;
    kv::engine::AskEnv env;
    std::vector<float> query_vector;
    Statements statements;
    std::atomic<bool> probing{true};
    std::atomic<int64_t> longest_wait_ns{0};
    std::thread probe;

    AskCorpus() {
        auto opened = kv::store::Store::open(dir.path(), keyring);
        if (!opened) throw std::runtime_error(opened.error());
        fill(*opened);
        state = std::make_unique<kv::state::AppState>(
            dir / std::string(kv::store::kDatabaseFileName), std::nullopt, std::move(*opened),
            kv::store::Settings::defaults());
        query_vector = unit_vector();
        const int64_t now =
            kv::bench::kCorpusStart + int64_t{kv::bench::kCorpusMemories} * kv::bench::kCorpusStep;
        env.now = [now] { return now; };
        env.target = [](std::string_view) -> kv::Result<kv::runtime::ModelTarget> {
            return kv::runtime::ModelTarget{kv::runtime::BundledTarget{1}};
        };
        env.embed = [this](std::string_view) { return kv::engine::QueryVector(query_vector); };
        env.search_files = [](std::string_view, const kv::engine::QueryVector&,
                              uint32_t) -> kv::Result<std::vector<kv::store::FileHit>> {
            return std::vector<kv::store::FileHit>();
        };
        env.chunk_text = [](int64_t, size_t) -> kv::Result<std::string> { return std::string(); };
        env.search_org_memory = [](std::string_view, const kv::engine::QueryVector&,
                                   uint32_t) -> kv::Result<std::vector<kv::store::OrgMemory>> {
            return std::vector<kv::store::OrgMemory>();
        };
        for (int i = 0; i < kQuestions; ++i) questions.push_back(question(i));
        if (const char* kib = std::getenv("KV_ASK_BENCH_CACHE_KIB"))
            (void)kv::base::lock(state->store)
                ->db()
                .exec(fmt::format("PRAGMA cache_size = -{}", std::atoi(kib)));
        // The first search loads the vector index.
        (void)kv::base::lock(state->store)
            ->search_memories("warm up", query_vector, true, 10, std::nullopt);
        sqlite3_trace_v2(kv::base::lock(state->store)->db().handle(), SQLITE_TRACE_PROFILE,
                         on_statement, &statements);
        probe = std::thread([this] {
            while (probing.load()) {
                const auto asked = Clock::now();
                { auto held = kv::base::lock(state->store); }
                const int64_t waited = (Clock::now() - asked).count();
                if (waited > longest_wait_ns.load()) longest_wait_ns.store(waited);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~AskCorpus() {
        probing.store(false);
        probe.join();
        // A statement's time includes the statements it ran (an FTS5 table's own reads).
        for (auto key : {&Statements::Runs::count, &Statements::Runs::total_ns}) {
            std::vector<std::pair<Statements::Runs, std::string>> most;
            for (const auto& [text, runs] : statements.by_text) most.emplace_back(runs, text);
            std::sort(most.begin(), most.end(),
                      [key](const auto& a, const auto& b) { return a.first.*key > b.first.*key; });
            std::fprintf(
                stderr, "%s\n",
                key == &Statements::Runs::count ? "runs, ms: most run" : "runs, ms: most time");
            for (size_t i = 0; i < std::min<size_t>(most.size(), 8); ++i)
                std::fprintf(stderr, "%9lld %9.1f  %s\n",
                             static_cast<long long>(most[i].first.count),
                             static_cast<double>(most[i].first.total_ns) / 1e6,
                             one_line(most[i].second).c_str());
        }
    }

    std::string question(int i) {
        const std::string& person = people[static_cast<size_t>(i * 37) % people.size()];
        switch (i % 7) {
            case 0:
                return fmt::format("what is the {} {}", word(), word());
            case 1:
                return fmt::format("list the {} {}", word(), word());
            case 2:
                return fmt::format("how much did {} cost last year", word());
            case 3:
                return fmt::format("what do I owe {}", person);
            case 4:
                return fmt::format("the history of {} {}", word(), word());
            case 5:
                return fmt::format("who is {}", person);
            default:
                return fmt::format("what happened with {} last week", word());
        }
    }

    void fill(kv::store::Store& store) {
        auto& db = store.db();
        auto filled = db.transaction([&]() -> kv::Status {
            KV_TRY(kv::bench::write_corpus_memories(db, *this));
            auto snapshot =
                KV_TRY(db.prepare("INSERT INTO snapshots(activity_id, captured_at, text, "
                                  "text_hash) VALUES (?1, ?2, ?3, 'h')"));
            for (int64_t id = 1; id <= kv::bench::kCorpusMemories; ++id) {
                snapshot.reset();
                snapshot.bind_all(id, kv::bench::kCorpusStart + (id - 1) * kv::bench::kCorpusStep,
                                  text(60));
                KV_TRY(snapshot.run());
            }
            std::uniform_int_distribution<int64_t> memory(1, kv::bench::kCorpusMemories);
            auto fact =
                KV_TRY(db.prepare("INSERT INTO facts(memory_id, subject, attribute, value, key, "
                                  "as_of, status, created_at, owner, stance) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'active', 1, ?7, 'stated')"));
            for (int i = 0; i < kFacts; ++i) {
                const std::string subject = word();
                const std::string attribute =
                    fmt::format("{} {}", word(), i % 9 == 0 ? "yearly" : word());
                fact.reset();
                fact.bind_all(
                    memory(rng), subject, attribute, fmt::format("{} {}", i % 1000, word()),
                    kv::store::fact_key(subject, attribute),
                    kv::bench::kCorpusStart + int64_t{i} * 1000, i % 3 == 0 ? "mine" : "theirs");
                KV_TRY(fact.run());
            }
            auto task =
                KV_TRY(db.prepare("INSERT INTO tasks(memory_id, text, normalized, status, "
                                  "created_at) VALUES (?1, ?2, ?3, 'open', 1)"));
            for (int i = 0; i < kTasks; ++i) {
                const std::string text_of = fmt::format("send {} the {}", word(), word());
                task.reset();
                task.bind_all(memory(rng), text_of, kv::store::normalize_name(text_of));
                KV_TRY(task.run());
            }
            auto entity =
                KV_TRY(db.prepare("INSERT OR IGNORE INTO entities(kind, name, normalized, "
                                  "first_seen, last_seen, mentions) VALUES (?1, "
                                  "?2, ?3, 0, 0, ?4)"));
            auto link = KV_TRY(db.prepare(
                "INSERT OR IGNORE INTO memory_entities(memory_id, entity_id) VALUES (?1, ?2)"));
            for (int i = 0; i < kEntities; ++i) {
                const std::string name = fmt::format(
                    "{} {}{}", words[static_cast<size_t>(i % kv::bench::kCorpusWords)], word(), i);
                entity.reset();
                entity.bind_all(i % 2 ? "org" : "person", name, kv::store::normalize_name(name),
                                1 + i % 20);
                KV_TRY(entity.run());
                const int64_t id = db.last_insert_rowid();
                if (i % 2 == 0) people.push_back(name);
                for (int l = 0; l < 3; ++l) {
                    link.reset();
                    link.bind_all(memory(rng), id);
                    KV_TRY(link.run());
                }
            }
            return kv::ok();
        });
        if (!filled) throw std::runtime_error(filled.error());
    }
};

AskCorpus& corpus() {
    static AskCorpus c;
    return c;
}

void BM_AskToPrompt(benchmark::State& state) {
    AskCorpus& c = corpus();
    static int next = 0;
    for (auto _ : state) {
        const std::string& question = c.questions[static_cast<size_t>(next++ % kQuestions)];
        const int64_t before = c.statements.count.load();
        c.statements.longest_ns.store(0);
        kv::base::HoldWatch watch(c.state->store);
        const auto started = Clock::now();
        auto planned = kv::engine::plan_question(*c.state, c.env, question, {}, false, {});
        if (!planned) {
            state.SkipWithError(planned.error().c_str());
            break;
        }
        auto& plan = std::get<kv::engine::AskPlan>(*planned);
        const auto planned_at = Clock::now();
        auto early = kv::engine::retrieve(*c.state, c.env, plan);
        const auto retrieved_at = Clock::now();
        if (early && !*early) {
            const kv::engine::AskSourceText sources = kv::engine::assemble_sources(
                *c.state, c.env,
                kv::engine::SourceInputs{plan.question, plan.kind, plan.search_words, plan.budgets,
                                         plan.cards, plan.org_items, plan.org_name, plan.files,
                                         plan.reads_ahead});
            benchmark::DoNotOptimize(kv::engine::build_prompt(plan, sources));
        }
        const auto ms = [](auto from, auto to) {
            return std::chrono::duration<double, std::milli>(to - from).count();
        };
        state.counters["plan_ms"] = ms(started, planned_at);
        state.counters["retrieve_ms"] = ms(planned_at, retrieved_at);
        state.counters["sources_ms"] = ms(retrieved_at, Clock::now());
        state.counters["statements"] = static_cast<double>(c.statements.count.load() - before);
        state.counters["longest_statement_ms"] =
            static_cast<double>(c.statements.longest_ns.load()) / 1e6;
        state.counters["hold_ms"] =
            std::chrono::duration<double, std::milli>(watch.longest()).count();
        state.counters["longest_lock_wait_ms"] =
            static_cast<double>(c.longest_wait_ns.load()) / 1e6;
    }
}
BENCHMARK(BM_AskToPrompt)
    ->Iterations(1)
    ->Repetitions(kQuestions)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p99",
                        [](const std::vector<double>& v) { return kv::bench::percentile(v, 0.99); })
    ->ComputeStatistics("max",
                        [](const std::vector<double>& v) {
                            return *std::max_element(v.begin(), v.end());
                        })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_AskFusedSearch(benchmark::State& state) {
    AskCorpus& c = corpus();
    static int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const kv::engine::AskPlan plan = kv::engine::plan_search(
            *c.state, c.env, c.questions[static_cast<size_t>(next++ % kQuestions)], {}, false);
        state.ResumeTiming();
        auto cards = kv::base::lock(c.state->store)
                         ->search_memories(plan.search_words, plan.query_vector, true,
                                           plan.budgets.memories, plan.window);
        benchmark::DoNotOptimize(cards);
    }
}
BENCHMARK(BM_AskFusedSearch)
    ->Iterations(1)
    ->Repetitions(kQuestions)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p99",
                        [](const std::vector<double>& v) { return kv::bench::percentile(v, 0.99); })
    ->Unit(benchmark::kMillisecond);

}  // namespace
