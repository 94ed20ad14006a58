// The two filters that the reading of an extraction answer applies to its candidate tasks:
// the commitment filter for sources that are not first-hand (articles, search pages, forms,
// AI chats), where a task survives only when it is worded as the user's own commitment, and
// the removal of lines that state or repeat a decision rather than a task.
//
// Pure; safe from any thread, no lock. Both keep the order of the tasks they leave.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "engine/extracted_tasks.h"

namespace kv::engine {

// Keeps only the tasks whose text is_commitment_phrase accepts.
void keep_commitment_phrases(std::vector<ExtractedTask>& tasks);

// Removes every task whose text is_not_a_task judges not a task, given the kept decisions.
void drop_decision_tasks(std::vector<ExtractedTask>& tasks, std::span<const std::string> decisions);

}  // namespace kv::engine
