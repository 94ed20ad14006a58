// The live transcript: while a meeting records, the thread "live-notes" transcribes the newest
// audio of both channels every 30 seconds (once 15 seconds of new sound have gathered on a
// channel) and keeps the whole transcript so far, rendered, as `liveText` of the shared
// `RecordingStatus`. The final transcript is made from the whole files afterwards.
//
// Process-wide: the live segments (labelled, shifted to recording time, unmerged, in start
// order) and the two channels' counts of sound bytes already handed to a pass, each behind its
// own lock. Order: the segments, then the status; nothing takes them the other way round. The
// speech program runs with no lock held. The thread ends at its first check that finds the
// recorder slot holding no recorder, or another recording than its own.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/lock.h"
#include "meetings/recording_status.h"
#include "meetings/segment.h"

namespace kv::meetings {

// How often a pass runs and how much new sound a channel needs; tests put shorter ones in
// place with ScopedLiveTiming before a recording starts.
struct LiveTiming {
    std::chrono::milliseconds cycle{30'000};
    uint64_t min_new_bytes = 480'000;  // 15 seconds
};

class ScopedLiveTiming {
  public:
    explicit ScopedLiveTiming(LiveTiming timing);
    ~ScopedLiveTiming();
    ScopedLiveTiming(const ScopedLiveTiming&) = delete;
    ScopedLiveTiming& operator=(const ScopedLiveTiming&) = delete;

  private:
    LiveTiming previous_;
};

[[nodiscard]] LiveTiming live_timing();

[[nodiscard]] base::Guarded<std::vector<Segment>>& live_segments();
[[nodiscard]] base::Guarded<std::array<uint64_t, 2>>& live_offsets();

// What one live transcript works with.
struct LiveInput {
    std::filesystem::path folder;
    std::filesystem::path program;  // whisper-cli
    std::filesystem::path model;
    std::string language;
    std::shared_ptr<base::Guarded<RecordingStatus>> status;
};

// Resets the counts and the segments, then starts the detached thread "live-notes" (a thread
// that cannot start leaves the meeting without a live transcript).
void spawn_live_notes(LiveInput input);

// One pass over both channels (the thread's cycle without its sleep and its check).
void live_pass(const LiveInput& input);

}  // namespace kv::meetings
