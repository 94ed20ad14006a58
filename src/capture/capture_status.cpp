#include "capture/capture_status.h"

#include "json/kinds.h"

namespace kv::capture {

void write_json(json::Writer& w, const CaptureStatus& status) {
    w.begin_object();
    json::member(w, "trusted", status.trusted);
    json::member(w, "idle", status.idle);
    json::member(w, "excluded", status.excluded);
    json::member(w, "currentApp", status.current_app);
    json::member(w, "currentTitle", status.current_title);
    json::member(w, "lastCaptureAt", status.last_capture_at);
    if (status.detail) json::member(w, "detail", *status.detail);
    w.end_object();
}

}  // namespace kv::capture
