// The speech model of transcription and the readiness of recording.
//
// The model is one of the catalogue's speech models (model_catalogue.h), chosen afresh by
// every user from the computer's memory: the large one from 16 GiB on, else (also when the
// memory cannot be read) the small one; it lives in the data folder's "models". When it is
// missing, the memory engine fetches it in the background on the thread "speech-model" (at
// most one at a time, and after a failed fetch not again within 15 minutes of that fetch's
// start), publishing its percentage as the engine status's `speechPercent`.
//
// The two fetch flags are process-wide, sequentially consistent atomics. The fetch holds no
// lock while it downloads; the engine status lock is taken for each percentage alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/download.h"
#include "state/fwd.h"

namespace kv::engine {

inline constexpr std::string_view kAudioHelperMissing =
    "Recording needs the Kovalune audio helper, which this installation does not include. Ask, "
    "files, "
    "memories and sync still work.";
inline constexpr std::string_view kWhisperMissing =
    "Recording needs the speech program whisper-cli, which is not installed. A recording can be "
    "kept and "
    "written up once it is.";
inline constexpr uint64_t kLargeSpeechMemoryBytes = 17'179'869'184;  // 16 GiB
inline constexpr int64_t kSpeechFetchBackoffMs = 900'000;

// The speech model for a computer with that much memory (none: unknown); null when the
// catalogue in force lists no speech model.
[[nodiscard]] const runtime::ModelSpec* speech_model_for(
    std::optional<uint64_t> total_memory_bytes);
// The same for this computer.
[[nodiscard]] const runtime::ModelSpec* speech_model_spec();
// Where this computer's speech model lives (its file name in the data folder's "models").
[[nodiscard]] std::filesystem::path speech_model_path(const state::AppState& state);
[[nodiscard]] bool speech_model_present(const state::AppState& state);

struct Readiness {
    bool ready = false;
    std::string detail;

    bool operator==(const Readiness&) const = default;
};

// Whether a recording can start: the audio helper and whisper-cli must be there; a missing
// speech model only changes the detail ("ready", or "The speech model ({} MB) downloads on
// first use").
[[nodiscard]] Readiness readiness_of(bool helper_found, bool whisper_found, bool model_present,
                                     uint64_t model_bytes);
[[nodiscard]] Readiness recording_readiness(const state::AppState& state);

// Why the last fetch of the speech model failed, in brief ("Could not resolve host"): set
// before the fetch lowers `speech_fetch_running`, cleared by a fetch that succeeded.
[[nodiscard]] std::optional<std::string> speech_fetch_failure();
// The brief form of a download's error: without "download failed: " and what follows the cause
// (the address), "the server answered status code N" for an answer that was not the file.
[[nodiscard]] std::string brief_download_failure(std::string_view error);

[[nodiscard]] std::atomic<bool>& speech_fetch_running();
[[nodiscard]] std::atomic<int64_t>& speech_fetch_started_at();  // ms since 1970, 0: may start

// Starts the thread "speech-model" unless a fetch runs or the last one started less than 15
// minutes before `now`. Returns at once.
void spawn_speech_model_fetch(std::shared_ptr<state::AppState> state, int64_t now);
void spawn_speech_model_fetch(std::shared_ptr<state::AppState> state);

// The memory engine's step: starts the fetch when whisper-cli is found and the model is not.
void fetch_speech_model_when_missing(const std::shared_ptr<state::AppState>& state);

// The thread's body: fetches the model (a present file ends it at once), with its watcher
// beside it, and logs "speech model: ready", or "speech model: {error}" as a warning.
void speech_model_fetch(const std::shared_ptr<state::AppState>& state);

// The speech download's watcher: while the speech fetch runs (`speech_fetch_running`), every
// 700 ms it publishes `done` * 100 / `total` (0 while the total is unknown) as
// `speechPercent`; once the flag is lowered it clears `speechPercent` and ends, letting go of
// the record and the state. Its last clearing settles a percentage that its tick wrote just
// after the fetch had cleared it.
void watch_speech_download(std::shared_ptr<const runtime::DownloadProgress> progress,
                           std::shared_ptr<state::AppState> state);

}  // namespace kv::engine
