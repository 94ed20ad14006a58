// The answer format of a memory extraction: the JSON schema that every extraction request
// carries, and the rule by which one list of names or values from the answer is held against
// the captured text before anything of it is kept.
//
// The answer (the model's output) is one object: keep (boolean), kind (one of ten kinds),
// title, summary, the lists people, organizations, dates, numbers, projects and decisions,
// tasks (objects text, owner, due), facts (objects subject, attribute, value, owner, stance)
// and confidence (a number). The schema tells the model the limits; the reader
// (extraction_reader.h) decides what an answer that breaks them gives.
//
// Pure; safe from any thread, no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/lookup.h"

namespace kv::engine {

// The schema, built anew on each call. Its objects keep their keys in ascending byte order
// (nlohmann::json), so it is written as the same text byte for byte every time.
[[nodiscard]] json::Value extraction_schema();

// What a check of extracted items keeps, in answer order, and how many it dropped.
struct KeptItems {
    std::vector<std::string> kept;
    uint64_t dropped = 0;
    bool operator==(const KeptItems&) const = default;
};

// Holds one list against `source` (already normalised with normalise_text): an item whose
// normalised form is empty or does not occur in the source (a plain substring test) is
// dropped and counted; one whose normalised form was kept already is skipped, not counted;
// the rest are kept trimmed, in the model's own spelling.
[[nodiscard]] KeptItems extracted_list(std::vector<std::string> items, std::string_view source);

}  // namespace kv::engine
