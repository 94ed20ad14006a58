// Building the organisation push over a large day's worth of work: 10,000 work memories, each
// with a fact and a task, 2,000 entities named by them, and one memory in twenty repeating an
// earlier one with a word changed. Timed with an empty sync_state (a first push: every memory
// goes through the near-duplicate filter) and with every item already at the server
// (all unchanged). KV_BENCH_MEMORIES makes the corpus smaller or larger.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "bench_store.h"
#include "store/settings.h"
#include "sync/push_items.h"

namespace {

const char* const kWords[] = {"budget", "review",  "quarterly", "roadmap", "hiring",   "design",  "meeting",
                              "notes",  "release", "customer",  "invoice", "contract", "sprint",  "planning",
                              "offsite", "agenda", "report",    "metrics", "launch",   "feedback", "atlas",
                              "zephyr", "quorum",  "lantern",   "harbour", "mosaic",   "summit",  "orchard"};

std::string sentence(std::mt19937& random, int words) {
    std::string out;
    for (int i = 0; i < words; ++i) {
        if (i) out += ' ';
        out += kWords[random() % std::size(kWords)];
        out += std::to_string(random() % 400);
    }
    return out;
}

struct Corpus {
    kv::bench::BenchStore db;
    kv::store::Settings settings = kv::store::Settings::defaults();

    explicit Corpus(int64_t memories) {
        auto& store = *db.store;
        auto exec = [&](const std::string& sql) {
            if (auto done = store.db().exec(sql); !done) throw std::runtime_error(done.error());
        };
        std::mt19937 random(42);
        exec("BEGIN");
        for (int64_t e = 1; e <= 2000; ++e)
            exec("INSERT INTO entities(kind, name, normalized, first_seen, last_seen) VALUES ('" +
                 std::string(e % 3 == 0 ? "org" : e % 3 == 1 ? "person" : "project") + "', 'Name " +
                 std::to_string(e) + "', 'name " + std::to_string(e) + "', 1, 1)");
        std::vector<std::string> titles, summaries;
        auto insert = store.db().prepare(
            "INSERT INTO memories(activity_id, created_at, kind, title, summary, keep, confidence, model,"
            " group_key, visibility) VALUES (?1, ?2, 'note', ?3, ?4, 1, 0.9, 'q', ?5, '')");
        if (!insert) throw std::runtime_error(insert.error());
        for (int64_t m = 1; m <= memories; ++m) {
            exec("INSERT INTO activities(app_name, window_title, started_at, ended_at, scope) VALUES"
                 " ('Code', 'w" + std::to_string(m) + "', " + std::to_string(m * 1000) + ", " +
                 std::to_string(m * 1000 + 500) + ", 'work')");
            std::string title = sentence(random, 5), summary = sentence(random, 12);
            if (m % 20 == 0) {
                // An earlier memory told again, one word more.
                const size_t earlier = random() % titles.size();
                title = titles[earlier] + " again";
                summary = summaries[earlier];
            }
            titles.push_back(title);
            summaries.push_back(summary);
            insert->reset();
            insert->bind_all(store.db().last_insert_rowid(), m * 1000, title, summary,
                             "g" + std::to_string(m));
            if (auto done = insert->run(); !done) throw std::runtime_error(done.error());
            const std::string id = std::to_string(m);
            exec("INSERT INTO facts(memory_id, subject, attribute, value, key, as_of, created_at) VALUES (" + id +
                 ", 'Subject " + id + "', 'role', 'lead', 'k" + id + "', 1, 1)");
            exec("INSERT INTO tasks(memory_id, text, normalized, created_at) VALUES (" + id + ", 'Send the report " +
                 id + " by Friday', 'n', " + std::to_string(m * 1000) + ")");
            exec("INSERT INTO memory_entities VALUES (" + id + ", " + std::to_string(1 + (m * 7) % 2000) + ")");
        }
        exec("COMMIT");
    }

    kv::sync::PushPlan build() {
        kv::sync::PushInputs in = kv::sync::PushInputs::from_settings(settings, "acme");
        auto plan = kv::sync::build_push_items(*db.store, in);
        if (!plan) throw std::runtime_error(plan.error());
        return std::move(*plan);
    }

    // Every candidate at the server with its hash, as after the pushes that sent them.
    void mark_all_sent() {
        kv::sync::PushInputs in = kv::sync::PushInputs::from_settings(settings, "acme");
        auto& store = *db.store;
        (void)store.db().exec("BEGIN");
        for (int round = 0; round < 20; ++round) {
            auto plan = kv::sync::build_push_items(store, in);
            if (!plan || plan->items.empty()) break;
            for (const auto& item : plan->items) {
                auto state = store.db().prepare("INSERT OR REPLACE INTO sync_state VALUES (?1, ?2, ?3, 1, NULL)");
                state->bind_all(item.kind, item.itemId, item.hash);
                (void)state->run();
            }
        }
        (void)store.db().exec("COMMIT");
    }
};

int64_t corpus_size() {
    const char* value = std::getenv("KV_BENCH_MEMORIES");
    return value ? std::atoll(value) : 10'000;
}

void BM_BuildPushItemsFirstPush(benchmark::State& state) {
    Corpus corpus(corpus_size());
    kv::sync::PushPlan plan;
    for (auto _ : state) benchmark::DoNotOptimize(plan = corpus.build());
    state.counters["items"] = static_cast<double>(plan.items_count);
    state.counters["near_duplicates"] = static_cast<double>(plan.near_duplicates);
}
BENCHMARK(BM_BuildPushItemsFirstPush)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BuildPushItemsAllUnchanged(benchmark::State& state) {
    Corpus corpus(corpus_size());
    corpus.mark_all_sent();
    kv::sync::PushPlan plan;
    for (auto _ : state) benchmark::DoNotOptimize(plan = corpus.build());
    state.counters["items"] = static_cast<double>(plan.items_count);
    state.counters["unchanged"] = static_cast<double>(plan.unchanged);
}
BENCHMARK(BM_BuildPushItemsAllUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
