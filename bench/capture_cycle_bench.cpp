// The cost of capture.
//
// CaptureCycle/full: one cycle that reads a window in full and stores its snapshot (read,
// clean, redact, store) on a real encrypted database, over doubles of the desktop holding a
// page of about 8 KB in 120 elements; every iteration is 31 s after the last, so the text is
// due each time, and the page changes a little, so a snapshot is stored each time.
// CaptureCycle/cheap: the cycle of an unchanged window between two full readings (one cheap
// look at the window in front, the activity's end moved forward).
// CaptureThreadCpuShare: the real loop on its own thread at the default interval, reading the
// test display's window in front (a GTK window of ours) through X11 and AT-SPI for
// KV_BENCH_CAPTURE_SECONDS (default 120) seconds; reports the thread's CPU time as a share of
// one core, over the whole run and after its first cycle (which opens the display and reads
// the desktop entries), and the accessibility thread's time beside it. Needs the test display:
// tests/run_with_x11.sh ./kv_bench --benchmark_filter=Share
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../tests/support/temp_dir.h"
#include "capture/capture_loop.h"
#include "capture_doubles.h"
#include "platform/memory_keyring.h"
#include "platform/process.h"
#include "store/settings.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace kv;
using platform::ElementKind;

const char* const kWords[] = {"budget",  "review", "quarterly", "roadmap",  "hiring",  "design",
                              "meeting", "notes",  "release",   "customer", "invoice", "sprint"};

struct Rig : bench::CaptureDoubles {
    testing::TempDir dir;
    platform::MemoryKeyring keyring;
    std::unique_ptr<base::Guarded<store::Store>> store;
    base::Guarded<store::Settings> settings{store::Settings::defaults()};
    base::Guarded<capture::CaptureStatus> status;
    base::Guarded<std::optional<capture::Observation>> observation;
    std::atomic<bool> paused{false};
    platform::ElementId changing = 0;

    Rig() {
        auto opened = store::Store::open(dir.path(), keyring);
        if (!opened) std::abort();
        store = std::make_unique<base::Guarded<store::Store>>(std::move(*opened));
        desktop.windows[1] = platform::WindowFacts(4242, "Roadmap - Docs");
        desktop.executables[4242] = "/usr/bin/gedit";
        desktop.active = 1;
        auto root = tree.add(std::nullopt, ElementKind::Document, "Roadmap");
        tree.add(root, ElementKind::Edit, std::nullopt, "https://docs.example.test/roadmap");
        for (int i = 0; i < 120; ++i) {
            std::string line = "Line " + std::to_string(i) + ":";
            for (int w = 0; w < 9; ++w) line += std::string(" ") + kWords[(i * 7 + w) % 12];
            if (i % 40 == 0) line += " mail ann@example.test or call 555 123 4567";
            tree.add(root, ElementKind::Text, line);
        }
        changing = tree.add(root, ElementKind::Text, "Revision 0");
    }

    capture::LoopSources sources() { return CaptureDoubles::sources(16ull << 30); }
    capture::CaptureShared shared() {
        return capture::CaptureShared{settings,
                                      *store,
                                      status,
                                      observation,
                                      paused,
                                      dir.path() / "memory.db",
                                      [](std::string_view) {}};
    }
};

void CaptureCycle(benchmark::State& state) {
    const bool full = state.range(0) == 1;
    Rig rig;
    capture::CaptureLoop loop(rig.sources());
    (void)loop.cycle(rig.shared());
    int revision = 0;
    for (auto _ : state) {
        rig.now += full ? 31'000 : 5'000;
        if (full) rig.tree.nodes[rig.changing].name = "Revision " + std::to_string(++revision);
        (void)loop.cycle(rig.shared());
    }
    auto snapshots = base::lock(*rig.store)->db().query_int64("SELECT COUNT(*) FROM snapshots");
    state.counters["snapshots"] = static_cast<double>(snapshots && *snapshots ? **snapshots : 0);
    state.SetLabel(full ? "full reading and a snapshot" : "cheap look only");
}
BENCHMARK(CaptureCycle)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

double thread_cpu_seconds(pthread_t thread) {
    clockid_t clock;
    if (pthread_getcpuclockid(thread, &clock) != 0) return 0;
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The CPU time of this process's thread named `name`, from the scheduler's own count in
// nanoseconds (/proc/self/task/TID/schedstat; the clock ticks of "stat" are too coarse).
double named_thread_cpu_seconds(const std::string& name) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::ifstream(task.path() / "comm") >> comm;
        if (comm != name) continue;
        double ns = 0;
        std::ifstream(task.path() / "schedstat") >> ns;
        return ns / 1e9;
    }
    return 0;
}

void CaptureThreadCpuShare(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X display: tests/run_with_display.sh");
        return;
    }
    const char* seconds_text = std::getenv("KV_BENCH_CAPTURE_SECONDS");
    const int seconds = seconds_text ? std::atoi(seconds_text) : 120;
    const fs::path build = fs::read_symlink("/proc/self/exe").parent_path();
    testing::TempDir work;
    platform::SpawnOptions window;
    window.argv = {(build / "kv_gtk_window").string(), (work / "ready").string(), "Planning"};
    auto gtk = platform::spawn(window);
    if (!gtk) {
        state.SkipWithError("cannot start the GTK window");
        return;
    }
    std::string id;
    for (int i = 0; i < 500 && id.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream(work / "ready") >> id;
    }
    (void)platform::run_captured({"/usr/bin/xdotool", "windowactivate", "--sync", id},
                                 std::chrono::seconds(10));
    Rig rig;  // its database; the window sources are the real ones of the loop's thread
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    double cpu = 0, wall = 0, first_cpu = 0, first_wall = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::thread loop([&] {
            capture::CaptureLoop capture_loop(capture::system_sources([] { return false; }));
            while (!stop.load()) {
                auto sleep = capture_loop.cycle(rig.shared());
                if (++cycles == 1) {
                    // The first cycle opens the display and reads the desktop entries once.
                    first_cpu = thread_cpu_seconds(pthread_self());
                    first_wall =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                            .count();
                }
                auto until = std::chrono::steady_clock::now() + sleep;
                while (!stop.load() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            cpu = thread_cpu_seconds(pthread_self());
        });
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop.store(true);
        loop.join();
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
    }
    const double atspi = named_thread_cpu_seconds("atspi");
    gtk->kill();
    auto snapshots = base::lock(*rig.store)->db().query_int64("SELECT COUNT(*) FROM snapshots");
    state.counters["cycles"] = cycles.load();
    state.counters["snapshots"] = static_cast<double>(snapshots && *snapshots ? **snapshots : 0);
    state.counters["cpu_ms"] = cpu * 1000;
    state.counters["share_percent"] = wall > 0 ? 100 * cpu / wall : 0;
    state.counters["first_cycle_ms"] = first_cpu * 1000;
    state.counters["steady_share_percent"] =
        wall > first_wall ? 100 * (cpu - first_cpu) / (wall - first_wall) : 0;
    // The walks themselves run on the accessibility thread.
    state.counters["atspi_cpu_ms"] = atspi * 1000;
    state.counters["with_atspi_percent"] = wall > 0 ? 100 * (cpu + atspi) / wall : 0;
}
BENCHMARK(CaptureThreadCpuShare)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
