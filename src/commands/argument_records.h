// Records that commands take as arguments: the user's edit of a memory (`edit` of
// update_memory). The question-and-answer turns of `history` are engine::AskTurn
// (engine/ask_turn.h), pill spots store::PillSpot (store/pill_spot.h).
//
// Read by the command bridge like every record (json/record.h): an object by key (exact
// keys, unknown ones skipped) or an array by position; `MemoryEdit` has no defaults, so a
// missing field is refused by name. Texts are kept exactly as they arrive: cleaning is the
// command's work. Plain values.
#pragma once

#include <string>
#include <vector>

#include "json/record.h"

namespace kv::commands {

struct MemoryEdit {
    std::string title;
    std::string summary;
    std::vector<std::string> people;
    std::vector<std::string> organizations;
    std::vector<std::string> projects;
    std::vector<std::string> decisions;

    // {"title", "summary", "people", "organizations", "projects", "decisions"}, all required.
    static const json::Record<MemoryEdit>& json_record();
    bool operator==(const MemoryEdit&) const = default;
};

}  // namespace kv::commands
