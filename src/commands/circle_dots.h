// The dots of the circle view: one per memory of the last 30 days, with its closeness to the
// user's stated why and the circle's project it belongs to. Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/writer.h"
#include "store/memory_card.h"

namespace kv::commands {

// {"id", "activityId", "title", "kind", "at", "alignment", "project"}
struct CircleDot {
    int64_t id = 0;
    int64_t activity_id = 0;
    std::string title;
    std::string kind;
    int64_t at = 0;          // the memory's activity start
    double alignment = 0.0;  // its similarity to the why; null in JSON when not finite
    std::optional<std::string> project;
    bool operator==(const CircleDot&) const = default;
};
void write_json(json::Writer& w, const CircleDot& dot);

// One dot per card, in order: the card's id, activity, title and kind, its start as `at`, the
// alignment given for its id (0 when none), and the first of its projects (in its own order
// and spelling) that equals one of the circle's projects with ASCII case ignored (none when
// none does).
[[nodiscard]] std::vector<CircleDot> circle_dots(const std::vector<store::MemoryCard>& cards,
                                                 const std::vector<std::string>& projects,
                                                 const std::map<int64_t, double>& alignment);

}  // namespace kv::commands
