// One full reading of a browser window showing a long page (5,000 paragraphs, from
// tools/kv_page_server on 127.0.0.1), in Debian's Firefox ESR and Chromium with fresh
// profiles: the walk of the window's accessibility tree as capture does it, with its limits
// (800 elements, depth 14, 24,000 bytes, 350 ms). Reported per reading: wall time, the CPU
// time of this process (the walk runs on its accessibility thread), the browser's own CPU time
// in answering (all processes of its group), the elements visited and the bytes of text.
// Target: under 250 ms of this process's CPU a reading.
// Needs an X display: tests/run_with_display.sh ./build/kv_bench --benchmark_filter=BrowserReading
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "../tests/capture/browser_support.h"
#include "capture/window_reading.h"
#include "platform/accessibility.h"
#include "platform/accessibility_switch.h"

namespace {

using namespace std::chrono_literals;
using kv::testing::BrowserKind;

// The CPU time of every process in group `group`, in milliseconds.
double group_cpu_ms(pid_t group) {
    double ticks = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // Fields after the command's closing parenthesis: state ppid pgrp ... utime (14) stime
        // (15).
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        long values[13] = {};
        rest >> field;  // state
        for (long& v : values) rest >> v;
        if (values[1] != group) continue;  // pgrp
        ticks += static_cast<double>(values[11] + values[12]);
    }
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double process_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void BM_BrowserReading(benchmark::State& state, const BrowserKind* kind) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X display (run it under tests/run_with_display.sh)");
        return;
    }
    if (!kv::testing::installed(*kind)) {
        state.SkipWithError((kind->launcher + " is not installed (make deps)").c_str());
        return;
    }
    if (!kv::platform::system_accessibility_switch().turn_on()) {
        state.SkipWithError("the desktop's accessibility switch cannot be turned on");
        return;
    }
    kv::platform::DesktopWindows* desktop = kv::platform::this_thread_desktop();
    if (!desktop) {
        state.SkipWithError("no connection to the display");
        return;
    }
    kv::testing::PageServer pages;
    const std::string url = pages.url("long.html?n=5000");
    kv::testing::Browser browser(*kind, {url});
    kv::platform::WindowId window = browser.window_titled(*desktop, "Long page");
    if (window == 0) {
        state.SkipWithError("the browser showed no window");
        return;
    }
    auto& accessibility = kv::platform::system_accessibility();
    // Until the browser exposes the page (Chromium builds its tree once asked).
    bool ready = kv::testing::eventually(
        [&] {
            auto seen =
                kv::capture::windows::probe_foreground(*desktop, accessibility, window, true, true);
            std::this_thread::sleep_for(100ms);
            return seen && seen->url == url && seen->text &&
                   seen->text->find("Paragraph 1 ") != std::string::npos;
        },
        60s);
    if (!ready) {
        state.SkipWithError("the browser never showed the page to the reader");
        return;
    }
    auto facts = desktop->facts(window);
    const std::string title = facts ? facts->title : std::string();

    int64_t visited = 0, text_bytes = 0, readings = 0;
    double own_cpu = 0, browser_cpu = 0, slowest_ms = 0;
    for (auto _ : state) {
        auto result = std::make_shared<kv::capture::windows::WalkResult>();
        // The browser's time is read outside the reading's own: scanning /proc costs CPU too.
        const double browser_before = group_cpu_ms(browser.pid());
        const double cpu_before = process_cpu_ms();
        const auto start = std::chrono::steady_clock::now();
        bool read = accessibility.visit_window(
            browser.pid(), title,
            [result, title](kv::platform::ElementTree& tree) {
                *result = kv::capture::windows::walk_window(tree, title);
            },
            kv::capture::windows::kVisitWait);
        const double wall =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        own_cpu += process_cpu_ms() - cpu_before;
        browser_cpu += group_cpu_ms(browser.pid()) - browser_before;
        state.SetIterationTime(wall / 1e3);
        slowest_ms = std::max(slowest_ms, wall);
        if (!read) {
            state.SkipWithError("a reading did not end within its wait");
            return;
        }
        visited += result->visited;
        text_bytes += static_cast<int64_t>(result->text.size());
        ++readings;
    }
    const double n = static_cast<double>(readings ? readings : 1);
    state.counters["visited"] = static_cast<double>(visited) / n;
    state.counters["text_bytes"] = static_cast<double>(text_bytes) / n;
    state.counters["own_cpu_ms"] = own_cpu / n;
    state.counters["browser_cpu_ms"] = browser_cpu / n;
    state.counters["slowest_ms"] = slowest_ms;
}

BENCHMARK_CAPTURE(BM_BrowserReading, firefox_esr, &kv::testing::kFirefoxEsr)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_BrowserReading, chromium, &kv::testing::kChromium)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Iterations(20);

}  // namespace
