#include "commands/meeting_commands.h"

#include <algorithm>

#include "engine/recording.h"
#include "json/record.h"
#include "engine/speech_model.h"
#include "meetings/helper_events.h"
#include "meetings/wav.h"
#include "state/app_state.h"
#include "state/shell_services.h"

namespace kv::commands {

Result<int64_t> start_meeting(state::App& app, state::AppState& state, std::optional<std::string> title,
                              std::optional<bool> voice_note) {
    return engine::start_recording(app, state, title.value_or(""), voice_note.value_or(false));
}

void stop_meeting(state::App& app, state::AppState& state) { engine::stop_meeting(app, state); }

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
    report.mic_seconds = counters.mic_frames.load(std::memory_order_relaxed) / meetings::kSampleRate;
    report.system_seconds = counters.system_frames.load(std::memory_order_relaxed) / meetings::kSampleRate;
    report.ready = readiness.ready;
    report.detail_ready = readiness.detail;
    return report;
}

Result<std::vector<store::Meeting>> list_meetings(state::AppState& state, std::optional<uint32_t> limit) {
    const uint32_t wanted = std::min(limit.value_or(kDefaultMeetingLimit), kLargestMeetingLimit);
    return base::lock(state.store)->list_meetings(wanted);
}

}  // namespace kv::commands
