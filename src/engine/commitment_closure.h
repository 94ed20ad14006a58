// Commitment closure: after the memory engine stores an activity's memory, whether that memory
// shows that one of the user's open commitments was carried out; if so the engine closes the
// task itself ('done', closed by 'quobel', with a one-sentence evidence and the memory that
// proves it). Only open tasks that name a person, organisation or project of the memory and
// were made in the 60 days before it are offered, at most six, in one short model call; nothing
// is sent when none qualifies.
//
// Runs on the memory-engine thread. The Store lock is taken once for the reads and released
// before the model call; each closing takes it again for one update, which only touches a task
// that is still open (the user may change tasks while the model answers).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/answer_helpers.h"
#include "json/value.h"
#include "runtime/target.h"
#include "state/fwd.h"
#include "store/knowledge_records.h"

namespace kv::engine {

inline constexpr size_t kMostCandidates = 6;
inline constexpr int64_t kCandidateWindowMs = 5'184'000'000;  // 60 days
inline constexpr uint32_t kClosureAnswerTokens = 400;

// The (task number, evidence) pairs of the entries whose "done" is the JSON value true and
// that read_task_evidence accepts, in order.
[[nodiscard]] std::vector<TaskEvidence> done_items(const json::Value& entries);

// The memory's name words: its people, organisations and projects in that order, cut at every
// character that is not a letter or digit, lower-cased, pieces of at least 3 characters (the
// word_sets of each list in turn).
[[nodiscard]] std::vector<std::string> name_words(std::span<const std::string> people,
                                                  std::span<const std::string> organizations,
                                                  std::span<const std::string> projects);

// True when one of the task text's lower-cased pieces equals a name word.
[[nodiscard]] bool mentions_any_word(std::span<const std::string> words, const store::Task& task);

// The open tasks made at most 60 days (and strictly) before the memory that mention a name
// word, newest first (a stable sort), at most kMostCandidates.
[[nodiscard]] std::vector<store::Task> commitment_candidates(
    std::span<const store::Task> open_tasks, std::span<const std::string> words,
    int64_t memory_created_at);

// The done items of the answer's "resolved" list; none when the answer is not JSON or has no
// such list.
[[nodiscard]] std::vector<TaskEvidence> parse_resolved_commitments(std::string_view answer);

// The answer form handed to the model: {"resolved": [{"task": integer, "done": boolean,
// "evidence": string}]}, every key required.
[[nodiscard]] const json::Value& resolved_schema();

// Checks the memory of the activity against the open tasks and closes what it shows done,
// with `now` as the closing time of every task of this check. The number closed; a store or
// model error is the error (tasks closed before a store error stay closed).
[[nodiscard]] Result<size_t> close_commitments(state::AppState& state,
                                               const runtime::ModelTarget& target,
                                               int64_t activity_id, int64_t now);

}  // namespace kv::engine
