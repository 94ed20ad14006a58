#include "engine/task_filters.h"

namespace kv::engine {

void keep_commitment_phrases(std::vector<ExtractedTask>& tasks) {
    std::erase_if(
        tasks, [](const ExtractedTask& task) { return !store::is_commitment_phrase(task.text); });
}

void drop_decision_tasks(std::vector<ExtractedTask>& tasks,
                         std::span<const std::string> decisions) {
    std::erase_if(tasks,
                  [&](const ExtractedTask& task) { return is_not_a_task(task.text, decisions); });
}

}  // namespace kv::engine
