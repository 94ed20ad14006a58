// What the meeting tests share: WAV files made to measure, and the stand-ins of the two
// companion programs (tools/kv_audio_standin.cpp as "kovalune-audio", tools/kv_whisper_standin.cpp
// as "whisper-cli") copied into a resource folder of the test's own, where the program looks
// for them first, with their behaviour files and logs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "engine/model_catalogue.h"
#include "meetings/wav.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace kv::testing {

namespace fs = std::filesystem;

inline std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline void put_file(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A canonical WAV file with `sound_bytes` bytes of silence (so of `sound_bytes` + 44 bytes).
inline void write_silence_wav(const fs::path& file, uint64_t sound_bytes) {
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(meetings::write_wav(file, std::vector<uint8_t>(sound_bytes, 0)));
}

// A whisper-cli result holding these (text, from, to) elements.
inline std::string whisper_result(
    const std::vector<std::tuple<std::string, int64_t, int64_t>>& elements) {
    nlohmann::json out{{"result", {{"language", "en"}}},
                       {"transcription", nlohmann::json::array()}};
    for (const auto& [text, from, to] : elements)
        out["transcription"].push_back({{"offsets", {{"from", from}, {"to", to}}}, {"text", text}});
    return out.dump();
}

// `text` spoken by espeak-ng into a 16 kHz mono 16-bit WAV file, with `lead` and `tail`
// seconds of silence around it (sox).
inline void speech_wav(const fs::path& file, const std::string& text, double lead = 0.5,
                       double tail = 0.5) {
    const std::string voice = file.string() + ".voice.wav";
    auto spoken =
        platform::run_captured({"/usr/bin/espeak-ng", "-w", voice, text}, std::chrono::seconds(30));
    ASSERT_TRUE(spoken && spoken->status.success()) << (spoken ? spoken->err : spoken.error());
    auto resampled =
        platform::run_captured({"/usr/bin/sox", voice, "-r", "16000", "-c", "1", "-b", "16",
                                file.string(), "pad", std::to_string(lead), std::to_string(tail)},
                               std::chrono::seconds(30));
    ASSERT_TRUE(resampled && resampled->status.success())
        << (resampled ? resampled->err : resampled.error());
    fs::remove(voice);
}

// The files one after the other.
inline void join_wavs(const fs::path& out, const std::vector<fs::path>& parts) {
    std::vector<std::string> argv = {"/usr/bin/sox"};
    for (const auto& p : parts) argv.push_back(p.string());
    argv.push_back(out.string());
    auto joined = platform::run_captured(argv, std::chrono::seconds(30));
    ASSERT_TRUE(joined && joined->status.success()) << (joined ? joined->err : joined.error());
}

// The sentences the recognition tests speak, and their grammar (the stand-in's "model").
inline constexpr std::string_view kMeetingGrammar =
    "#JSGF V1.0;\n"
    "grammar meeting;\n"
    "<sentence> = good morning everyone | the budget is ready | let us ship it on friday | "
    "thank you all for coming | we need more testers;\n"
    "public <utterance> = <sentence>+;\n";

// The two speech models of the catalogue at an address that answers nothing, so that a test
// that misses its model never downloads one.
inline std::vector<runtime::ModelSpec> unreachable_speech_models() {
    return {{.file = "ggml-small.bin",
             .url = "http://127.0.0.1:9/s",
             .label = "speech model",
             .size = 4'000'000,
             .ram = 0},
            {.file = "ggml-large-v3-turbo-q5_0.bin",
             .url = "http://127.0.0.1:9/l",
             .label = "speech model",
             .size = 4'000'000,
             .ram = 16}};
}

class CompanionFolder {
  public:
    CompanionFolder() {
        fs::create_directories(audio_helper().parent_path());
        fs::create_directories(whisper().parent_path());
        fs::copy_file(fs::path(KV_BUILD_DIR) / "kv_audio_standin", audio_helper());
        fs::copy_file(fs::path(KV_BUILD_DIR) / "kv_whisper_standin", whisper());
    }
    [[nodiscard]] fs::path resources() const { return dir_ / "resources"; }
    [[nodiscard]] fs::path audio_helper() const { return resources() / "audio" / "kovalune-audio"; }
    [[nodiscard]] fs::path whisper() const { return resources() / "whisper" / "whisper-cli"; }

    void audio_behaviour(const nlohmann::json& behaviour) const {
        put_file(audio_helper().parent_path() / "audio-standin.json", behaviour.dump());
    }
    void whisper_behaviour(const nlohmann::json& behaviour) const {
        put_file(whisper().parent_path() / "whisper-standin.json", behaviour.dump());
    }
    // The argument lists of every start, oldest first.
    [[nodiscard]] std::vector<nlohmann::json> audio_starts() const {
        return lines(audio_helper(), "audio-standin.log");
    }
    [[nodiscard]] std::vector<nlohmann::json> whisper_runs() const {
        return lines(whisper(), "whisper-standin.log");
    }

  private:
    static std::vector<nlohmann::json> lines(const fs::path& program, std::string_view log) {
        std::vector<nlohmann::json> out;
        std::ifstream in(program.parent_path() / log);
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    TempDir dir_;
};

}  // namespace kv::testing
