// The open-task tidy: once per start, before the memory-engine thread exists, the open tasks
// that are not the user's commitments are dismissed: repeats of an older task (same words),
// lines from sources that are not first-hand (articles, posts, search pages, AI chats) unless
// worded as the user's own commitment, and questions or form prompts. A task that the user
// reopened is never dismissed again.
//
// Holds the Store lock from the first read to the last dismissal, so nobody sees the task list
// half tidied. Nothing is reported but one log line.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <unordered_set>
#include <vector>

#include "state/fwd.h"
#include "store/knowledge_records.h"
#include "store/neighbour_rows.h"

namespace kv::engine {

inline constexpr uint32_t kTidiedTasks = 5'000;

// The ids of the tasks to dismiss, examined oldest first (a stable sort by creation): a task
// whose key (normalise_text) was seen before or that is mostly the same words as a task kept
// so far, one from a source that is not first-hand ("ai-chat" for an AI-chat program or site,
// else its memory's kind, "other" when unknown) unless worded as a commitment, or one that
// looks like a question. Tasks in `reopened` are kept whatever they say (they still count as
// seen and kept).
[[nodiscard]] std::vector<int64_t> tasks_to_dismiss(
    std::span<const store::Task> open_tasks,
    const std::map<int64_t, store::OpenTaskMemory>& sources,
    const std::unordered_set<int64_t>& reopened);

// The tidy, with `now` as the closing time of every dismissal: 'dismissed', closed by 'you'.
// When the open tasks, their sources or the reopened marks cannot be read, nothing is written.
// A dismissal the store refuses leaves that task open. Logs "tasks: dismissed {} lines that
// were not commitments (form questions, articles and posts, repeats)" when it dismissed any.
// The number dismissed.
size_t tidy_open_tasks(state::AppState& state, int64_t now);

}  // namespace kv::engine
