// The connector step's costs. Storing: 500 items of three chunks each from one run, written
// into a real encrypted database, then the same 500 again unchanged; what is timed is the
// hold of the Store lock (the stale check and every item's store call), not the chunking,
// which runs before the lock is taken. Targets: first run under 500 ms, the unchanged rerun
// under 50 ms.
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

void ConnectorStoreHold(benchmark::State& state) {
    const bool rerun = state.range(0) == 1;
    const std::vector<Item> items = three_chunk_items();
    const kv::connectors::Spec connector = spec();
    const auto prepared = kv::engine::prepare_items(connector, items);
    if (prepared.front().chunks.size() != 3) throw std::runtime_error("items are not three chunks long");
    for (auto _ : state) {
        state.PauseTiming();
        kv::bench::BenchStore bench;
        if (rerun) (void)kv::engine::store_prepared(*bench.store, connector, items, prepared, kNow);
        state.ResumeTiming();
        auto fresh = kv::engine::store_prepared(*bench.store, connector, items, prepared, kNow);
        state.PauseTiming();
        if (!fresh || *fresh != (rerun ? 0u : static_cast<size_t>(kItems)))
            throw std::runtime_error(fresh ? fmt::format("{} new", *fresh) : fresh.error());
        state.ResumeTiming();
    }
}
BENCHMARK(ConnectorStoreHold)->Arg(0)->Arg(1)->ArgNames({"unchanged"})->Unit(benchmark::kMillisecond)->Iterations(5);

fs::path node_modules() {
    auto exe = kv::platform::own_executable();
    if (!exe) throw std::runtime_error("no own executable");
    for (fs::path dir = exe->parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path())
        if (fs::exists(dir / "node_modules/@modelcontextprotocol")) return dir / "node_modules";
    throw std::runtime_error("node_modules not found");
}

void McpEchoCall(benchmark::State& state) {
    const std::string server = (node_modules() / "@modelcontextprotocol/server-everything/dist/index.js").string();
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
