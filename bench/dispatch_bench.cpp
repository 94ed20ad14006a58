// Finding a command by its name, and the trip of a call through the dispatcher.
//
// The program's operator new is replaced here to count allocations, so each benchmark reports
// "allocs/op": finding a name must allocate nothing, hits and misses alike.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <future>
#include <new>
#include <string>
#include <vector>

#include "app/app_windows.h"
#include "app/startup.h"
#include "bridge/async_runtime.h"
#include "bridge/command_table.h"
#include "bridge/dispatcher.h"
#include "shell/headless/headless_host.h"
#include "state/app_handle.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using kv::bridge::find_command;

// Allocations made by `state`'s timed loop, per iteration.
struct AllocationCount {
    benchmark::State& state;
    uint64_t start = g_allocations.load();
    ~AllocationCount() {
        state.counters["allocs/op"] =
            benchmark::Counter(static_cast<double>(g_allocations.load() - start) /
                               static_cast<double>(state.iterations()));
    }
};

// Every name of the table, in the table's own order.
std::vector<std::string> table_names() {
    std::vector<std::string> names;
    for (const auto& row : kv::bridge::command_rows()) names.emplace_back(row.name);
    return names;
}

void BM_FindEveryCommand(benchmark::State& state) {
    const auto names = table_names();
    size_t found = 0;
    {
        AllocationCount count{state};
        for (auto _ : state)
            for (const auto& name : names) found += find_command(name) != nullptr;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
    if (found != state.iterations() * names.size())
        state.SkipWithError("a table name was not found");
}
BENCHMARK(BM_FindEveryCommand);

void BM_FindMisses(benchmark::State& state) {
    const std::array<std::string, 8> misses{"Ask",
                                            "ask ",
                                            "",
                                            "as",
                                            "list_memories_",
                                            "remove_quobel_files_xxxxx",
                                            "plugin:event|listen",
                                            "set_board_link_lab3l"};
    size_t found = 0;
    {
        AllocationCount count{state};
        for (auto _ : state)
            for (const auto& name : misses) found += find_command(name) != nullptr;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * misses.size()));
    if (found != 0) state.SkipWithError("a miss was found");
}
BENCHMARK(BM_FindMisses);

// One asynchronous call from the dispatcher to its answer on a worker (the not-yet-built
// `ask`, so the time is the hand-over and the answer, not a body).
void BM_AsyncCallRoundTrip(benchmark::State& state) {
    kv::shell::HeadlessHost host(kv::app::build_config());
    kv::state::App app(host, kv::app::build_config(), {"kovalune"});
    kv::app::install_windows(app);
    auto runtime = kv::bridge::AsyncRuntime::start(4);
    if (!runtime) {
        state.SkipWithError(runtime.error().c_str());
        return;
    }
    AllocationCount count{state};  // a call does allocate: the counter is alive
    for (auto _ : state) {
        std::promise<void> answered;
        kv::shell::CommandCall call{"ask", {{"question", "why"}}, "main", [&](kv::bridge::Answer) {
                                        answered.set_value();
                                    }};
        (void)kv::bridge::invoke_dispatch(app, **runtime, call);
        answered.get_future().wait();
    }
}
BENCHMARK(BM_AsyncCallRoundTrip)->UseRealTime();

}  // namespace
