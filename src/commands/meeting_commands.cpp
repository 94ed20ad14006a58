#include "commands/meeting_commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"
#include "base/path_inside.h"
#include "base/thread_label.h"
#include "base/unicode.h"
#include "commands/list_limit.h"
#include "dictation/dictation.h"
#include "engine/app_link.h"
#include "engine/meeting_notes.h"
#include "engine/meeting_processing.h"
#include "engine/meeting_summary.h"
#include "engine/recording.h"
#include "engine/speech_model.h"
#include "json/record.h"
#include "meetings/helper_events.h"
#include "meetings/transcript.h"
#include "meetings/wav.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "state/shell_services.h"
#include "store/store.h"
#include "winutil/open.h"

namespace kv::commands {

Result<int64_t> start_meeting(state::App& app, state::AppState& state,
                              std::optional<std::string> title, std::optional<bool> voice_note) {
    if (title) KV_TRY(check_text_length("a title", *title, kLongestTitle));
    return engine::start_recording(app, state, title.value_or(""), voice_note.value_or(false));
}

void stop_meeting(state::App& app, state::AppState& state) {
    engine::stop_meeting(app, state);
}

void write_json(json::Writer& w, const RecordingReport& report) {
    w.begin_object();
    json::write_leading(w, report.status);
    json::member(w, "micSeconds", report.mic_seconds);
    json::member(w, "systemSeconds", report.system_seconds);
    json::member(w, "ready", report.ready);
    json::member(w, "detailReady", report.detail_ready);
    json::member(w, "dictating", report.dictating);
    w.end_object();
}

RecordingReport recording_status(state::AppState& state) {
    RecordingReport report;
    report.status = *base::lock(*state.recording);
    // After the status lock is let go.
    const engine::Readiness readiness = engine::recording_readiness(state);
    report.dictating = state::dictation_is_active();
    if (report.dictating) report.status.recording = false;
    const meetings::RecorderCounters& counters = meetings::recorder_counters();
    report.mic_seconds =
        counters.mic_frames.load(std::memory_order_relaxed) / meetings::kSampleRate;
    report.system_seconds =
        counters.system_frames.load(std::memory_order_relaxed) / meetings::kSampleRate;
    report.ready = readiness.ready;
    report.detail_ready = readiness.detail;
    return report;
}

Result<std::vector<store::Meeting>> list_meetings(state::AppState& state,
                                                  std::optional<uint32_t> limit) {
    const uint32_t wanted = std::min(limit.value_or(kDefaultMeetingLimit), kLargestMeetingLimit);
    return base::lock(state.store)->list_meetings(wanted);
}

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "kovalune_desktop_lib::commands";
constexpr std::string_view kMemoriesChanged = "memories-changed";

void tell(state::App& app, std::string_view event) {
    (void)app.host().emit(event, nullptr);
}

bool given(const std::optional<bool>& flag) {
    return flag.value_or(false);
}

}  // namespace

Status rename_meeting(state::App& app, state::AppState& state, int64_t id, std::string title) {
    const std::string_view name = base::trim(title);
    if (name.empty()) return fail("A meeting needs a name");
    KV_TRY(check_text_length("a title", name, kLongestTitle));
    KV_TRY(base::lock(state.store)->rename_meeting(id, name));
    tell(app, engine::kMeetingsChanged);
    return ok();
}

Result<std::string> meeting_summary(state::AppState& state, int64_t id,
                                    std::optional<bool> transcript) {
    return engine::meeting_summary(state, id, given(transcript));
}

Result<int64_t> rename_speaker(state::App& app, state::AppState& state, int64_t id,
                               std::string label, std::string name) {
    const std::string_view new_name = base::trim(name);
    if (new_name.empty() || new_name.find(':') != std::string_view::npos)
        return fail("Enter a name");
    KV_TRY(check_text_length("a name", new_name, kLongestName));
    KV_TRY(check_text_length("a speaker's label", label, kLongestName));
    const int64_t changed =
        KV_TRY(base::lock(state.store)->rename_speaker(id, base::trim(label), new_name));
    state.engine_wake->store(true);
    tell(app, engine::kMeetingsChanged);
    tell(app, kMemoriesChanged);
    return changed;
}

bool inside_recordings(const fs::path& folder, const fs::path& recordings) {
    return base::path_inside(folder, recordings);
}

Status delete_meeting(state::App& app, state::AppState& state, int64_t id) {
    // A meeting still recording stops first: its microphone must not go on into a folder and a
    // row that are gone, and the next meeting (which may get the same id) must not inherit it.
    (void)engine::discard_recording(state, id);
    int64_t activity_id = 0;
    std::optional<std::string> audio;
    {
        auto store = base::lock(state.store);
        activity_id = KV_TRY(store->meeting_activity_id(id));
        audio = KV_TRY(store->meeting_audio_dir(id));
    }
    KV_TRY(base::lock(state.store)->delete_meeting_activity(activity_id));
    // The stored folder is removed only where recordings go: a row that names any other folder
    // must not take it with it.
    if (audio && inside_recordings(*audio, engine::recordings_dir(state))) {
        std::error_code ec;
        fs::remove_all(*audio, ec);
    } else if (audio) {
        KV_WARN(kLog, "meeting {}: kept {}, which is not a recordings folder", id, *audio);
    }
    tell(app, engine::kMeetingsChanged);
    tell(app, kMemoriesChanged);
    return ok();
}

void meeting_notes(state::App& app, int64_t id) {
    std::shared_ptr<state::AppState> shared = app.state();
    if (!shared) return;
    auto thread = base::spawn_thread("", [link = engine::AppLink(app), shared, id] {
        Result<std::string> notes = engine::meeting_notes(*shared, link.keyring(), id);
        if (!notes) KV_WARN(kLog, "meeting {}: notes: {}", id, notes.error());
        link.emit(engine::kMeetingsChanged);
    });
    if (!thread) {
        KV_WARN(kLog, "meeting {}: notes: {}", id, thread.error());
        return;
    }
    thread->detach();
}

Status open_meeting_audio(state::AppState& state, int64_t id, std::optional<bool> reveal) {
    const std::optional<std::string> folder =
        KV_TRY(base::lock(state.store)->meeting_audio_dir(id));
    if (!folder) return fail("no recording for this meeting");
    const fs::path file = fs::path(*folder) / "mic.wav";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return fail("The audio was not kept. Turn on Keep audio before the next meeting.");
    return given(reveal) ? winutil::reveal_in_explorer(file.string())
                         : winutil::open_path(file.string());
}

void write_json(json::Writer& w, const ToolkitReport& report) {
    w.begin_object();
    json::member(w, "ready", report.ready);
    json::member(w, "detail", report.detail);
    w.end_object();
}

Result<ToolkitReport> speaker_toolkit(state::AppState& state, std::optional<bool> fetch) {
    // The toolkit lives in the data folder's "diarize", beside the database.
    const bool present = meetings::diarize_models(state.db_path.parent_path());
    if (given(fetch) && !present) return fail(std::string(engine::kNoSpeakerSeparation));
    return ToolkitReport{present,
                         present ? "Ready" : "Downloads about 60 MB the first time it is used"};
}

Result<std::string> dictation_toggle(state::App& app, state::AppState& state) {
    Result<std::string> toggled = dictation::toggle(app, state);
    if (!toggled) app.windows().notch_update("help", "Dictation", {toggled.error()});
    return toggled;
}

}  // namespace kv::commands
