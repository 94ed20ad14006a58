// A stand-in for whisper.cpp's `whisper-cli` for the tests: the same command line and the same
// JSON result, with real recognition by pocketsphinx. Its "model" (-m) is a JSGF sentence
// grammar; `pocketsphinx_continuous -jsgf` recognises the WAV file (-f) with it and every
// utterance becomes one element of "transcription" with its offsets in milliseconds.
//   whisper-cli -m MODEL -f WAV -oj -of BASE -l LANG -np -t 4 -bs 1 -bo 1
// writes BASE.json. Tests copy it into a folder of their own as "whisper-cli"; beside it:
//   whisper-standin.json   optional behaviour: {"exitCode": N} ends with N and writes nothing,
//                          {"writeNothing": true} ends with 0 and writes nothing,
//                          {"hang": true} never ends, {"result": "TEXT"} writes TEXT as the
//                          result without recognising anything
//   whisper-standin.log    one JSON array of the arguments per run, appended
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "standin_files.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string clock_text(int64_t ms) {
    return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3'600'000, ms / 60'000 % 60, ms / 1'000 % 60,
                       ms % 1'000);
}

bool is_number(const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

// pocketsphinx_continuous -time yes prints, per utterance, its hypothesis and then one line
// "word start end confidence" per word (times in seconds); "<sil>", "<s>", "</s>" and noise
// words in brackets carry no text.
json elements_of(const std::string& output) {
    json elements = json::array();
    std::string text;
    int64_t from = -1, to = 0;
    auto flush = [&] {
        if (!text.empty() && from >= 0)
            elements.push_back(
                {{"timestamps", {{"from", clock_text(from)}, {"to", clock_text(to)}}},
                 {"offsets", {{"from", from}, {"to", to}}},
                 {"text", " " + text}});
        text.clear();
        from = -1;
        to = 0;
    };
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> parts{std::istream_iterator<std::string>(fields), {}};
        if (parts.empty()) continue;
        const bool word =
            parts.size() == 4 && is_number(parts[1]) && is_number(parts[2]) && is_number(parts[3]);
        if (!word) {
            flush();
            text = line;
            continue;
        }
        if (parts[0].starts_with('<') || parts[0].starts_with('[')) continue;
        const auto start = static_cast<int64_t>(std::stod(parts[1]) * 1000 + 0.5);
        const auto end = static_cast<int64_t>(std::stod(parts[2]) * 1000 + 0.5);
        if (from < 0) from = start;
        to = end;
    }
    flush();
    return elements;
}

}  // namespace

int main(int argc, char** argv) {
    kv::tools::log_arguments(argc, argv, "whisper-standin.log");

    std::string model, wav, base, language = "auto";
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "-m")
            model = argv[++i];
        else if (flag == "-f")
            wav = argv[++i];
        else if (flag == "-of")
            base = argv[++i];
        else if (flag == "-l")
            language = argv[++i];
    }
    json behaviour = kv::tools::behaviour("whisper-standin.json");
    if (behaviour.value("hang", false))
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    if (behaviour.contains("exitCode")) return behaviour["exitCode"].get<int>();
    if (behaviour.value("writeNothing", false)) return 0;
    if (model.empty() || wav.empty() || base.empty()) {
        std::fputs("whisper-cli: -m, -f and -of are needed\n", stderr);
        return 2;
    }
    std::string result;
    if (behaviour.contains("result")) {
        result = behaviour["result"].get<std::string>();
    } else {
        // Without its noise removal: on a steady noise floor it now and then eats a whole
        // utterance near the start of a file ("final result does not match the grammar"), about
        // one file in ten; whisper.cpp loses nothing there.
        auto ran = kv::platform::run_captured(
            {"/usr/bin/pocketsphinx_continuous", "-infile", wav, "-jsgf", model, "-time", "yes",
             "-remove_noise", "no", "-logfn", "/dev/null"},
            std::chrono::minutes(2));
        if (!ran || ran->timed_out || !ran->status.success()) {
            std::fprintf(stderr, "whisper-cli: the recogniser failed: %s\n",
                         ran ? ran->err.c_str() : ran.error().c_str());
            return 1;
        }
        json out{{"systeminfo", "kv_whisper_standin"},
                 {"model", {{"type", "jsgf"}}},
                 {"params", {{"model", model}, {"language", language}}},
                 {"result", {{"language", language == "auto" ? "en" : language}}},
                 {"transcription", elements_of(ran->out)}};
        result = out.dump(2);
    }
    std::ofstream(base + ".json", std::ios::binary) << result;
    return 0;
}
