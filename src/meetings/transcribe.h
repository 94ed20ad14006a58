// Speech to text: one run of whisper.cpp's `whisper-cli` over one recorded WAV file, read back
// from its JSON result as timed segments, with the speech program's usual inventions (tags
// such as "[BLANK_AUDIO]", fillers such as "Thanks for watching", runs of one repeated line)
// left out.
//
// whisper-cli is not part of this program (runtime/companions.h finds it). Each
// transcription is one child process that blocks its caller; it is killed when it runs longer than
// 120 s plus three times the length of the audio. Nothing here logs or takes a lock; any thread,
// several at once (each on its own WAV file, whose result lands beside it).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "meetings/segment.h"

namespace kv::meetings {

// Half a second of sound: shorter files are never handed to the speech program.
inline constexpr uint64_t kShortestTranscribedBytes = 16'000;

// 120 s plus three times the audio's length (32 bytes a millisecond).
[[nodiscard]] std::chrono::milliseconds transcribe_timeout(uint64_t wav_bytes);

// The segments of the WAV file in time order (an empty list for a missing file or one under
// 16,000 bytes), or: "could not run the speech model: {}", "speech model failed ({exit})",
// "the speech model did not finish within {} s and was stopped", "the speech model could not
// read {file name}", a read error, the JSON reader's error, "the speech model wrote no
// transcription for {file name}". `timeout` overrides transcribe_timeout.
[[nodiscard]] Result<std::vector<Segment>> transcribe(
    const std::filesystem::path& program, const std::filesystem::path& model,
    const std::filesystem::path& wav, std::string_view language,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// The segments of a result's text, after the drops; `file_name` names the WAV file in the
// error of a result without a "transcription" array.
[[nodiscard]] Result<std::vector<Segment>> read_transcription(std::string_view json_text,
                                                              std::string_view file_name);

// Keeps at most two consecutive segments with the same text (bytes, case counting).
[[nodiscard]] std::vector<Segment> drop_repeated_segments(std::vector<Segment> segments);

// The text without ".", "!", "(", ")", "[", "]" at its start or end (nothing else).
[[nodiscard]] std::string_view trim_marks(std::string_view text);

}  // namespace kv::meetings
