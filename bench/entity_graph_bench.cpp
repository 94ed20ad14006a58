// The entity graph (Store::entity_graph) as the notch's screen connections ask for it: 300
// nodes with at least one mention, over 100,000 memories and 20,000 entities in a real
// encrypted database, five entities to a memory, drawn with weight 1 / (rank + 10) so that a
// few are named very often and most rarely. Beside it, the whole-table pair statement (every
// co-occurring pair of the database grouped, then filtered to the nodes) that the graph no
// longer runs. Target for EntityGraph: under 200 ms.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "bench_store.h"
#include "percentile.h"
#include "store/columns.h"
#include "store/entity_graph.h"
#include "store/store.h"

namespace {

constexpr int kMemories = 100'000;
constexpr int kEntities = 20'000;
constexpr int kPerMemory = 5;
constexpr uint32_t kNodes = 300;

struct Corpus : kv::bench::BenchStore {
    Corpus() {
        std::mt19937 rng(19);
        std::vector<double> weights;
        for (int i = 0; i < kEntities; ++i) weights.push_back(1.0 / (i + 10));
        std::discrete_distribution<int> pick(weights.begin(), weights.end());
        // Entity ids are shuffled against their rank, so that the most named are spread over the
        // ids.
        std::vector<int64_t> id_of_rank(kEntities);
        for (int i = 0; i < kEntities; ++i) id_of_rank[static_cast<size_t>(i)] = i + 1;
        std::ranges::shuffle(id_of_rank, rng);

        auto& db = store->db();
        auto filled = db.transaction([&]() -> kv::Status {
            KV_TRY(kv::bench::write_numbered_entities(db, kEntities));
            auto activity =
                KV_TRY(db.prepare("INSERT INTO activities(app_name, window_title, started_at, "
                                  "ended_at) VALUES ('Mail', ?1, ?2, ?3)"));
            auto memory =
                KV_TRY(db.prepare("INSERT INTO memories(activity_id, created_at, kind, title, "
                                  "summary, keep, confidence, model) VALUES "
                                  "(?1, ?2, 'email', ?3, 'summary', 1, 0.8, 'qwen')"));
            auto link = KV_TRY(
                db.prepare("INSERT INTO memory_entities(memory_id, entity_id) VALUES (?1, ?2)"));
            for (int i = 0; i < kMemories; ++i) {
                const int64_t start = 1'700'000'000'000 + int64_t{i} * 600'000;
                activity.reset();
                activity.bind_all(fmt::format("Mail {}", i), start, start + 300'000);
                KV_TRY(activity.run());
                memory.reset();
                memory.bind_all(db.last_insert_rowid(), start, fmt::format("Mail {}", i));
                KV_TRY(memory.run());
                const int64_t memory_id = db.last_insert_rowid();
                std::unordered_set<int64_t> named;
                while (named.size() < kPerMemory)
                    named.insert(id_of_rank[static_cast<size_t>(pick(rng))]);
                for (int64_t id : named) {
                    link.reset();
                    link.bind_all(memory_id, id);
                    KV_TRY(link.run());
                }
            }
            return kv::store::execute(db,
                                      "UPDATE entities SET mentions = (SELECT COUNT(*) FROM "
                                      "memory_entities WHERE entity_id = id)");
        });
        if (!filled) throw std::runtime_error(filled.error());
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

void BM_EntityGraph(benchmark::State& state) {
    Corpus& c = corpus();
    size_t edges = 0;
    for (auto _ : state) {
        auto graph = c.store->entity_graph(kNodes, 1);
        if (!graph) {
            state.SkipWithError(graph.error().c_str());
            break;
        }
        edges = graph->edges.size();
        benchmark::DoNotOptimize(graph);
    }
    state.counters["edges"] = static_cast<double>(edges);
}
BENCHMARK(BM_EntityGraph)
    ->Iterations(1)
    ->Repetitions(50)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p99",
                        [](const std::vector<double>& v) { return kv::bench::percentile(v, 0.99); })
    ->Unit(benchmark::kMillisecond);

// The same nodes, and the edges from the statement that groups every co-occurring pair of the
// database and is filtered to the nodes while it is read.
void BM_EntityGraphWholeTablePairs(benchmark::State& state) {
    Corpus& c = corpus();
    auto& db = c.store->db();
    size_t edges = 0;
    for (auto _ : state) {
        auto nodes = db.prepare(
            "SELECT id FROM entities WHERE mentions >= 1 ORDER BY mentions DESC LIMIT 300");
        if (!nodes) {
            state.SkipWithError(nodes.error().c_str());
            break;
        }
        std::unordered_set<int64_t> ids;
        while (nodes->step().value_or(false)) ids.insert(nodes->int64(0));
        auto pairs = db.prepare(
            "SELECT a.entity_id, b.entity_id, COUNT(*) FROM memory_entities a JOIN memory_entities "
            "b\n"
            "    ON a.memory_id = b.memory_id AND a.entity_id < b.entity_id GROUP BY a.entity_id, "
            "b.entity_id");
        if (!pairs) {
            state.SkipWithError(pairs.error().c_str());
            break;
        }
        // A pair is kept when both its ids are among the nodes.
        std::vector<kv::store::GraphEdge> kept;
        kv::Result<bool> row = pairs->step();
        for (; row && *row; row = pairs->step()) {
            const kv::store::GraphEdge pair{pairs->int64(0), pairs->int64(1), pairs->int64(2)};
            if (ids.contains(pair.source) && ids.contains(pair.target)) kept.push_back(pair);
        }
        if (!row) {
            state.SkipWithError(row.error().c_str());
            break;
        }
        edges = kept.size();
        benchmark::DoNotOptimize(kept);
    }
    state.counters["edges"] = static_cast<double>(edges);
}
BENCHMARK(BM_EntityGraphWholeTablePairs)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
