// A call from the page to C++ and its answer back to the page, through a real web view: the
// page awaits `kovalune.invoke` 200 times in a row, and each gap between two calls arriving in
// C++ is one whole round trip (the answer's script into the page, the page's next call out).
// Three ways of answering: a handler that echoes at once (the bridge alone), and the program's
// dispatcher with a synchronous command (answered on the GTK thread) or an asynchronous one
// (answered from a worker of the async run time).
// Needs an X display: tests/run_with_display.sh ./build/kv_bench --benchmark_filter=WebView
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "app/app_windows.h"
#include "app/startup.h"
#include "base/lock.h"
#include "bridge/async_runtime.h"
#include "bridge/dispatcher.h"
#include "shell/desktop/gtk_host_thread.h"
#include "state/app_handle.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class Answering : int64_t { Echo = 0, Synchronous = 1, Asynchronous = 2 };

void BM_WebViewCallRoundTrip(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X display (run it under tests/run_with_display.sh)");
        return;
    }
    auto& thread = kv::shell::desktop::GtkHostThread::instance();
    auto started = thread.start(kv::app::build_config());
    if (!started) {
        state.SkipWithError(started.error().c_str());
        return;
    }
    kv::shell::desktop::GtkHost* host = *started;
    if (!host->wait_until_loaded("main", 30s)) {
        state.SkipWithError("the page did not load");
        thread.stop();
        return;
    }
    const auto answering = static_cast<Answering>(state.range(0));
    kv::state::App app(*host, kv::app::build_config(), {"kovalune"});
    kv::app::install_windows(app);
    auto runtime = kv::bridge::AsyncRuntime::start(2);
    if (!runtime) {
        state.SkipWithError(runtime.error().c_str());
        thread.stop();
        return;
    }
    kv::shell::Host::CommandHandler dispatch = kv::bridge::command_handler(app, **runtime);
    kv::base::Guarded<std::vector<Clock::time_point>> arrivals;
    host->set_command_handler([&](kv::shell::CommandCall call) {
        kv::base::lock(arrivals)->push_back(Clock::now());
        if (answering == Answering::Echo)
            call.reply(kv::shell::JsonText{call.args.dump()});
        else
            dispatch(std::move(call));
    });
    // A synchronous command that fails in its body (no window moves), and a row that is
    // answered from a worker.
    const std::string_view command = answering == Answering::Echo          ? "bench_echo"
                                     : answering == Answering::Synchronous ? "open_settings_pane"
                                                                           : "list_memories";
    constexpr int kCalls = 200;
    const std::string body = "for (let i = 0; i < " + std::to_string(kCalls) +
                             "; ++i) { try { await kovalune.invoke('" + std::string(command) +
                             "', {pane: 'none', i: i}); } catch (e) {} } return " +
                             std::to_string(kCalls) + ";";
    std::vector<double> round_trips_us;
    for (auto _ : state) {
        kv::base::lock(arrivals)->clear();
        auto begin = Clock::now();
        auto done = host->run_page_function("main", body, 60s);
        auto end = Clock::now();
        if (!done) {
            state.SkipWithError(done.error().c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        auto seen = *kv::base::lock(arrivals);
        for (size_t i = 1; i < seen.size(); ++i)
            round_trips_us.push_back(
                std::chrono::duration<double, std::micro>(seen[i] - seen[i - 1]).count());
    }
    thread.stop();
    (*runtime)->shutdown();
    if (round_trips_us.empty()) return;
    std::sort(round_trips_us.begin(), round_trips_us.end());
    auto at = [&](double q) {
        return round_trips_us[static_cast<size_t>(q * (round_trips_us.size() - 1))];
    };
    state.counters["round_trips"] = static_cast<double>(round_trips_us.size());
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["min_us"] = round_trips_us.front();
}
BENCHMARK(BM_WebViewCallRoundTrip)
    ->ArgName("answering")  // 0 echo, 1 synchronous command, 2 asynchronous command
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
