// The thirteen switches of the pill's capsule pieces and cards, held in the Settings as
// `pillModules`. Only the front end acts on them; the program stores and hands them over
// whole. A plain value, copied with the Settings and guarded by the Settings lock.
//
// JSON: an object with the thirteen keys below, or an array of thirteen booleans by position
// in this order. A missing key or a missing trailing element is on; each value must be true or
// false. Written as an object with all thirteen keys in this order.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "json/record.h"

namespace kv::store {

struct PillModules {
    bool status = true;   // "Status dot"
    bool timer = true;    // "Timer"
    bool moments = true;  // "Moments count"
    bool next = true;     // "Next meeting"
    bool ask = true;      // "Ask Kovalune"
    bool stop = true;     // "Stop button"
    bool summary = true;  // "Notes ready"
    bool peek = true;     // "Meeting peek"
    bool agenda = true;   // "Your day"
    bool brief = true;    // "Meeting brief"
    bool live = true;     // "Live decisions"
    bool recall = true;   // "This came up before"
    bool recap = true;    // "Meeting recap"

    // Every switch on.
    [[nodiscard]] static PillModules defaults() { return {}; }

    [[nodiscard]] static Result<PillModules> from_json_text(std::string_view text);
    [[nodiscard]] static Result<PillModules> from_json_value(const json::Value& value);

    // The position (1 to 13) of the switch with this key, by exact comparison; none otherwise.
    [[nodiscard]] static std::optional<int> field_from_name(std::string_view key);

    [[nodiscard]] static const json::Record<PillModules>& json_record();

    friend bool operator==(const PillModules&, const PillModules&) = default;
};

}  // namespace kv::store
