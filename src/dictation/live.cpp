// The thread "dictation-live": every 900 ms the sound since the last committed point is
// recognised and shown; past 20 seconds the text up to a pause at least four seconds back is
// committed, past 40 seconds without one the whole window is. Quiet sound is counted but not
// recognised, and ends the dictation once something was said.
#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "base/clock.h"
#include "base/lock.h"
#include "base/log.h"
#include "base/thread_label.h"
#include "base/unicode.h"
#include "dictation/dictation.h"
#include "dictation/live_window.h"
#include "engine/speech_model.h"
#include "meetings/helper_events.h"
#include "meetings/transcribe.h"
#include "meetings/wav.h"
#include "runtime/companions.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace kv::dictation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kLog = "kovalune_desktop_lib::dictation";
constexpr auto kTick = 900ms;

struct LiveJob {
    state::App* app;
    std::shared_ptr<state::AppState> state;
    fs::path folder;
    int64_t started_at;
    fs::path whisper;
    fs::path model;
    std::string language;
};

std::atomic<int>& live_threads() {
    static std::atomic<int> count{0};
    return count;
}

void hand_over(state::App& app, const std::shared_ptr<state::AppState>& state,
               void (*body)(state::App&, state::AppState&)) {
    auto thread = base::spawn_thread("", [&app, state, body] { body(app, *state); });
    if (thread) thread->detach();
}

void ticks(const LiveJob& job);

void run(const LiveJob& job) {
    ticks(job);
    live_threads().fetch_sub(1);
}

void ticks(const LiveJob& job) {
    state::App& app = *job.app;
    state::AppState& state = *job.state;
    const fs::path wav = job.folder / "mic.wav";
    const fs::path window_wav = job.folder / "live.wav";
    LiveWindow window;
    for (;;) {
        std::this_thread::sleep_for(kTick);
        if (!listening()) return;
        if (meetings::recorder_counters().mic_denied.load()) {
            KV_WARN(kLog, "dictation: the microphone is refused, stopping");
            hand_over(app, job.state, &microphone_refused);
            return;
        }
        if (meetings::recorder_counters().mic_failed.load()) {
            KV_WARN(kLog, "dictation: the microphone cannot record, stopping");
            hand_over(app, job.state, &microphone_failed);
            return;
        }
        std::error_code ec;
        const uint64_t size = fs::file_size(wav, ec);
        if (ec) continue;
        const uint64_t offset = meetings::wav_data_offset(wav);
        const uint64_t data = size > offset ? size - offset : 0;
        const uint64_t end = data & ~uint64_t{1};
        const uint64_t covered = live().covered;
        auto ends_now = [&](uint64_t quiet) {
            if (!should_finish(state, job.started_at, quiet)) return false;
            hand_over(app, job.state, &finish_by_itself);
            return true;
        };
        if (data < kShortestLiveBytes || covered >= end) {
            if (ends_now(window.quiet)) return;
            continue;
        }
        auto fresh = meetings::read_range(wav, offset + covered, end - covered);
        if (!fresh) continue;
        if (window.take_level(sound_level(*fresh), end - covered)) {
            set_live({live().text, end});
            if (ends_now(window.quiet)) return;
            continue;
        }
        auto sound = meetings::read_range(wav, offset + window.committed, end - window.committed);
        if (!sound || !meetings::write_wav(window_wav, *sound)) {
            window.quiet = 0;
            continue;
        }
        auto segments = meetings::transcribe(job.whisper, job.model, window_wav, job.language);
        if (!segments) {
            KV_DEBUG(kLog, "dictation: live pass: {}", segments.error());
        } else {
            const LivePass pass = window.take_pass(*segments, end);
            if (!pass.shown.empty()) {
                set_live({pass.shown, end});
                base::lock(*state.recording)->live_text = pass.shown;
                (void)app.host().emit("dictation-live", shell::Payload{{"text", pass.shown}});
            } else {
                set_live({live().text, end});
            }
            if (pass.forced) KV_DEBUG(kLog, "dictation: no pause to cut at, seam forced");
        }
        fs::remove(window_wav, ec);
        if (ends_now(0)) return;
        window.quiet = 0;
    }
}

}  // namespace

bool live_running() {
    return live_threads().load() > 0;
}

std::string append_text(std::string_view so_far, std::string_view more) {
    const std::string_view fresh = base::trim(more);
    if (so_far.empty()) return std::string(fresh);
    if (fresh.empty()) return std::string(so_far);
    return fmt::format("{} {}", base::trim_end(so_far), fresh);
}

void spawn_live(state::App& app, state::AppState& state, const fs::path& folder,
                int64_t started_at) {
    set_live({});
    const std::optional<fs::path> whisper = runtime::whisper_path(state.resource_dir);
    if (!whisper) return;
    const fs::path model = engine::speech_model_path(state);
    std::error_code ec;
    if (!fs::is_regular_file(model, ec)) {
        KV_WARN(kLog, "dictation: no speech model at {}, so nothing can be read back",
                model.string());
        return;
    }
    std::shared_ptr<state::AppState> shared = app.state();
    if (!shared) return;
    std::string language = base::lock(state.settings)->meetingLanguage;
    if (language.empty()) language = "auto";
    LiveJob job{&app, shared, folder, started_at, *whisper, model, std::move(language)};
    live_threads().fetch_add(1);
    auto thread = base::spawn_thread("dictation-live", [job = std::move(job)] { run(job); });
    // Without the thread the finish recognises the whole recording.
    if (!thread) {
        live_threads().fetch_sub(1);
        KV_WARN(kLog, "dictation: {}", thread.error());
        return;
    }
    thread->detach();
}

}  // namespace kv::dictation
