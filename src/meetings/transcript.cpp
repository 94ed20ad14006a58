#include "meetings/transcript.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>

namespace kv::meetings {
namespace {

namespace fs = std::filesystem;

void label_all(std::vector<Segment>& segments, std::string_view label) {
    for (Segment& s : segments) s.speaker = std::string(label);
}

std::vector<Segment> interleave(std::vector<Segment> mic, std::vector<Segment> system) {
    std::vector<Segment> all = std::move(mic);
    all.insert(all.end(), std::make_move_iterator(system.begin()),
               std::make_move_iterator(system.end()));
    std::ranges::stable_sort(all, {}, &Segment::start_ms);
    return merge_same_speaker(std::move(all));
}

}  // namespace

std::vector<Segment> merge_channels(std::vector<Segment> mic, std::vector<Segment> system) {
    label_all(mic, kMicLabel);
    label_all(system, kSystemLabel);
    return interleave(std::move(mic), std::move(system));
}

std::pair<std::vector<Segment>, std::vector<std::string>> label_speakers(
    std::vector<Segment> mic, std::vector<Segment> system, const std::vector<SpeakerTurn>& turns) {
    if (turns.empty()) return {merge_channels(std::move(mic), std::move(system)), {}};
    std::vector<uint64_t> seen;
    for (Segment& s : system) {
        const SpeakerTurn* best = nullptr;
        int64_t best_overlap = 0;
        for (const SpeakerTurn& turn : turns) {
            const int64_t overlap =
                std::min(s.end_ms, turn.end_ms) - std::max(s.start_ms, turn.start_ms);
            if (overlap > best_overlap) {
                best = &turn;
                best_overlap = overlap;
            }
        }
        if (!best) {
            s.speaker = std::string(kSystemLabel);
            continue;
        }
        auto at = std::ranges::find(seen, best->speaker);
        if (at == seen.end()) at = seen.insert(seen.end(), best->speaker);
        s.speaker = fmt::format("Speaker {}", at - seen.begin() + 1);
    }
    label_all(mic, kMicLabel);
    std::vector<std::string> speakers;
    for (size_t i = 1; i <= seen.size(); ++i) speakers.push_back(fmt::format("Speaker {}", i));
    return {interleave(std::move(mic), std::move(system)), std::move(speakers)};
}

std::vector<Segment> merge_same_speaker(std::vector<Segment> segments) {
    std::vector<Segment> out;
    for (Segment& s : segments) {
        if (out.empty() || s.speaker != out.back().speaker ||
            s.start_ms - out.back().end_ms >= kMergeGapMs) {
            out.push_back(std::move(s));
            continue;
        }
        Segment& last = out.back();
        last.text += ' ';
        last.text += s.text;
        last.end_ms = std::max(last.end_ms, s.end_ms);
    }
    return out;
}

std::string transcript_lines(const std::vector<Segment>& segments) {
    std::string out;
    for (const Segment& s : segments) {
        if (!out.empty()) out += '\n';
        fmt::format_to(std::back_inserter(out), "[{:02}:{:02}] {}: {}", s.start_ms / 60'000,
                       (s.start_ms / 1'000) % 60, s.speaker, s.text);
    }
    return out;
}

std::vector<std::string> chunk_transcript(std::string_view text, size_t limit) {
    std::vector<std::string> chunks;
    std::string chunk;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!chunk.empty() && chunk.size() + line.size() + 1 > limit)
            chunks.push_back(std::exchange(chunk, {}));
        if (!chunk.empty()) chunk += '\n';
        chunk.append(line);
    }
    if (!chunk.empty()) chunks.push_back(std::move(chunk));
    return chunks;
}

fs::path diarize_tool(const fs::path& diarize_dir) {
    return diarize_dir / "sherpa-onnx-v1.13.8-osx-arm64-shared-no-tts" / "bin" /
           "sherpa-onnx-offline-speaker-diarization";
}

bool diarize_models(const fs::path& base) {
    const fs::path dir = base / "diarize";
    for (const fs::path& file :
         {diarize_tool(dir), dir / "sherpa-onnx-pyannote-segmentation-3-0" / "model.onnx",
          dir / "nemo_en_titanet_small.onnx"}) {
        std::error_code ec;
        if (!fs::exists(file, ec)) return false;
    }
    return true;
}

}  // namespace kv::meetings
