// get_status while long commands and searches run: in one process, through the dispatcher and
// the program's own run time (four workers), on a store of 20,000 notes, four `import_scans` of
// 200 small files, four `restore_backup` of a backup's header followed by zeros up to the 64 GiB
// cap (a sparse file) and four searches of 64 words are sent at once, and `get_status` is asked
// every 100 ms (each call waits for its answer) until every long call has been answered.
// Reported: the status calls' p50, p99 and longest time, and when the last long call was
// answered (`long_done_ms`).
//
//   ./build/kv_bench --benchmark_filter=LongLane
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/temp_dir.h"
#include "app/app_windows.h"
#include "app/startup.h"
#include "base/lock.h"
#include "bridge/async_runtime.h"
#include "bridge/dispatcher.h"
#include "memory_corpus.h"
#include "percentile.h"
#include "platform/memory_keyring.h"
#include "shell/headless/headless_host.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/settings.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kNotes = 20'000;
constexpr int kScansPerImport = 200;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// 20,000 notes of 40 words each, one every ten minutes, written as add_note writes them.
kv::Status write_notes(kv::store::Store& store, kv::bench::CorpusWords& words) {
    // Each note is a commit of its own: no sync to the disk for each while the corpus is made.
    KV_TRY(store.db().exec("PRAGMA synchronous = OFF"));
    for (int i = 0; i < kNotes; ++i) {
        const int64_t at = kv::bench::kCorpusStart + int64_t{i} * kv::bench::kCorpusStep;
        KV_TRY(store.add_note(words.text(40), at, "Note"));
    }
    return store.db().exec("PRAGMA synchronous = FULL");
}

struct LaneMachine {
    kv::testing::TempDir dir;
    kv::platform::MemoryKeyring keyring;
    kv::shell::HeadlessHost host{kv::app::build_config()};
    kv::state::App app{host, kv::app::build_config(), {"kovalune"}, keyring};
    std::shared_ptr<kv::state::AppState> state;
    std::unique_ptr<kv::bridge::AsyncRuntime> runtime;
    fs::path scans = dir / "scans-in";
    fs::path zero_backup = dir / "zeros.kvbackup";
    std::vector<std::string> queries;

    LaneMachine() {
        kv::app::install_windows(app);
        auto store = kv::store::Store::open(dir.path(), keyring);
        if (!store) throw std::runtime_error(store.error());
        kv::bench::CorpusWords words;
        {
            const kv::Status written = write_notes(*store, words);
            if (!written) throw std::runtime_error(written.error());
        }
        state = std::make_shared<kv::state::AppState>(
            dir / "memory.db", std::nullopt, std::move(*store), kv::store::Settings::defaults());
        app.manage(state);
        auto started = kv::bridge::AsyncRuntime::start(kv::bridge::AsyncRuntime::kDefaultWorkers);
        if (!started) throw std::runtime_error(started.error());
        runtime = std::move(*started);
        fs::create_directories(scans);
        for (int i = 0; i < kScansPerImport; ++i)
            std::ofstream(scans / fmt::format("scan-{}.png", i)) << "8 bytes!";
        std::ofstream(zero_backup) << "KVLT1" << std::string(40, '\x01');
        fs::resize_file(zero_backup, (64ull << 30) - 4096);
        // Four questions of 64 of the commonest words, each a different draw.
        for (int q = 0; q < 4; ++q) {
            std::string text;
            for (int w = 0; w < 64; ++w) text += words.words[static_cast<size_t>(q + 4 * w)] + " ";
            queries.push_back(text);
        }
    }
    ~LaneMachine() { runtime->shutdown(); }

    void send(std::string name, nlohmann::json args, std::function<void()> answered) {
        kv::shell::CommandCall call{
            std::move(name), std::move(args), "main",
            [answered = std::move(answered)](kv::bridge::Answer) { answered(); }};
        (void)kv::bridge::invoke_dispatch(app, *runtime, call);
    }
};

void BM_LongLaneStatus(benchmark::State& bench) {
    LaneMachine m;
    std::vector<double> status_ms;
    double long_done_ms = 0;
    for (auto _ : bench) {
        std::vector<std::string> paths;
        for (int i = 0; i < kScansPerImport; ++i)
            paths.push_back((m.scans / fmt::format("scan-{}.png", i)).string());
        std::atomic<int> open_calls{12};
        std::promise<void> all_done;
        const auto start = Clock::now();
        auto one_done = [&] {
            if (open_calls.fetch_sub(1) == 1) {
                long_done_ms = ms_since(start);
                all_done.set_value();
            }
        };
        for (int i = 0; i < 4; ++i) {
            m.send("import_scans", {{"paths", paths}}, one_done);
            m.send("restore_backup",
                   {{"path", m.zero_backup.string()}, {"passphrase", "correct horse"}}, one_done);
            m.send("search", {{"query", m.queries[static_cast<size_t>(i)]}, {"limit", 20}},
                   one_done);
        }
        auto done = all_done.get_future();
        do {
            const auto asked = Clock::now();
            std::promise<void> answered;
            m.send("get_status", {{"todayStart", 0}}, [&] { answered.set_value(); });
            answered.get_future().wait();
            status_ms.push_back(ms_since(asked));
            std::this_thread::sleep_until(asked + std::chrono::milliseconds(100));
        } while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready ||
                 ms_since(start) < 3'000);
    }
    bench.counters["status_p50_ms"] = kv::bench::percentile(status_ms, 0.5);
    bench.counters["status_p99_ms"] = kv::bench::percentile(status_ms, 0.99);
    bench.counters["status_max_ms"] = *std::max_element(status_ms.begin(), status_ms.end());
    bench.counters["status_calls"] = static_cast<double>(status_ms.size());
    bench.counters["long_done_ms"] = long_done_ms;
}
BENCHMARK(BM_LongLaneStatus)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
