#include "engine/recording.h"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <system_error>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/local_days.h"
#include "base/log.h"
#include "base/thread_label.h"
#include "base/unicode.h"
#include "engine/app_link.h"
#include "engine/meeting_processing.h"
#include "engine/meeting_screen.h"
#include "engine/speech_model.h"
#include "integrations/calendar.h"
#include "meetings/live_notes.h"
#include "meetings/recorder.h"
#include "meetings/transcribe.h"
#include "runtime/companions.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "state/shell_services.h"
#include "store/meetings.h"

namespace kv::engine {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "kovalune_desktop_lib::engine";

fs::path data_dir(const state::AppState& state) {
    return state.db_path.parent_path();
}

std::string meeting_language(state::AppState& state) {
    std::string language = base::lock(state.settings)->meetingLanguage;
    return base::is_blank(language) ? "auto" : language;
}

// The title of the calendar's event going on at the start.
std::optional<std::string> calendar_title(const store::Settings& settings,
                                          const std::optional<fs::path>& resource_dir,
                                          int64_t started_at) {
    if (!settings.calendarEnabled) return std::nullopt;
    return integrations::current_event_title(resource_dir, started_at);
}

// What a start that failed after its row was written leaves: no recording in the status, the
// row 'failed' with the reason, and the list told.
void undo_start(const AppLink& link, state::AppState& state, int64_t meeting_id,
                const std::string& error) {
    *base::lock(*state.recording) = meetings::RecordingStatus{};
    (void)base::lock(state.store)
        ->set_meeting_status(meeting_id, store::meeting_status::kFailed, error, std::nullopt);
    link.emit(kMeetingsChanged);
}

std::optional<int64_t> folder_start(const fs::directory_entry& entry) {
    std::error_code ec;
    if (!entry.is_directory(ec) || !fs::is_regular_file(entry.path() / "mic.wav", ec))
        return std::nullopt;
    const std::string name = entry.path().filename().string();
    int64_t value = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
    if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string recording_title(std::string_view given, bool voice_note, int64_t started_at,
                            const store::Settings& settings,
                            const std::optional<fs::path>& resource_dir) {
    if (std::string_view trimmed = base::trim(given); !trimmed.empty()) return std::string(trimmed);
    if (voice_note) return fmt::format("Voice note {}", base::local_datetime(started_at));
    if (auto event = calendar_title(settings, resource_dir, started_at)) return *event;
    return fmt::format("Meeting {}", base::local_datetime(started_at));
}

fs::path recordings_dir(const state::AppState& state) {
    return data_dir(state) / "recordings";
}

Result<int64_t> start_recording(state::App& app, state::AppState& state, std::string_view title,
                                bool voice_note) {
    // A first look without the start lock spares the calendar when something records; the
    // look that counts is the one under the lock below.
    if (meetings::recorder_running()) return fail(std::string(meetings::kAlreadyRecording));
    const Readiness readiness = recording_readiness(state);
    if (!readiness.ready) return fail(readiness.detail);
    const std::optional<fs::path> helper = meetings::audio_helper_path(state.resource_dir);
    if (!helper) return fail(std::string(kRecorderMissing));
    const int64_t started_at = base::now_ms();
    const store::Settings settings = *base::lock(state.settings);
    const std::string name =
        recording_title(title, voice_note, started_at, settings, state.resource_dir);
    const fs::path folder = recordings_dir(state) / std::to_string(started_at);
    const AppLink link(app);

    int64_t meeting_id = 0;
    {
        auto starting = base::lock(meetings::recording_start_lock());
        if (meetings::recorder_running()) return fail(std::string(meetings::kAlreadyRecording));
        auto inserted = base::lock(state.store)->insert_meeting(name, started_at, folder.string());
        if (!inserted) return fail(inserted.error());
        meeting_id = inserted->first;
        {
            auto status = base::lock(*state.recording);
            *status = meetings::RecordingStatus{};
            status->recording = true;
            status->meeting_id = meeting_id;
            status->started_at = started_at;
        }
        // Lines the watch kept during a recording that was never processed are not this one's.
        clear_meeting_screen();
        Status started = meetings::start_recorder(*helper, folder, meeting_id, started_at,
                                                  state.recording, voice_note);
        if (!started) {
            undo_start(link, state, meeting_id, started.error());
            return fail(started.error());
        }
    }

    if (auto whisper = runtime::whisper_path(state.resource_dir);
        whisper && speech_model_present(state))
        meetings::spawn_live_notes(
            {folder, *whisper, speech_model_path(state), meeting_language(state), state.recording});
    KV_INFO(kLog, "meeting {}: recording started", meeting_id);
    set_tray_recording(state, true);
    link.emit(kMeetingsChanged);
    return meeting_id;
}

void stop_meeting(state::App& app, state::AppState& state) {
    if (state::dictation_is_active()) {
        if (auto finished = state::toggle_dictation(app, state); !finished)
            KV_WARN(kLog, "stop: dictation: {}", finished.error());
        else
            KV_INFO(kLog, "stop: a dictation was running, finished it instead");
        return;
    }
    std::optional<meetings::RecorderInfo> recorder = meetings::stop_recorder();
    if (!recorder) return;
    const AppLink link(app);
    if (recorder->meeting_id == 0) {
        KV_WARN(kLog, "stop: recorder had no meeting attached; nothing to save");
        *base::lock(*state.recording) = meetings::RecordingStatus{};
        link.emit(kMeetingsChanged);
        return;
    }
    const int64_t ended_at = base::now_ms();
    {
        auto status = base::lock(*state.recording);
        status->recording = false;
        status->detail = "transcribing";
    }
    set_tray_recording(state, false);
    (void)base::lock(state.store)
        ->set_meeting_status(recorder->meeting_id, store::meeting_status::kTranscribing, "",
                             ended_at);
    {
        auto store = base::lock(state.store);
        if (auto activity = store->meeting_activity_id(recorder->meeting_id))
            (void)store->extend_activity(*activity, ended_at);
    }
    link.emit(kMeetingsChanged);
    spawn_transcribe(app, state, recorder->folder, recorder->meeting_id, recorder->started_at);
}

bool discard_recording(state::AppState& state, std::optional<int64_t> meeting_id) {
    std::optional<meetings::RecorderInfo> stopped;
    {
        auto starting = base::lock(meetings::recording_start_lock());
        const std::optional<meetings::RecorderInfo> current = meetings::current_recorder();
        if (!current || current->meeting_id == 0) return false;
        if (meeting_id && current->meeting_id != *meeting_id) return false;
        stopped = meetings::stop_recorder();
    }
    if (!stopped) return false;
    *base::lock(*state.recording) = meetings::RecordingStatus{};
    set_tray_recording(state, false);
    KV_INFO(kLog, "meeting {}: recording stopped for its deletion", stopped->meeting_id);
    return true;
}

namespace {

std::atomic<int>& processing_count() {
    static std::atomic<int> count{0};
    return count;
}

}  // namespace

int meetings_processing() {
    return processing_count().load();
}

void spawn_transcribe(state::App& app, state::AppState&, fs::path folder, int64_t meeting_id,
                      int64_t started_at) {
    std::shared_ptr<state::AppState> shared = app.state();
    if (!shared) return;
    processing_count().fetch_add(1);
    auto thread =
        base::spawn_thread("transcribe", [link = AppLink(app), shared, folder = std::move(folder),
                                          meeting_id, started_at]() mutable {
            process_meeting(link, *shared, folder, meeting_id, started_at);
            // This thread's hold on the state ends before the count says it is done.
            shared.reset();
            processing_count().fetch_sub(1);
        });
    if (!thread) {
        processing_count().fetch_sub(1);
        // The row stays 'transcribing' with its folder: the next start processes it.
        KV_WARN(kLog, "meeting {}: {}", meeting_id, thread.error());
        return;
    }
    thread->detach();
}

bool silence_due(const meetings::RecordingStatus& status, int64_t now) {
    if (!status.recording) return false;
    const std::optional<int64_t> reference =
        status.last_sound_at ? status.last_sound_at : status.started_at;
    return reference && now - *reference >= kSilenceStopMs;
}

void auto_stop_silent_meeting(state::App& app, state::AppState& state) {
    auto_stop_silent_meeting(app, state, base::now_ms());
}

void auto_stop_silent_meeting(state::App& app, state::AppState& state, int64_t now) {
    const meetings::RecordingStatus status = *base::lock(*state.recording);
    if (!silence_due(status, now) || state::dictation_is_active()) return;
    KV_INFO(kLog, "meeting: six minutes without a sound, stopping");
    app.windows().notch_update(
        "help", "Recording stopped",
        {"Six minutes went by without a sound, so Kovalune stopped recording. Whatever it "
         "heard before that is kept."});
    engine::stop_meeting(app, state);
}

void resume_unfinished_meetings(state::App& app, state::AppState& state) {
    std::error_code ec;
    fs::directory_iterator entries(recordings_dir(state), ec);
    if (ec) return;
    const std::optional<meetings::RecorderInfo> recording = meetings::current_recorder();
    for (const fs::directory_entry& entry : entries) {
        const std::optional<int64_t> started_at = folder_start(entry);
        if (!started_at) continue;
        // A recording of this run that began before this look is not left over.
        if (recording && recording->folder == entry.path()) continue;
        auto meeting =
            base::lock(state.store)->meeting_started_near(*started_at, kResumeToleranceMs);
        if (!meeting) {
            KV_WARN(kLog, "resume: could not list meetings: {}", meeting.error());
            return;
        }
        if (!*meeting || (*meeting)->status == store::meeting_status::kDone) continue;
        KV_INFO(kLog, "resume: meeting {} was left unfinished, transcribing it now",
                (*meeting)->id);
        spawn_transcribe(app, state, entry.path(), (*meeting)->id, *started_at);
    }
}

void set_tray_recording(state::AppState& state, bool on) {
    std::optional<shell::MenuItem> item = *base::lock(state.meeting_item);
    if (item) (void)item->set_text(on ? "Stop recording \u25cf" : "Record meeting");
}

}  // namespace kv::engine
