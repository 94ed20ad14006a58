#include "dictation/live_window.h"

#include <algorithm>
#include <optional>

#include "dictation/dictation.h"

namespace kv::dictation {

bool LiveWindow::take_level(float level, uint64_t bytes) {
    peak = std::max(peak, level);
    const bool is_quiet = (level < kQuietLevel && (peak <= 0 || level < 0.35f * peak)) ||
                          (peak > kQuietLevel && level < 0.2f * peak);
    if (is_quiet) quiet += bytes;
    return is_quiet;
}

LivePass LiveWindow::take_pass(const std::vector<meetings::Segment>& segments, uint64_t end) {
    std::string joined;
    for (const meetings::Segment& segment : segments) joined = append_text(joined, segment.text);
    LivePass pass;
    if (!joined.empty()) pass.shown = append_text(committed_text, joined);
    const uint64_t window = end > committed ? end - committed : 0;
    if (window <= kCutWindowBytes) return pass;
    const int64_t cutoff = static_cast<int64_t>(window / 32) - kCutBackMs;
    std::string taken;
    std::optional<int64_t> last_end;
    for (const meetings::Segment& segment : segments) {
        if (segment.end_ms > cutoff) break;
        taken = append_text(taken, segment.text);
        last_end = segment.end_ms;
    }
    if (last_end) {
        committed_text = append_text(committed_text, taken);
        committed += static_cast<uint64_t>(std::max<int64_t>(*last_end, 0)) * 32;
    } else if (window > kSeamWindowBytes) {
        // The whole window is committed: the next one starts where this one ended, so no
        // stretch of sound is recognised twice.
        committed_text = append_text(committed_text, joined);
        committed = end;
        pass.forced = true;
    }
    return pass;
}

}  // namespace kv::dictation
