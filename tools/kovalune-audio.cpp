// The audio helper: records a meeting for the program through the sound server's simple API
// (PulseAudio, or PipeWire's pulse server).
//   kovalune-audio FOLDER [--no-system]
// The microphone (the default source) goes to FOLDER/mic.wav and, unless "--no-system", the
// system audio (the monitor of the default sink) to FOLDER/system.wav, both 16 kHz mono
// 16-bit PCM. It reports one JSON object a line on its standard output:
//   {"event":"mic","state":"recording","sampleRate":16000}   (or "system")
//   {"event":"mic","state":"denied","message":"..."}         the server refused access
//   {"event":"mic","state":"failed","message":"..."}         any other failure, its message
//   {"event":"tick","micFrames":N,"systemFrames":N,"micPeak":P,"systemPeak":P}   each second
//   {"event":"stopped",...the same keys...}                  after SIGTERM, sizes written
// The peaks are the largest sample since the last report, from 0 to 1. The files' sizes are
// written into their headers every second and on SIGTERM. When a report cannot be written
// (the program that reads them has gone) it finishes its files and ends, so that nothing
// records for a program that is no longer there.
#include <fcntl.h>
#include <fmt/format.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "meetings/wav.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kReadBytes = 3'200;  // 100 ms

struct Channel {
    Channel(std::string channel_name, const char* source, const char* stream_title, fs::path wav)
        : name(std::move(channel_name)),
          device(source),
          stream_name(stream_title),
          file(std::move(wav)) {}

    std::string name;    // "mic" or "system"
    const char* device;  // null: the default source
    const char* stream_name;
    fs::path file;
    pa_simple* stream = nullptr;
    int fd = -1;
    std::mutex writing;  // the file and `frames`
    uint64_t frames = 0;
    std::atomic<int> peak{0};  // largest magnitude since the last report
    bool finished = false;     // no more writes (under `writing`)
};

std::mutex output;

// One report line; false when it could not be written whole.
bool report(const std::string& line) {
    std::lock_guard hold(output);
    std::string text = line + "\n";
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        rest.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void report_state(const Channel& c, std::string_view state, std::string_view message) {
    nlohmann::json line{{"event", c.name}, {"state", state}};
    if (!message.empty()) line["message"] = message;
    if (state == "recording") line["sampleRate"] = kv::meetings::kSampleRate;
    (void)report(line.dump());
}

void write_sizes(Channel& c) {
    if (c.fd < 0) return;
    const uint64_t bytes = c.frames * 2;
    const std::vector<uint8_t> header =
        kv::meetings::wav_header(static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFDBu)));
    (void)::pwrite(c.fd, header.data() + 4, 4, 4);
    (void)::pwrite(c.fd, header.data() + 40, 4, 40);
}

bool open_channel(Channel& c) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, kv::meetings::kSampleRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = kReadBytes;
    int error = 0;
    c.stream = pa_simple_new(nullptr, "Kovalune", PA_STREAM_RECORD, c.device, c.stream_name, &spec,
                             nullptr, &attr, &error);
    if (!c.stream) {
        report_state(c, error == PA_ERR_ACCESS ? "denied" : "failed", pa_strerror(error));
        return false;
    }
    c.fd = ::open(c.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::vector<uint8_t> header = kv::meetings::wav_header(0);
    if (c.fd < 0 ||
        ::write(c.fd, header.data(), header.size()) != static_cast<ssize_t>(header.size())) {
        report_state(c, "failed", std::strerror(errno));
        return false;
    }
    report_state(c, "recording", "");
    return true;
}

void record(Channel& c) {
    std::vector<uint8_t> buffer(kReadBytes);
    for (;;) {
        int error = 0;
        if (pa_simple_read(c.stream, buffer.data(), buffer.size(), &error) < 0) {
            report_state(c, "failed", pa_strerror(error));
            return;
        }
        int peak = 0;
        for (size_t i = 0; i + 1 < buffer.size(); i += 2) {
            const auto sample = static_cast<int16_t>(buffer[i] | buffer[i + 1] << 8);
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
        }
        int seen = c.peak.load();
        while (peak > seen && !c.peak.compare_exchange_weak(seen, peak)) {
        }
        std::lock_guard hold(c.writing);
        if (c.finished) return;
        if (::write(c.fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size())) {
            c.finished = true;
            report_state(c, "failed", std::strerror(errno));
            return;
        }
        c.frames += buffer.size() / 2;
    }
}

// The frames and peaks of both channels as one report, the peaks reset.
std::string counts(std::string_view event, std::vector<Channel*>& channels) {
    nlohmann::json line{{"event", event},
                        {"micFrames", 0},
                        {"systemFrames", 0},
                        {"micPeak", 0.0},
                        {"systemPeak", 0.0}};
    for (Channel* c : channels) {
        uint64_t frames = 0;
        {
            std::lock_guard hold(c->writing);
            frames = c->frames;
            write_sizes(*c);
        }
        line[c->name + "Frames"] = frames;
        line[c->name + "Peak"] = c->peak.exchange(0) / 32768.0;
    }
    return line.dump();
}

// Writes the final sizes, stops every write and ends the process (the blocking reads are not
// waited for).
[[noreturn]] void finish(std::vector<Channel*>& channels, bool say_stopped) {
    const std::string last = counts("stopped", channels);
    for (Channel* c : channels) {
        std::lock_guard hold(c->writing);
        c->finished = true;
        write_sizes(*c);
        if (c->fd >= 0) ::close(c->fd);
    }
    if (say_stopped) (void)report(last);
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::string_view(argv[2]) != "--no-system")) {
        std::fputs("usage: kovalune-audio FOLDER [--no-system]\n", stderr);
        return 2;
    }
    const fs::path folder = argv[1];
    const bool with_system = argc == 2;
    // The stop signals are taken by the main thread alone; a closed output is a failed write.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    Channel mic("mic", nullptr, "microphone", folder / "mic.wav");
    Channel system("system", "@DEFAULT_MONITOR@", "system audio", folder / "system.wav");
    std::vector<Channel*> channels;
    std::vector<std::thread> readers;
    for (Channel* c : {&mic, &system}) {
        if (c == &system && !with_system) continue;
        if (!open_channel(*c)) continue;
        channels.push_back(c);
        readers.emplace_back([c] { record(*c); });
    }
    for (std::thread& t : readers) t.detach();

    const timespec second{1, 0};
    for (;;) {
        const int signal = sigtimedwait(&stops, nullptr, &second);
        if (signal > 0) finish(channels, true);
        if (!report(counts("tick", channels))) finish(channels, false);
    }
}
