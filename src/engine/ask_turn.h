// One earlier question-and-answer exchange of a conversation: what the `history` argument of
// ask and ask_screen lists, and what Ask takes from a stored conversation as the earlier
// exchanges of a follow-up question. A plain value.
//
// JSON: {"question", "answer"}, both required (no defaults), or the array [question, answer].
// The argument `history` is read as an optional list of them: absent or null gives no turns.
#pragma once

#include <string>

#include "json/record.h"

namespace kv::engine {

struct AskTurn {
    std::string question;
    std::string answer;

    static const json::Record<AskTurn>& json_record();
    bool operator==(const AskTurn&) const = default;
};

}  // namespace kv::engine
