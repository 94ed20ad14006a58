// People and time as the briefings, memory gaps and the Explore page ask about them: people
// gone quiet, people who keep coming up with nothing written down (MemoryGap), and the plain
// sentences of Store::insights. Plain values, copied freely between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"

namespace kv::store {

// A question the user may want to answer, about something the memories leave open.
struct MemoryGap {
    std::string kind;  // "person" here; the memory-gap job makes other kinds
    std::string text;
    std::optional<int64_t> entity_id;
    std::string question;
    bool operator==(const MemoryGap&) const = default;
    // JSON: {"kind", "text", "entityId", "question"}, entityId null when none.
    static const json::Record<MemoryGap>& json_record();
};

// The most sentences Store::insights gives.
inline constexpr size_t kInsightLimit = 8;

}  // namespace kv::store
