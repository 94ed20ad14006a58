#include "engine/meeting_processing.h"

#include <fmt/format.h>

#include <system_error>

#include "base/log.h"
#include "base/unicode.h"
#include "engine/app_link.h"
#include "engine/bundled_runtime.h"
#include "engine/meeting_write_up.h"
#include "engine/recording.h"
#include "engine/speech_model.h"
#include "meetings/transcribe.h"
#include "meetings/transcript.h"
#include "meetings/wav.h"
#include "runtime/companions.h"
#include "state/app_state.h"
#include "store/meetings.h"

namespace kv::engine {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "kovalune_desktop_lib::engine";

void set_status(state::AppState& state, int64_t meeting_id, std::string_view status,
                std::string_view detail) {
    (void)base::lock(state.store)->set_meeting_status(meeting_id, status, detail, std::nullopt);
}

// The speech model on disk, fetched now when it is not (a background fetch running meanwhile
// is waited for by the download itself).
Status ensure_speech_model(state::AppState& state, int64_t meeting_id) {
    const fs::path path = speech_model_path(state);
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return ok();
    set_status(state, meeting_id, store::meeting_status::kTranscribing,
               "Downloading the speech model");
    const runtime::ModelSpec* spec = speech_model_spec();
    if (!spec) return fail(std::string(kSpeechEngineMissing));
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec.message());
    runtime::DownloadProgress progress;
    return runtime::ensure_model_file(*spec, path, progress, org_server());
}

// Whether the recording holds any sound past its header: a channel that could not record
// leaves no file, or a header alone.
bool holds_sound(const fs::path& wav) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(wav, ec);
    return !ec && size > meetings::wav_data_offset(wav);
}

}  // namespace

Transcribed transcribe_meeting(state::AppState& state, const fs::path& folder, int64_t meeting_id,
                               int64_t started_at) {
    auto program = runtime::whisper_path(state.resource_dir);
    if (!program) return {fail(std::string(kSpeechEngineMissing))};
    if (!holds_sound(folder / "mic.wav") && !holds_sound(folder / "system.wav"))
        return {fail(std::string(kNoSoundRecorded)), true};
    if (auto model = ensure_speech_model(state, meeting_id);
        !model && model.error() == kSpeechEngineMissing) {
        return {fail(model.error())};
    } else if (!model) {
        KV_WARN(kLog, "meeting {}: speech model: {}", meeting_id, model.error());
        return {fail(fmt::format(fmt::runtime(kSpeechModelNotDownloaded),
                                 brief_download_failure(model.error())))};
    }
    const fs::path model = speech_model_path(state);
    std::string language;
    bool diarize = false;
    {
        auto settings = base::lock(state.settings);
        language = base::is_blank(settings->meetingLanguage) ? "auto" : settings->meetingLanguage;
        diarize = settings->diarizeEnabled;
    }
    auto mic = meetings::transcribe(*program, model, folder / "mic.wav", language);
    if (!mic) return {fail(mic.error())};
    auto system = meetings::transcribe(*program, model, folder / "system.wav", language);
    if (!system) return {fail(system.error())};
    if (diarize && !system->empty()) {
        set_status(state, meeting_id, store::meeting_status::kTranscribing,
                   "telling speakers apart");
        KV_WARN(kLog, "meeting {}: speakers: {}", meeting_id, kNoSpeakerSeparation);
    }
    auto [merged, voices] = meetings::label_speakers(std::move(*mic), std::move(*system), {});
    if (!voices.empty()) {
        std::vector<store::Speaker> speakers;
        for (std::string& label : voices) speakers.push_back({std::move(label), ""});
        (void)base::lock(state.store)->set_meeting_speakers(meeting_id, speakers);
    }
    const std::vector<std::string> chunks = meetings::chunk_transcript(
        meetings::transcript_lines(merged), meetings::kTranscriptChunkBytes);
    {
        auto store = base::lock(state.store);
        auto activity = store->meeting_activity_id(meeting_id);
        if (!activity) return {fail(activity.error())};
        auto stored =
            store->replace_meeting_transcript(*activity, chunks, started_at, kChunkSpacingMs);
        if (!stored) return {fail(stored.error())};
    }
    if (merged.empty()) return {fail(std::string(kNothingHeard)), true};
    return {static_cast<int64_t>(merged.size()), true};
}

void process_meeting(const AppLink& link, state::AppState& state, const fs::path& folder,
                     int64_t meeting_id, int64_t started_at) {
    const std::vector<std::string> attendees = keep_meeting_screen(state, meeting_id, started_at);
    Transcribed outcome = transcribe_meeting(state, folder, meeting_id, started_at);
    if (outcome.turns) {
        KV_INFO(kLog, "meeting {}: transcribed, {} turns", meeting_id, *outcome.turns);
        set_status(state, meeting_id, store::meeting_status::kDone,
                   fmt::format("{} turns", *outcome.turns));
    } else {
        KV_WARN(kLog, "meeting {}: {}", meeting_id, outcome.turns.error());
        set_status(state, meeting_id, store::meeting_status::kFailed, outcome.turns.error());
    }
    // Only now: had the folder gone before the row said how processing ended, a program that
    // ended in between would leave the meeting unfinished with nothing to process again.
    if (outcome.settled && !base::lock(state.settings)->keepAudio) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    if (outcome.turns) write_up_meeting(link, state, meeting_id, started_at, attendees);
    {
        // Only the stop's own word: a recording started meanwhile keeps the helper's message.
        auto status = base::lock(*state.recording);
        if (status->detail == "transcribing") status->detail.clear();
    }
    state.engine_wake->store(true);
    link.emit(kMeetingsChanged);
}

}  // namespace kv::engine
