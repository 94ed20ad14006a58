// Dictation's last step, from the end of the speech to the words in the focused entry when the
// live text already covers the recording (so no second recognition runs): the 80 ms wait
// before Ctrl+V, Ctrl+V through XTest, and the GTK entry (tools/kv_gtk_entry) taking the
// clipboard's text. Manual time, from the paste's start until the entry's text has changed.
// It needs an X display: `tests/run_with_display.sh ./build/kv_bench --benchmark_filter=Dictation`;
// without one it is skipped.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../tests/support/temp_dir.h"
#include "dictation/dictation.h"
#include "platform/paste_keys.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void DictationPasteIntoEntry(benchmark::State& state) {
    if (!std::getenv("DISPLAY"))
        return state.SkipWithError("no display (run under tests/run_with_display.sh)");
    kv::testing::TempDir dir;
    const fs::path build = kv::platform::own_executable().value_or("./kv_bench").parent_path();
    kv::platform::SpawnOptions options;
    options.argv = {(build / "kv_gtk_entry").string(), (dir / "ready").string(),
                    (dir / "entry.txt").string(), "let us ship it on friday"};
    auto window = kv::platform::spawn(options);
    if (!window) return state.SkipWithError("kv_gtk_entry did not start");
    for (int i = 0; i < 500 && read_all(dir / "ready").empty(); ++i)
        std::this_thread::sleep_for(10ms);
    const std::string id = read_all(dir / "ready");
    if (id.empty()) return state.SkipWithError("kv_gtk_entry showed no window");
    kv::platform::SpawnOptions activate;
    activate.argv = {"xdotool", "windowactivate", "--sync", id.substr(0, id.find('\n'))};
    activate.search_path = true;
    if (auto run = kv::platform::spawn(activate)) (void)run->wait_for(5s);

    kv::dictation::PasteTools tools;
    tools.after = 0ms;  // the clipboard's return comes after the words are in
    tools.set_clipboard = [](std::string_view) { return kv::ok(); };  // the window owns the text
    tools.read_clipboard = [] { return std::optional<std::string>(); };
    tools.press_paste = [] { return kv::platform::open_paste_keys()->press_paste(); };
    for (auto _ : state) {
        const size_t before = read_all(dir / "entry.txt").size();
        const auto start = std::chrono::steady_clock::now();
        if (!kv::dictation::paste_text(tools, "let us ship it on friday"))
            return state.SkipWithError("paste failed");
        while (read_all(dir / "entry.txt").size() == before) {
            if (std::chrono::steady_clock::now() - start > 5s)
                return state.SkipWithError("the entry took nothing");
            std::this_thread::sleep_for(1ms);
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    window->kill();
}
BENCHMARK(DictationPasteIntoEntry)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(5);

}  // namespace
