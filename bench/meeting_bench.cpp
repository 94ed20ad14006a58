// A one-hour meeting's transcript and audio, and the audio helper's own cost.
//
// - MeetingTranscript: 2 x 1,200 segments (the microphone and the system audio of an hour,
//   three seconds apart, each channel's pieces more than three seconds from its neighbours so
//   that nothing merges) labelled, interleaved, rendered and cut into 3,000-byte chunks;
//   then those chunks stored as the meeting's transcript on a real encrypted database.
// - WavRepair: the headers of a one-hour pair (two 115,200,044-byte files whose sizes the
//   helper never wrote) patched in place.
// - AudioHelper: the real helper recording both channels for 60 s; its CPU time over that
//   time as a share of one core (counter "core_share"). It needs a sound server: run it as
//   `tests/run_with_sound.sh ./build/kv_bench --benchmark_filter=AudioHelper`; without one
//   it is skipped.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "../tests/support/temp_dir.h"
#include "meetings/transcript.h"
#include "meetings/wav.h"
#include "platform/memory_keyring.h"
#include "platform/process.h"
#include "store/meetings.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using kv::meetings::Segment;

std::vector<Segment> channel(int64_t offset_ms, const char* words) {
    std::vector<Segment> out;
    for (int i = 0; i < 1'200; ++i)
        out.push_back({"", std::string(words) + " " + std::to_string(i), offset_ms + i * 3'000LL,
                       offset_ms + i * 3'000LL + 1'400});
    return out;
}

std::vector<std::string> hour_chunks() {
    auto [merged, speakers] = kv::meetings::label_speakers(
        channel(0, "we should ship the budget review before friday"),
        channel(1'500, "the numbers look fine to the finance team so far"), {});
    return kv::meetings::chunk_transcript(kv::meetings::transcript_lines(merged),
                                          kv::meetings::kTranscriptChunkBytes);
}

void MeetingTranscript(benchmark::State& state) {
    size_t chunks = 0;
    for (auto _ : state) {
        auto made = hour_chunks();
        chunks = made.size();
        benchmark::DoNotOptimize(made);
    }
    state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(MeetingTranscript)->Unit(benchmark::kMillisecond);

void MeetingTranscriptStored(benchmark::State& state) {
    kv::testing::TempDir dir;
    kv::platform::MemoryKeyring keyring;
    auto store = kv::store::Store::open(dir.path(), keyring);
    if (!store) {
        state.SkipWithError(store.error().c_str());
        return;
    }
    auto meeting = store->insert_meeting("Budget review", 1'700'000'000'000, "");
    const std::vector<std::string> chunks = hour_chunks();
    for (auto _ : state) {
        auto stored =
            store->replace_meeting_transcript(meeting->second, chunks, 1'700'000'000'000, 60'000);
        if (!stored) state.SkipWithError(stored.error().c_str());
    }
}
BENCHMARK(MeetingTranscriptStored)->Unit(benchmark::kMillisecond);

// A WAV file of an hour whose sizes are still 0, without writing its 115 MB (a sparse file).
void unfinished_hour(const fs::path& file) {
    const std::vector<uint8_t> header = kv::meetings::wav_header(0);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(header.data()), 44);
    fs::resize_file(file, 44 + 3'600ULL * 32'000);
}

void break_sizes(const fs::path& file) {
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(4);
    f.write("\0\0\0\0", 4);
}

void WavRepair(benchmark::State& state) {
    kv::testing::TempDir dir;
    unfinished_hour(dir / "mic.wav");
    unfinished_hour(dir / "system.wav");
    for (auto _ : state) {
        state.PauseTiming();
        break_sizes(dir / "mic.wav");
        break_sizes(dir / "system.wav");
        state.ResumeTiming();
        bool mic = kv::meetings::repair_wav_header(dir / "mic.wav");
        bool system = kv::meetings::repair_wav_header(dir / "system.wav");
        if (!mic || !system) state.SkipWithError("nothing repaired");
    }
}
BENCHMARK(WavRepair)->Unit(benchmark::kMillisecond);

// utime + stime of a process, in clock ticks.
std::optional<long> cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

void AudioHelper(benchmark::State& state) {
    if (!std::getenv("PULSE_SERVER")) {
        state.SkipWithError("no sound server (run under tests/run_with_sound.sh)");
        return;
    }
    kv::testing::TempDir dir;
    double share = 0;
    for (auto _ : state) {
        int out[2];
        if (::pipe(out) != 0) return state.SkipWithError("no pipe");
        kv::platform::SpawnOptions options;
        // The helper lies beside the benchmark program in the build folder.
        options.argv = {
            (kv::platform::own_executable().value_or("./kv_bench").parent_path() / "kovalune-audio")
                .string(),
            dir.path().string()};
        options.stdout_fd = out[1];
        auto helper = kv::platform::spawn(options);
        ::close(out[1]);
        if (!helper) return state.SkipWithError(helper.error().c_str());
        // Its reports are read as the program reads them.
        std::thread reader([fd = out[0]] {
            char buffer[8'192];
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
            ::close(fd);
        });
        std::this_thread::sleep_for(std::chrono::seconds(60));
        const auto ticks = cpu_ticks(helper->pid());
        helper->stop(std::chrono::seconds(3));
        reader.join();
        if (!ticks) return state.SkipWithError("no /proc");
        share = static_cast<double>(*ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / 60.0;
    }
    state.counters["core_share"] = share;
}
BENCHMARK(AudioHelper)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
