// A call from the page to C++ and its answer back to the page, through a real web view: the
// page awaits `kovalune.invoke` 200 times in a row, and each gap between two calls arriving in
// C++ is one whole round trip (the answer's script into the page, the page's next call out).
// Needs an X display: tests/run_with_display.sh ./build/kv_bench --benchmark_filter=WebView
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "lib/lock.h"
#include "lib/startup.h"
#include "shell/desktop/gtk_host_thread.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void BM_WebViewCallRoundTrip(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X display (run it under tests/run_with_display.sh)");
        return;
    }
    auto& thread = kv::shell::desktop::GtkHostThread::instance();
    auto started = thread.start(kv::lib::build_config());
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
    kv::lib::Guarded<std::vector<Clock::time_point>> arrivals;
    host->set_command_handler([&arrivals](kv::shell::CommandCall call) {
        kv::lib::lock(arrivals)->push_back(Clock::now());
        call.reply(kv::shell::Payload(call.args));
    });
    constexpr int kCalls = 200;
    const std::string body = "for (let i = 0; i < " + std::to_string(kCalls) +
                             "; ++i) await kovalune.invoke('bench_echo', {i: i}); return " +
                             std::to_string(kCalls) + ";";
    std::vector<double> round_trips_us;
    for (auto _ : state) {
        kv::lib::lock(arrivals)->clear();
        auto begin = Clock::now();
        auto done = host->run_page_function("main", body, 60s);
        auto end = Clock::now();
        if (!done) {
            state.SkipWithError(done.error().c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        auto seen = *kv::lib::lock(arrivals);
        for (size_t i = 1; i < seen.size(); ++i)
            round_trips_us.push_back(
                std::chrono::duration<double, std::micro>(seen[i] - seen[i - 1]).count());
    }
    thread.stop();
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
BENCHMARK(BM_WebViewCallRoundTrip)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
