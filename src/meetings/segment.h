// One timed piece of transcript, as the speech program gives it (speaker empty) and as the
// labelling gives it on ("You", "Others", "Speaker {}"); and one turn of a voice as a speaker
// separation tool would report it. Plain values.
#pragma once

#include <cstdint>
#include <string>

namespace kv::meetings {

struct Segment {
    std::string speaker;
    std::string text;      // trimmed at both ends
    int64_t start_ms = 0;  // from the start of the audio handed to the speech program
    int64_t end_ms = 0;

    bool operator==(const Segment&) const = default;
};

struct SpeakerTurn {
    int64_t start_ms = 0;
    int64_t end_ms = 0;
    uint64_t speaker = 0;  // the same for every turn of one voice

    bool operator==(const SpeakerTurn&) const = default;
};

}  // namespace kv::meetings
