// The user's feedback on memories as labelled examples of the model's judgement: every memory
// with feedback as one JSON line (snake_case keys, sorted at every level, compact), the
// memories whose feedback waits to be contributed, and the marking of those sent. Called under
// the Store lock, on the caller's thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kv::store {

// The file the labels are exported to, in the Desktop folder of the user's home folder.
inline constexpr std::string_view kLabelsFileName = "kovalune-labels.jsonl";
// The bytes of the activity's text in one example.
inline constexpr size_t kLabelTextBudget = 4000;

// A memory whose feedback waits to be contributed.
struct UnsentFeedback {
    int64_t id = 0;
    std::string title;
    std::string feedback;
    bool operator==(const UnsentFeedback&) const = default;
};

// One example of the labels upload with the memory it came from. `example` is the parsed
// object of its JSON line (keys in ascending byte order).
struct LabelExamplePair {
    int64_t memory_id = 0;
    nlohmann::json example;
};

}  // namespace kv::store
