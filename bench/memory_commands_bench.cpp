// The memories list through the dispatcher over 100,000 memories in a real encrypted database
// (each with four entity links and two facts): 1,000 and 200 cards, each call from the
// front end's message to its answer text, with the answer's size reported; forgetting a name
// that 1,000 of the memories hold, timed as the Store lock is held for it; and merging
// 100,000 cards into sessions.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "dispatch_program.h"
#include "state/app_state.h"
#include "store/forget.h"
#include "store/memory_card.h"
#include "store/normal_forms.h"

namespace {

constexpr int kMemories = 100'000;
constexpr int kEntities = 20'000;
constexpr int kNamed = 1'000;  // memories that hold each forgettable name
constexpr int kNames = 5;      // one forgotten per repetition

// The forgettable name of memory i, if it holds one: names k of memories i with i % 100 == k.
std::optional<std::string> name_of(int i) {
    if (i % 100 >= kNames || i / 100 >= kNamed) return std::nullopt;
    return fmt::format("Zorvath{}", static_cast<char>('a' + i % 100));
}

struct Program : kv::bench::DispatchProgram {
    Program() : DispatchProgram(fill) {}

    static void fill(kv::store::Store& store) {
        auto& db = store.db();
        auto filled = db.transaction([&]() -> kv::Status {
            auto entity =
                KV_TRY(db.prepare("INSERT INTO entities(kind, name, normalized, first_seen, "
                                  "last_seen, mentions) VALUES ('person', ?1, "
                                  "?2, 0, 0, 20)"));
            for (int i = 0; i < kEntities; ++i) {
                const std::string name = fmt::format("Person {}", i);
                entity.reset();
                entity.bind_all(name, kv::store::normalize_name(name));
                KV_TRY(entity.run());
            }
            auto activity =
                KV_TRY(db.prepare("INSERT INTO activities(app_name, window_title, started_at, "
                                  "ended_at, scope) VALUES ('Mail', ?1, ?2, "
                                  "?3, 'work')"));
            auto memory =
                KV_TRY(db.prepare("INSERT INTO memories(activity_id, created_at, kind, title, "
                                  "summary, people, organizations, dates, "
                                  "numbers, projects, decisions, keep, confidence, dropped, model, "
                                  "group_key) VALUES (?1, ?2, 'email', ?3, "
                                  "?4, ?5, '[]', '[\"Friday\"]', '[]', '[\"Atlas\"]', '[\"Ship "
                                  "it\"]', 1, 0.8, 0, 'qwen', ?6)"));
            auto link = KV_TRY(
                db.prepare("INSERT INTO memory_entities(memory_id, entity_id) VALUES (?1, ?2)"));
            auto fact =
                KV_TRY(db.prepare("INSERT INTO facts(memory_id, subject, attribute, value, key, "
                                  "as_of, created_at) VALUES (?1, ?2, ?3, "
                                  "?4, ?5, 0, 0)"));
            for (int i = 0; i < kMemories; ++i) {
                const int64_t start = 1'700'000'000'000 + int64_t{i} * 600'000;
                const auto name = name_of(i);
                const std::string title = name ? fmt::format("Budget call with {}", *name)
                                               : fmt::format("Budget call {}", i);
                activity.reset();
                activity.bind_all(title, start, start + 300'000);
                KV_TRY(activity.run());
                memory.reset();
                memory.bind_all(
                    db.last_insert_rowid(), start, title,
                    "The budget for the quarter was agreed; the draft goes out on Friday.",
                    kv::store::string_list_to_json({fmt::format("Person {}", i % kEntities),
                                                    fmt::format("Person {}", (i + 1) % kEntities)}),
                    fmt::format("mail|{}", i));
                KV_TRY(memory.run());
                const int64_t memory_id = db.last_insert_rowid();
                for (int e = 0; e < 4; ++e) {
                    link.reset();
                    link.bind_all(memory_id, int64_t{(i * 4 + e) % kEntities + 1});
                    KV_TRY(link.run());
                }
                for (int f = 0; f < 2; ++f) {
                    const std::string subject = fmt::format("Project {}", i % 5'000);
                    const std::string attribute = f ? "owner" : "budget";
                    fact.reset();
                    fact.bind_all(memory_id, subject, attribute, fmt::format("value {}", i % 7),
                                  kv::store::fact_key(subject, attribute));
                    KV_TRY(fact.run());
                }
            }
            return kv::ok();
        });
        if (!filled) throw std::runtime_error(filled.error());
        (void)db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
};

Program& program() {
    static Program* p = new Program();
    return *p;
}

void BM_ListMemoriesThroughTheDispatcher(benchmark::State& state) {
    Program& p = program();
    const auto limit = static_cast<uint32_t>(state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string answer =
            p.call("list_memories", {{"keptOnly", true}, {"limit", limit}, {"droppedOnly", false}});
        if (answer.starts_with("error: ")) {
            state.SkipWithError(answer.c_str());
            return;
        }
        bytes = answer.size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListMemoriesThroughTheDispatcher)
    ->Arg(1000)
    ->Arg(200)
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The two store calls of the 1,000-card list alone, under the Store lock: the cards, then
// their facts.
void BM_ListMemoriesStoreParts(benchmark::State& state) {
    Program& p = program();
    for (auto _ : state) {
        auto store = kv::base::lock(p.state->store);
        const auto began = std::chrono::steady_clock::now();
        auto cards = store->list_memories(true, 1000);
        if (!cards) {
            state.SkipWithError(cards.error().c_str());
            return;
        }
        const auto listed = std::chrono::steady_clock::now();
        if (auto attached = store->attach_facts(*cards); !attached) {
            state.SkipWithError(attached.error().c_str());
            return;
        }
        const auto done = std::chrono::steady_clock::now();
        state.counters["cards_ms"] =
            std::chrono::duration<double, std::milli>(listed - began).count();
        state.counters["facts_ms"] =
            std::chrono::duration<double, std::milli>(done - listed).count();
    }
}
BENCHMARK(BM_ListMemoriesStoreParts)->Iterations(10)->Unit(benchmark::kMillisecond);

// How long forgetting holds the Store lock: the command holds it for the store's call alone.
void BM_ForgetANameOfAThousandMemories(benchmark::State& state) {
    Program& p = program();
    static int next = 0;
    for (auto _ : state) {
        const std::string name = fmt::format("Zorvath{}", static_cast<char>('a' + next++ % kNames));
        auto store = kv::base::lock(p.state->store);
        const auto began = std::chrono::steady_clock::now();
        auto counts = store->forget_term(name);
        const auto held = std::chrono::steady_clock::now() - began;
        if (!counts) {
            state.SkipWithError(counts.error().c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(held).count());
        state.counters["memories"] = static_cast<double>(counts->memories);
    }
}
BENCHMARK(BM_ForgetANameOfAThousandMemories)
    ->Iterations(1)
    ->Repetitions(kNames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Merging 100,000 cards newest first into sessions (1,000 group keys, a card every ten
// minutes, so no two merge: every card is a session of its own, the case in which each card
// used to be compared with every session before it). The time includes copying the cards.
void BM_MergeSessionsOfAHundredThousandCards(benchmark::State& state) {
    std::vector<kv::store::MemoryCard> cards;
    for (int i = 0; i < kMemories; ++i) {
        kv::store::MemoryCard card;
        card.id = kMemories - i;
        card.ids = {card.id};
        card.started_at = 1'800'000'000'000 - int64_t{i} * 600'000;
        card.ended_at = card.started_at + 300'000;
        card.group_key = fmt::format("mail|{}", i % 1'000);
        card.people = {"Ann", "Bo"};
        cards.push_back(std::move(card));
    }
    size_t sessions = 0;
    for (auto _ : state) {
        auto copy = cards;
        sessions = kv::store::merge_sessions(std::move(copy)).size();
    }
    state.counters["sessions"] = static_cast<double>(sessions);
}
BENCHMARK(BM_MergeSessionsOfAHundredThousandCards)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
