// The connector step's costs. Storing: 500 items of three chunks each from one run, written
// into a real encrypted database (also with memories: an activity each), then the same 500
// again unchanged; what is timed is the hold of the Store lock (the stale check, which items are
// new, and the one transaction that writes them), not the chunking and redaction, which run
// while the lock is free. Targets: first run under 500 ms, the unchanged rerun under 50 ms.
// MCP: one tool call on the pinned "everything" server (start, initialize, call, end) beside
// `node -e 0` alone, the start-up of node that every call pays.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <stdexcept>

#include "bench_store.h"
#include "connectors/run.h"
#include "connectors/script_run.h"
#include "engine/connector_job.h"
#include "mcp/client.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using kv::connectors::Item;

constexpr int kItems = 500;
constexpr int64_t kNow = 1'714'521'600'000;

std::vector<Item> three_chunk_items() {
    std::vector<Item> items;
    for (int i = 0; i < kItems; ++i) {
        std::string body;
        // Three paragraphs of about 1,000 bytes: three chunks.
        for (int p = 0; p < 3; ++p) {
            for (int w = 0; w < 110; ++w) body += fmt::format("word{}x{} ", i, w);
            body += "\n\n";
        }
        items.push_back(Item{fmt::format("item-{}", i), fmt::format("Item {}", i), body, "", kNow});
    }
    return items;
}

kv::connectors::Spec spec() {
    kv::connectors::Spec s;
    s.id = "bench";
    s.name = "Bench";
    s.kind = "script";
    return s;
}

// The store calls of one run as the step makes them; timed: the two holds of the Store lock
// (which items are new, then writing those), not the redaction between them.
kv::Result<size_t> store_run(kv::store::Store& store, const kv::connectors::Spec& connector,
                             const std::vector<Item>& items,
                             const std::vector<kv::engine::PreparedItem>& prepared,
                             benchmark::State* timed) {
    auto changed = kv::engine::changed_items(store, connector, prepared);
    if (timed) timed->PauseTiming();
    if (!changed) return std::unexpected(changed.error());
    const auto documents = kv::engine::document_writes(connector, items, prepared, *changed, kNow);
    if (timed) timed->ResumeTiming();
    return kv::engine::write_changed(store, connector, prepared, *changed, documents);
}

void ConnectorStoreHold(benchmark::State& state) {
    const bool rerun = state.range(0) == 1;
    const std::vector<Item> items = three_chunk_items();
    kv::connectors::Spec connector = spec();
    connector.memories = state.range(1) == 1;
    const auto prepared = kv::engine::prepare_items(connector, items, true);
    if (prepared.front().chunks.size() != 3)
        throw std::runtime_error("items are not three chunks long");
    for (auto _ : state) {
        state.PauseTiming();
        kv::bench::BenchStore bench;
        if (rerun) (void)store_run(*bench.store, connector, items, prepared, nullptr);
        state.ResumeTiming();
        auto fresh = store_run(*bench.store, connector, items, prepared, &state);
        state.PauseTiming();
        if (!fresh || *fresh != (rerun ? 0u : static_cast<size_t>(kItems)))
            throw std::runtime_error(fresh ? fmt::format("{} new", *fresh) : fresh.error());
        state.ResumeTiming();
    }
}
BENCHMARK(ConnectorStoreHold)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->ArgNames({"unchanged", "memories"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

fs::path node_modules() {
    auto exe = kv::platform::own_executable();
    if (!exe) throw std::runtime_error("no own executable");
    for (fs::path dir = exe->parent_path(); !dir.empty() && dir != dir.root_path();
         dir = dir.parent_path())
        if (fs::exists(dir / "node_modules/@modelcontextprotocol")) return dir / "node_modules";
    throw std::runtime_error("node_modules not found");
}

void McpEchoCall(benchmark::State& state) {
    const std::string server =
        (node_modules() / "@modelcontextprotocol/server-everything/dist/index.js").string();
    for (auto _ : state) {
        auto text = kv::mcp::call_tool("node", {server}, "echo", {{"message", "hi"}});
        if (!text) throw std::runtime_error(text.error());
    }
}
BENCHMARK(McpEchoCall)->Unit(benchmark::kMillisecond)->Iterations(5);

void NodeStartAlone(benchmark::State& state) {
    for (auto _ : state) {
        auto done = kv::connectors::run_script({"node", "-e", "0"}, {});
        if (!done || !done->status.success()) throw std::runtime_error("node -e 0 failed");
    }
}
BENCHMARK(NodeStartAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
