#include "engine/speech_model.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "base/clock.h"
#include "base/lock.h"
#include "base/log.h"
#include "base/schedule.h"
#include "base/thread_label.h"
#include "engine/bundled_runtime.h"
#include "engine/model_catalogue.h"
#include "meetings/recorder.h"
#include "meetings/transcribe.h"
#include "platform/memory.h"
#include "runtime/companions.h"
#include "state/app_state.h"

namespace kv::engine {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "kovalune_desktop_lib::engine";
constexpr std::chrono::milliseconds kReportEvery{700};
constexpr std::chrono::milliseconds kReportSlice{50};
constexpr uint64_t kGib = uint64_t{1} << 30;

}  // namespace

const runtime::ModelSpec* speech_model_for(std::optional<uint64_t> total_memory_bytes) {
    const auto& speech = runtime_setup().catalogue.speech;
    if (speech.empty()) return nullptr;
    const runtime::ModelSpec* choice = &speech.front();
    if (!total_memory_bytes) return choice;
    for (const auto& spec : speech)
        if (*total_memory_bytes >= spec.ram * kGib) choice = &spec;
    return choice;
}

const runtime::ModelSpec* speech_model_spec() {
    return speech_model_for(platform::total_memory_bytes());
}

fs::path speech_model_path(const state::AppState& state) {
    const runtime::ModelSpec* spec = speech_model_spec();
    return models_dir(state) / (spec ? spec->file : std::string(kSmallSpeechModel));
}

bool speech_model_present(const state::AppState& state) {
    std::error_code ec;
    return fs::is_regular_file(speech_model_path(state), ec);
}

Readiness readiness_of(bool helper_found, bool whisper_found, bool model_present,
                       uint64_t model_bytes) {
    if (!helper_found) return {false, std::string(kAudioHelperMissing)};
    if (!whisper_found) return {false, std::string(kWhisperMissing)};
    if (model_present) return {true, "ready"};
    return {true, fmt::format("The speech model ({} MB) downloads on first use",
                              model_bytes / 1'000'000)};
}

Readiness recording_readiness(const state::AppState& state) {
    const runtime::ModelSpec* spec = speech_model_spec();
    return readiness_of(meetings::audio_helper_path(state.resource_dir).has_value(),
                        runtime::whisper_path(state.resource_dir).has_value(),
                        speech_model_present(state), spec ? spec->size : 0);
}

base::Guarded<std::optional<std::string>>& last_fetch_failure() {
    static base::Guarded<std::optional<std::string>> failure;
    return failure;
}

std::optional<std::string> speech_fetch_failure() {
    return *base::lock(last_fetch_failure());
}

std::string brief_download_failure(std::string_view error) {
    constexpr std::string_view prefix = "download failed: ";
    if (error.starts_with(prefix)) error.remove_prefix(prefix.size());
    if (const size_t code = error.find("status code "); code != std::string_view::npos)
        return fmt::format("the server answered {}", error.substr(code));
    if (const size_t colon = error.find(": "); colon != std::string_view::npos)
        error = error.substr(0, colon);
    return std::string(error);
}

std::atomic<bool>& speech_fetch_running() {
    static std::atomic<bool> running{false};
    return running;
}

std::atomic<int64_t>& speech_fetch_started_at() {
    static std::atomic<int64_t> started{0};
    return started;
}

void spawn_speech_model_fetch(std::shared_ptr<state::AppState> state) {
    spawn_speech_model_fetch(std::move(state), base::now_ms());
}

void spawn_speech_model_fetch(std::shared_ptr<state::AppState> state, int64_t now) {
    if (base::ms_since(speech_fetch_started_at().load(), now) < kSpeechFetchBackoffMs) return;
    if (speech_fetch_running().exchange(true)) return;
    speech_fetch_started_at().store(now);
    auto thread = base::spawn_thread("speech-model",
                                     [state = std::move(state)] { speech_model_fetch(state); });
    if (!thread) {
        // Tried again once the back-off has passed.
        KV_WARN(kLog, "speech model: {}", thread.error());
        speech_fetch_running().store(false);
        return;
    }
    thread->detach();
}

void fetch_speech_model_when_missing(const std::shared_ptr<state::AppState>& state) {
    // Without the speech program the model would be downloaded for nothing.
    if (!state || speech_model_present(*state)) return;
    if (!runtime::whisper_path(state->resource_dir)) return;
    spawn_speech_model_fetch(state);
}

void watch_speech_download(std::shared_ptr<const runtime::DownloadProgress> progress,
                           std::shared_ptr<state::AppState> state) {
    while (speech_fetch_running().load()) {
        base::lock(state->engine_status)->speech_percent = download_percent(*progress);
        for (auto slept = std::chrono::milliseconds(0);
             slept < kReportEvery && speech_fetch_running().load(); slept += kReportSlice)
            std::this_thread::sleep_for(kReportSlice);
    }
    base::lock(state->engine_status)->speech_percent.reset();
}

void speech_model_fetch(const std::shared_ptr<state::AppState>& state) {
    const runtime::ModelSpec* spec = speech_model_spec();
    if (!spec) {
        speech_fetch_running().store(false);
        return;
    }
    const fs::path path = speech_model_path(*state);
    KV_INFO(kLog, "speech model: fetching {} ({} MB)", spec->file, spec->size / 1'000'000);
    auto progress = std::make_shared<runtime::DownloadProgress>();
    // A download works without its watcher, only without a percentage.
    if (auto watcher = base::spawn_thread(
            "speech-progress", [progress, state] { watch_speech_download(progress, state); }))
        watcher->detach();
    else
        KV_WARN(kLog, "speech model: no progress watcher ({})", watcher.error());
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    Status fetched =
        ec ? fail(ec.message()) : runtime::ensure_model_file(*spec, path, *progress, org_server());
    base::lock(state->engine_status)->speech_percent.reset();
    if (fetched) {
        KV_INFO(kLog, "speech model: ready");
        speech_fetch_started_at().store(0);
        base::lock(last_fetch_failure())->reset();
    } else {
        KV_WARN(kLog, "speech model: {}", fetched.error());
        *base::lock(last_fetch_failure()) = brief_download_failure(fetched.error());
    }
    // Last: a fetch that no longer runs has said how it ended. The watcher sees it within one
    // of its ticks and clears the percentage for good.
    speech_fetch_running().store(false);
}

}  // namespace kv::engine
