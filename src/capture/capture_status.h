// What capture is doing now, as the main window shows it. The capture loop writes it; the
// shell holds it in `AppState` (its `capture_status`, behind its own lock) and serialises it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/writer.h"

namespace kv::capture {

struct CaptureStatus {
    bool trusted = false;
    bool idle = false;
    bool excluded = false;
    std::optional<std::string> current_app;
    std::optional<std::string> current_title;
    std::optional<int64_t> last_capture_at;  // ms since 1970
    // What the user should know about capture beyond the above (that programs started before
    // the desktop's accessibility was turned on must be restarted, say); the capture loop
    // leaves it alone.
    std::optional<std::string> detail;
};

// {"trusted","idle","excluded","currentApp","currentTitle","lastCaptureAt"}, in this order;
// absent values are null. "detail" follows only when there is one.
void write_json(json::Writer& w, const CaptureStatus& status);

}  // namespace kv::capture
