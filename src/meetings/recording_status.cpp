#include "meetings/recording_status.h"

#include "json/record.h"

namespace kv::meetings {

void write_members(json::Writer& w, const RecordingStatus& status) {
    json::member(w, "recording", status.recording);
    json::member(w, "lastSoundAt", status.last_sound_at);
    json::member(w, "meetingId", status.meeting_id);
    json::member(w, "startedAt", status.started_at);
    json::member(w, "micOk", status.mic_ok);
    json::member(w, "systemOk", status.system_ok);
    json::member(w, "detail", status.detail);
    json::member(w, "liveText", status.live_text);
}

void write_json(json::Writer& w, const RecordingStatus& status) {
    json::write_object(w, status);
}

}  // namespace kv::meetings
