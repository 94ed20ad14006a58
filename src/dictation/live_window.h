// The live thread's own reckoning, apart from its files and threads: which new sound is quiet,
// and what one recognition pass of the window since the committed point shows and commits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "meetings/segment.h"

namespace kv::dictation {

inline constexpr uint64_t kShortestLiveBytes = 16'000;
inline constexpr uint64_t kCutWindowBytes = 640'000;     // 20 s
inline constexpr uint64_t kSeamWindowBytes = 1'280'000;  // 40 s
inline constexpr int64_t kCutBackMs = 4'000;
inline constexpr float kQuietLevel = 0.008f;

struct LivePass {
    std::string shown;  // empty when the pass recognised nothing
    bool forced = false;
};

struct LiveWindow {
    std::string committed_text;
    uint64_t committed = 0;  // bytes of sound from the data chunk's start
    float peak = 0;
    uint64_t quiet = 0;  // bytes judged quiet since the last recognition

    // Takes the level of `bytes` new bytes of sound; true (and counted) when they are quiet.
    bool take_level(float level, uint64_t bytes);
    // One pass's segments over the window [committed, end): the text to show, and the cut
    // past 20 seconds (a segment end at least 4 s back), or past 40 seconds without one the
    // whole window committed.
    LivePass take_pass(const std::vector<meetings::Segment>& segments, uint64_t end);
};

}  // namespace kv::dictation
