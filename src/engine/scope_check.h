// The scope check: a second, short model call that asks whether the first sentence of an
// answer keeps to what the question restricts it to (its time window, the person it is
// about, the amount it asks for, an answer the sources state outright), and takes the model's
// rewrite when it does not.
//
// Blocking, on the pipeline's thread; no lock is held during the call (the display-name
// cache's lock only while its name is copied). It never fails the question: every failure
// gives the answer back unchanged.
#pragma once

#include <string>
#include <string_view>

#include "engine/question_analysis.h"
#include "json/lookup.h"
#include "runtime/target.h"

namespace kv::engine {

struct ScopeVerdict {
    std::string answer;
    bool rewrote = false;
};

// The answer schema of the check: {ok, reason (200 characters at most), rewrite (700)}.
[[nodiscard]] const json::Value& scope_schema();

// The system text: the check's instructions, the line on who is asking, the note on the user.
[[nodiscard]] std::string scope_system_text();

// "QUESTION: {question}\n{constraints}\n\nANSWER:\n{answer}\n\n{outright block}SOURCES:\n{the
// first 4,000 characters of the sources}".
[[nodiscard]] std::string scope_user_text(std::string_view question,
                                          const QuestionConstraints& constraints,
                                          std::string_view answer, std::string_view sources_text,
                                          std::string_view pinned_text);

// The verdict of a reply: closed with close_json; `ok` true unless it is the boolean false;
// the trimmed `rewrite` replaces the answer only when `ok` is false and it has 21 characters
// or more.
[[nodiscard]] ScopeVerdict read_scope_reply(std::string_view reply, std::string_view answer);

// Sends the check to `target` (the one that wrote the answer), at most 320 tokens.
[[nodiscard]] ScopeVerdict scope_check(const runtime::ModelTarget& target,
                                       std::string_view question,
                                       const QuestionConstraints& constraints,
                                       std::string_view answer, std::string_view sources_text,
                                       std::string_view pinned_text);

}  // namespace kv::engine
