// The read-only card queries over stored memories: single cards, the newest cards, an entity's
// cards, the cards of a time range, a random older card about some people, the decisions of a
// range, the kept ids of a range, the facts that go with listed cards, and counts for status
// displays. Each runs one statement of fixed shape, prepared for the call; none writes. Called
// under the Store lock, on the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::json {
class Writer;
}

namespace kv::store {

// A memory counts as kept when the model kept it and the user did not mark it 'ignore', or
// when the user marked it 'keep' (m.feedback may be NULL: NULL passes the first test and fails
// the second).
inline constexpr std::string_view kKeptCondition =
    "((m.keep = 1 AND m.feedback IS NOT 'ignore') OR m.feedback = 'keep')";
// The condition text of a query that takes every memory.
inline constexpr std::string_view kAnyCondition = "1 = 1";

// The most facts that a listed card carries.
inline constexpr size_t kCardFactLimit = 12;

// One decision of one memory. JSON of the decisions command: {"text", "title", "activityId", "at"}.
struct Decision {
    std::string text;
    std::string title;
    int64_t activity_id = 0;
    int64_t at = 0;  // the activity's start
    bool operator==(const Decision&) const = default;
};
void write_json(json::Writer& w, const Decision& decision);

// Activities waiting for the memory engine, with a snapshot: in 'pending' and in 'urgent'.
struct WaitingCounts {
    int64_t pending = 0;
    int64_t urgent = 0;
    bool operator==(const WaitingCounts&) const = default;
};

struct MemoryCounts {
    int64_t pending = 0;   // activities waiting for the memory engine, with a snapshot
    int64_t memories = 0;  // every stored memory
    int64_t kept = 0;
    // Activities marked 'urgent' with a snapshot: waiting too, but not in `pending`, which
    // the engine panel shows and the engine's courtesy gate looks at.
    int64_t urgent = 0;
    bool operator==(const MemoryCounts&) const = default;
};

// What the organisation push leaves out, judged on the model's keep flag alone.
struct ShareCounts {
    int64_t personal = 0;  // kept, activity not in work scope
    int64_t not_kept = 0;
    int64_t private_ = 0;  // kept work memories with visibility 'private'
    bool operator==(const ShareCounts&) const = default;
};

}  // namespace kv::store
