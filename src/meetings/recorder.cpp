#include "meetings/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.h"
#include "meetings/helper_events.h"
#include "shots/shots.h"

namespace kv::meetings {
namespace {

namespace fs = std::filesystem;
// The helper finishes its files within a moment of being asked to stop.
constexpr std::chrono::milliseconds kStopGrace{3'000};

base::Guarded<std::optional<Recorder>>& recorder_slot() {
    static base::Guarded<std::optional<Recorder>> slot;
    return slot;
}

RecorderInfo info_of(const Recorder& r) {
    return {r.folder, r.meeting_id, r.started_at};
}

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

}  // namespace

base::Guarded<std::monostate>& recording_start_lock() {
    static base::Guarded<std::monostate> lock;
    return lock;
}

std::optional<fs::path> audio_helper_path(const std::optional<fs::path>& resource_dir) {
    return shots::find_helper(resource_dir, kAudioHelper);
}

std::optional<RecorderInfo> current_recorder() {
    auto slot = base::lock(recorder_slot());
    if (!*slot) return std::nullopt;
    return info_of(**slot);
}

bool recorder_running() {
    return base::lock(recorder_slot())->has_value();
}

Status start_recorder(const fs::path& helper, const fs::path& folder, int64_t meeting_id,
                      int64_t started_at,
                      const std::shared_ptr<base::Guarded<RecordingStatus>>& status,
                      bool microphone_only) {
    if (recorder_running()) return fail(std::string(kAlreadyRecording));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return fail(fmt::format("could not start the recorder: {}", errno_text(errno)));
    platform::SpawnOptions options;
    options.argv = {helper.string(), folder.string()};
    if (microphone_only) options.argv.emplace_back("--no-system");
    options.stdout_fd = out[1];
    auto child = platform::spawn(options);
    ::close(out[1]);
    if (!child) {
        ::close(out[0]);
        return fail(fmt::format("could not start the recorder: {}", child.error()));
    }

    {
        auto slot = base::lock(recorder_slot());
        if (*slot) {
            // Another start filled the slot meanwhile: this helper must not record beside it.
            ::close(out[0]);
            child->kill();
            return fail(std::string(kAlreadyRecording));
        }
        *slot = Recorder{std::move(*child), folder, meeting_id, started_at};
    }

    RecorderCounters& counters = recorder_counters();
    counters.mic_frames = 0;
    counters.system_frames = 0;
    // A refusal reported by an earlier recorder says nothing about this one.
    counters.mic_denied = false;
    counters.mic_failed = false;
    counters.system_failed = false;
    base::lock(*status)->last_sound_at.reset();
    // The helper's first lines wait in the pipe until the reader runs.
    try {
        std::thread([fd = out[0], status] { recorder_events(fd, status); }).detach();
    } catch (const std::system_error& e) {
        ::close(out[0]);
        (void)stop_recorder();
        return fail(fmt::format("could not start the recorder: {}", e.what()));
    }
    return ok();
}

std::optional<RecorderInfo> stop_recorder() {
    std::optional<Recorder> taken;
    {
        auto slot = base::lock(recorder_slot());
        taken = std::exchange(*slot, std::nullopt);
    }
    if (!taken) return std::nullopt;
    // Waited for outside the slot's lock: a helper slow to finish holds up no other start.
    taken->child.stop(kStopGrace);
    return info_of(*taken);
}

}  // namespace kv::meetings
