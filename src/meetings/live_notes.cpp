#include "meetings/live_notes.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.h"
#include "base/thread_label.h"
#include "meetings/helper_events.h"
#include "meetings/recorder.h"
#include "meetings/transcribe.h"
#include "meetings/transcript.h"
#include "meetings/wav.h"

namespace kv::meetings {
namespace {

namespace fs = std::filesystem;
constexpr std::chrono::milliseconds kCheckSlice{250};

struct Channel {
    const char* file;
    std::string_view label;
};
constexpr std::array<Channel, 2> kChannels = {
    {{"mic.wav", kMicLabel}, {"system.wav", kSystemLabel}}};

base::Guarded<LiveTiming>& timing_in_force() {
    static base::Guarded<LiveTiming> timing;
    return timing;
}

void live_channel(const LiveInput& input, size_t index) {
    const Channel& channel = kChannels[index];
    const fs::path file = input.folder / channel.file;
    std::error_code ec;
    const uint64_t size = fs::file_size(file, ec);
    if (ec) return;
    const uint64_t handed = (*base::lock(live_offsets()))[index];
    const uint64_t data_start = wav_data_offset(file);
    const uint64_t available = size > data_start ? size - data_start : 0;
    const uint64_t fresh = available > handed ? available - handed : 0;
    if (fresh < live_timing().min_new_bytes) return;
    const uint64_t take = fresh & ~uint64_t{1};  // whole 16-bit samples
    auto sound = read_range(file, data_start + handed, take);
    if (!sound) return;  // tried again, with more, next time

    const fs::path scratch = input.folder / fmt::format("live-{}.wav", index);
    if (write_wav(scratch, *sound)) {
        if (auto heard = transcribe(input.program, input.model, scratch, input.language)) {
            const int64_t shift = static_cast<int64_t>(handed / kBytesPerMs);
            auto segments = base::lock(live_segments());
            for (Segment& s : *heard) {
                s.speaker = std::string(channel.label);
                s.start_ms += shift;
                s.end_ms += shift;
                segments->push_back(std::move(s));
            }
            std::ranges::stable_sort(*segments, {}, &Segment::start_ms);
            const std::string text = transcript_lines(merge_same_speaker(*segments));
            base::lock(*input.status)->live_text = text;
        }
    }
    fs::remove(scratch, ec);
    // Also after a failure: that stretch of sound stays out of the live transcript for good.
    (*base::lock(live_offsets()))[index] = handed + take;
}

// Whether the slot still holds the recording this thread belongs to.
bool still_recording(const fs::path& folder) {
    auto recorder = current_recorder();
    return recorder && recorder->folder == folder;
}

}  // namespace

ScopedLiveTiming::ScopedLiveTiming(LiveTiming timing)
    : previous_(std::exchange(*base::lock(timing_in_force()), timing)) {}

ScopedLiveTiming::~ScopedLiveTiming() {
    *base::lock(timing_in_force()) = previous_;
}

LiveTiming live_timing() {
    return *base::lock(timing_in_force());
}

base::Guarded<std::vector<Segment>>& live_segments() {
    static base::Guarded<std::vector<Segment>> segments;
    return segments;
}

base::Guarded<std::array<uint64_t, 2>>& live_offsets() {
    static base::Guarded<std::array<uint64_t, 2>> offsets;
    return offsets;
}

void live_pass(const LiveInput& input) {
    for (size_t i = 0; i < kChannels.size(); ++i) live_channel(input, i);
}

void spawn_live_notes(LiveInput input) {
    *base::lock(live_offsets()) = {0, 0};
    base::lock(live_segments())->clear();
    auto started = base::spawn_thread("live-notes", [input = std::move(input)] {
        for (;;) {
            // The wait is cut in slices so that the thread ends soon after its recording.
            const auto until = std::chrono::steady_clock::now() + live_timing().cycle;
            for (auto now = std::chrono::steady_clock::now(); now < until;
                 now = std::chrono::steady_clock::now()) {
                // Another recording in the slot is not this one: its words must not join.
                if (!still_recording(input.folder)) return;
                std::this_thread::sleep_for(
                    std::min<std::chrono::steady_clock::duration>(kCheckSlice, until - now));
            }
            if (!still_recording(input.folder)) return;
            live_pass(input);
        }
    });
    if (!started) {
        KV_WARN(kLog, "meeting: no live transcript ({})", started.error());
        return;
    }
    started->detach();
}

}  // namespace kv::meetings
