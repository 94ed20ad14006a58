#include "meetings/helper_events.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "base/utf8_lossy.h"

namespace kv::meetings {
namespace {

constexpr size_t kReadBuffer = 8'192;
constexpr size_t kLongestLine = 65'536;

const std::string* text_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// An integer that fits a signed 64-bit value; 0 for anything else.
int64_t frames_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        return v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? static_cast<int64_t>(v)
                   : 0;
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    return 0;
}

double number_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

RecorderCounters& recorder_counters() {
    static RecorderCounters counters;
    return counters;
}

void apply_helper_event(const nlohmann::json& event, RecordingStatus& status,
                        RecorderCounters& counters, int64_t now) {
    if (!event.is_object()) return;
    const std::string* kind = text_member(event, "event");
    if (!kind) return;
    if (*kind == "mic" || *kind == "system") {
        const bool mic = *kind == "mic";
        const std::string* state = text_member(event, "state");
        const std::string* message = text_member(event, "message");
        const bool recording = state && *state == "recording";
        (mic ? status.mic_ok : status.system_ok) = recording;
        if (message)
            status.detail = fmt::format("{}: {}", mic ? "microphone" : "system audio", *message);
        // A channel that cannot record (no sound server) is said in the log too: the status's
        // detail alone is overwritten by the next report, and the meeting would fail later for
        // a reason that hides this one.
        if (state && *state == "failed")
            KV_WARN(kLog, "{}: cannot record \u2014 {}", mic ? "microphone" : "system audio",
                    message ? *message : std::string("no reason given"));
        (mic ? counters.mic_failed : counters.system_failed)
            .store(state && *state == "failed", std::memory_order_relaxed);
        if (!mic) return;
        if (state && *state == "denied") {
            counters.mic_denied.store(true, std::memory_order_relaxed);
            KV_WARN(kLog, "microphone: refused \u2014 {}",
                    message ? *message : std::string("no reason given"));
        } else if (recording) {
            counters.mic_denied.store(false, std::memory_order_relaxed);
            KV_INFO(kLog, "microphone: recording at {} Hz",
                    static_cast<int64_t>(number_member(event, "sampleRate")));
        }
    } else if (*kind == "tick" || *kind == "stopped") {
        counters.mic_frames.store(frames_member(event, "micFrames"), std::memory_order_relaxed);
        counters.system_frames.store(frames_member(event, "systemFrames"),
                                     std::memory_order_relaxed);
        if (std::max(number_member(event, "micPeak"), number_member(event, "systemPeak")) >
            kSoundPeak)
            status.last_sound_at = now;
    }
}

void apply_helper_line(std::string_view line, base::Guarded<RecordingStatus>& status,
                       RecorderCounters& counters) {
    // A line that cannot be read is passed over: the next one may well be fine.
    if (!base::is_valid_utf8(line)) return;
    nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_discarded()) return;
    auto held = base::lock(status);
    apply_helper_event(event, *held, counters, base::now_ms());
}

void recorder_events(int fd, std::shared_ptr<base::Guarded<RecordingStatus>> status) {
    RecorderCounters& counters = recorder_counters();
    std::string pending;
    bool dropping = false;  // inside a line that grew past kLongestLine
    char buffer[kReadBuffer];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view chunk(buffer, static_cast<size_t>(n));
        for (size_t end; (end = chunk.find('\n')) != std::string_view::npos;
             chunk.remove_prefix(end + 1)) {
            if (!dropping) {
                pending.append(chunk.substr(0, end));
                if (pending.ends_with('\r')) pending.pop_back();
                apply_helper_line(pending, *status, counters);
            }
            pending.clear();
            dropping = false;
        }
        if (dropping) continue;
        pending.append(chunk);
        if (pending.size() > kLongestLine) {
            pending.clear();
            dropping = true;
        }
    }
    ::close(fd);
}

}  // namespace kv::meetings
