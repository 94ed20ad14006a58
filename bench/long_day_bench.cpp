// A long day in one process: 10,000 capture cycles over doubles of the desktop and 1,000
// passes of the memory engine against the stand-in llama-server (chat and embeddings on
// 127.0.0.1), on one real encrypted database and one clock that the benchmark moves on.
//
// Every cycle is 5 s after the last; a window stays in front for ten cycles and then another
// takes its place, so every ten cycles end one activity of about a minute with its snapshots
// (the page changes a little at every full reading). After every ten cycles the engine runs
// one pass, which remembers the oldest activity that ended more than two minutes before and
// embeds its memory.
//
// Counters: the resident memory of the process (VmRSS) after the first 1,000 cycles and at
// the end, in MB, and their difference (the target is under 2 MB); the memories made, and the
// seconds spent in the cycles and in the passes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "../tests/engine/tender_sample.h"
#include "../tests/support/temp_dir.h"
#include "capture/capture_loop.h"
#include "capture_doubles.h"
#include "engine/bundled_runtime.h"
#include "engine/memory_engine.h"
#include "engine/model_catalogue.h"
#include "engine/user_note.h"
#include "platform/memory.h"
#include "platform/memory_keyring.h"
#include "runtime/server.h"
#include "state/app_state.h"
#include "store/settings.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace kv;
using namespace std::chrono_literals;
using platform::ElementKind;

constexpr int kCycles = 10'000;
constexpr int kCyclesAWindow = 10;
constexpr int kCyclesAPass = 10;
constexpr int kFirstCycles = 1'000;
constexpr int64_t kCycleMs = 5'000;
constexpr uint64_t kGiB = 1ULL << 30;

// The resident memory of this process, in MB (VmRSS of /proc/self/status).
double resident_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

struct Day : bench::CaptureDoubles {
    testing::TempDir dir;
    platform::MemoryKeyring keyring;
    std::unique_ptr<state::AppState> state;
    platform::ElementId changing = 0;
    engine::RuntimeSetup setup = engine::builtin_runtime_setup();
    std::unique_ptr<engine::ScopedRuntimeSetup> scoped_setup;
    platform::FixedMemory memory{8 * kGiB};
    platform::ScopedMemorySource memory_source{memory};

    Day() {
        auto opened = store::Store::open(dir.path(), keyring);
        if (!opened) {
            std::fprintf(stderr, "cannot open the database: %s\n", opened.error().c_str());
            std::abort();
        }
        store::Settings settings = store::Settings::defaults();
        settings.model = std::string(engine::kSmallChatModel);
        state =
            std::make_unique<state::AppState>(dir / std::string(store::kDatabaseFileName),
                                              dir.path(), std::move(*opened), std::move(settings));
        engine::set_display_name("Asha Rao");

        // The stand-in server as the bundled llama-server, and the two model files in place.
        const fs::path build = fs::read_symlink("/proc/self/exe").parent_path();
        fs::create_directories(dir / "llama");
        fs::copy_file(build / "fake_llama_server", dir / "llama" / "llama-server");
        nlohmann::json replies = {
            {"replies", {{{"content", testing::kTenderAnswer}, {"tokens_per_second", 24.0}}}}};
        std::ofstream(dir / "llama" / "fake-llama.json") << replies.dump();
        fs::create_directories(engine::models_dir(*state));
        for (std::string_view file : {engine::kSmallChatModel, engine::kEmbeddingModel})
            std::ofstream(engine::models_dir(*state) / std::string(file)) << "model";
        setup.start.poll = 20ms;
        scoped_setup = std::make_unique<engine::ScopedRuntimeSetup>(setup);

        desktop.executables[4242] = "/usr/bin/slack";
        desktop.active = 1;
        auto root = tree.add(std::nullopt, ElementKind::Document, "Tender");
        std::string screen = testing::kTenderScreen;
        for (size_t at = 0; at < screen.size();) {
            const size_t end = std::min(screen.find('\n', at), screen.size());
            tree.add(root, ElementKind::Text, screen.substr(at, end - at));
            at = end + 1;
        }
        changing = tree.add(root, ElementKind::Text, "Revision 0");
        show_window(0);
    }
    ~Day() { runtime::stop_servers(); }

    // Window n in front: its own title, so that it is an activity of its own.
    void show_window(int n) {
        desktop.windows[1] =
            platform::WindowFacts(4242, "Tender " + std::to_string(n) + " | Slack");
    }

    capture::CaptureShared capture_shared() {
        return capture::CaptureShared{state->settings,        state->store,  state->capture_status,
                                      state->observation,     state->paused, state->db_path,
                                      [](std::string_view) {}};
    }
    engine::EngineSources engine_sources() {
        engine::EngineSources s = engine::system_engine_sources();
        s.on_battery = [] { return false; };
        s.idle_ms = [] { return std::optional<uint64_t>(600'000); };
        s.now_ms = [this] { return now; };
        s.sleep = [] {};
        return s;
    }
    engine::EngineShared engine_shared() {
        return engine::EngineShared{*state, keyring, [](std::string_view) {}, {}};
    }
};

void LongDayResidentMemory(benchmark::State& state) {
    double first = 0, end = 0, capture_s = 0, engine_s = 0;
    int64_t memories = 0;
    for (auto _ : state) {
        Day day;
        capture::CaptureLoop loop(day.sources(8 * kGiB));
        engine::MemoryEngine engine(day.engine_sources());
        const capture::CaptureShared capture = day.capture_shared();
        const engine::EngineShared shared = day.engine_shared();
        for (int cycle = 1; cycle <= kCycles; ++cycle) {
            day.now += kCycleMs;
            if (cycle % kCyclesAWindow == 0) day.show_window(cycle / kCyclesAWindow);
            day.tree.nodes[day.changing].name = "Revision " + std::to_string(cycle);
            auto started = std::chrono::steady_clock::now();
            (void)loop.cycle(capture);
            auto captured = std::chrono::steady_clock::now();
            capture_s += std::chrono::duration<double>(captured - started).count();
            if (cycle % kCyclesAPass == 0) {
                (void)engine.pass(shared);
                engine_s +=
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - captured)
                        .count();
            }
            if (cycle == kFirstCycles) first = resident_mb();
        }
        end = resident_mb();
        auto made = base::lock(day.state->store)->db().query_int64("SELECT COUNT(*) FROM memories");
        memories = made && *made ? **made : 0;
    }
    state.counters["rss_after_1000_cycles_mb"] = first;
    state.counters["rss_at_end_mb"] = end;
    state.counters["growth_mb"] = end - first;
    state.counters["memories"] = static_cast<double>(memories);
    state.counters["capture_s"] = capture_s;
    state.counters["engine_s"] = engine_s;
    std::fprintf(
        stderr,
        "long day: resident %.1f MB after %d cycles, %.1f MB after %d cycles and %d passes\n",
        first, kFirstCycles, end, kCycles, kCycles / kCyclesAPass);
}
BENCHMARK(LongDayResidentMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
