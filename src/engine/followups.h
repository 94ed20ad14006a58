// Follow-up questions: after an answer has been delivered, one small model call suggests up to
// three short questions to ask next. Blocking, on the ask thread, after "ask-done"; the
// Settings lock is held only while the model's name is copied, no lock during the call.
// Nothing is logged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/ask_env.h"
#include "json/lookup.h"
#include "state/fwd.h"

namespace kv::engine {

// The answer schema: {questions: array of strings, at most 3}.
[[nodiscard]] const json::Value& followup_schema();

// "They asked: {question}\nYou answered: {the first 1,200 characters of the answer}\n\nSuggest 3
// ...".
[[nodiscard]] std::string followup_user_text(std::string_view question, std::string_view answer);

// The suggestions of a reply: the first three items of `questions` that are strings, not
// blank, trimmed; none when `questions` is missing or no array. A reply that is not JSON is
// the reader's error (no repair is tried).
[[nodiscard]] Result<std::vector<std::string>> read_followups(std::string_view reply);

// The suggestions for a question and its answer as shown, from the engine the question used;
// the engine choice's or the call's error otherwise.
[[nodiscard]] Result<std::vector<std::string>> suggest_followups(state::AppState& state,
                                                                 const AskEnv& env,
                                                                 std::string_view question,
                                                                 std::string_view answer);

}  // namespace kv::engine
