// The transcript of a meeting recorded on two channels: every segment labelled ("You" for the
// microphone, "Others" for the system audio, "Speaker {}" for a voice that a separation tool
// told apart), both channels interleaved by time, neighbouring pieces of one speaker merged,
// rendered as lines "[mm:ss] Speaker: text" and cut into chunks for storage.
//
// Speaker separation is not run on Linux: processing passes no turns, so the system channel is
// "Others". The paths of the separation tool are kept for the command that reports it.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "meetings/segment.h"

namespace kv::meetings {

inline constexpr std::string_view kMicLabel = "You";
inline constexpr std::string_view kSystemLabel = "Others";
// Two pieces of one speaker at least this far apart stay two entries.
inline constexpr int64_t kMergeGapMs = 3'000;
inline constexpr size_t kTranscriptChunkBytes = 3'000;

// Labels, concatenates (microphone first), sorts stably by start and merges.
[[nodiscard]] std::vector<Segment> merge_channels(std::vector<Segment> mic,
                                                  std::vector<Segment> system);

// As merge_channels, except that a system segment overlapping a turn takes the label of the
// turn it overlaps most ("Speaker {}", numbered by first appearance). Answers the list and
// the labels of the voices matched, in number order.
[[nodiscard]] std::pair<std::vector<Segment>, std::vector<std::string>> label_speakers(
    std::vector<Segment> mic, std::vector<Segment> system, const std::vector<SpeakerTurn>& turns);

// Consecutive segments of one speaker less than 3,000 ms apart become one ("a b"), keeping the
// first start and the later end.
[[nodiscard]] std::vector<Segment> merge_same_speaker(std::vector<Segment> segments);

// "[{mm}:{ss}] {speaker}: {text}" a line, minutes not capped, lines joined by "\n".
[[nodiscard]] std::string transcript_lines(const std::vector<Segment>& segments);

// Whole lines gathered into chunks of at most `limit` bytes (a longer line is a chunk of its
// own); empty lines that would begin a chunk disappear.
[[nodiscard]] std::vector<std::string> chunk_transcript(std::string_view text, size_t limit);

// The separation tool below a "diarize" folder, whether or not it exists.
[[nodiscard]] std::filesystem::path diarize_tool(const std::filesystem::path& diarize_dir);
// Whether the tool and both of its models are below `base`/"diarize".
[[nodiscard]] bool diarize_models(const std::filesystem::path& base);

}  // namespace kv::meetings
