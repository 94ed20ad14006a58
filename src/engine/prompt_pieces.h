// Pieces of the model prompts: the CONSTRAINTS line built from a question's constraints, the
// short labels of instants ("today 14:05", "Mon 5 Mar 2026 09:30", "12 Apr 2026"), and the
// last turns of a stored conversation. (The note on who the user is, about_user_prompt, is in
// engine/user_note.h.) Plain English text from fixed sentences.
//
// Days and clock times are local (base/local_days.h: each instant with its own offset). The
// text builders are pure and safe from any thread; conversation_history takes the Store lock
// for its one read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ask_turn.h"
#include "engine/question_analysis.h"
#include "state/fwd.h"
#include "store/conversations.h"

namespace kv::engine {

// Window spans of the CONSTRAINTS line's rules, in ms.
inline constexpr int64_t kMonthlyRuleFromMs = 2'160'000'000;  // 25 days
inline constexpr int64_t kAnnualRuleFromMs = 15'552'000'000;  // 180 days
inline constexpr int64_t kManyDaysAboveMs = 172'800'000;      // 2 days
// The most turns a stored conversation gives a follow-up question.
inline constexpr size_t kHistoryTurns = 3;

// "CONSTRAINTS: {clauses joined by "; "}. If the sources hold nothing that satisfies these,
// the first sentence says so." with a clause for the window (its phrase or "as stated", its
// first and last local day and the rule for its span), the people, the amount flag and the
// texts the sources state outright; empty when none applies.
[[nodiscard]] std::string constraints_text(const QuestionConstraints& constraints);

// "today HH:MM", "yesterday HH:MM", "Wkd D Mon YYYY HH:MM" for two to six local days before
// now's, and "D Mon YYYY" alone for any other day (a week or more back, or after now's day).
[[nodiscard]] std::string when_label(int64_t instant, int64_t now);

// "5 Mar 2026" from "2026-03-05": the day without leading zeros, the month's abbreviation and
// the year. A text not of that form comes back unchanged.
[[nodiscard]] std::string month_day_label(std::string_view day);

// The question-and-answer turns of a conversation's messages, in order: a "user" message is
// the pending question (a later one replaces it), the next "assistant" message answers it; an
// answer without a pending question and any other role are skipped. The last three turns,
// oldest first, answers whole.
[[nodiscard]] std::vector<AskTurn> history_turns(std::span<const store::Message> messages);

// history_turns of the stored conversation, read under the Store lock; empty when the read
// fails (the error is not reported).
[[nodiscard]] std::vector<AskTurn> conversation_history(state::AppState& state,
                                                        int64_t conversation_id);

}  // namespace kv::engine
