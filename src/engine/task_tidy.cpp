#include "engine/task_tidy.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/lock.h"
#include "base/log.h"
#include "engine/extracted_tasks.h"
#include "engine/extraction_reader.h"
#include "state/app_state.h"
#include "store/text_compare.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";

// The kept tasks' word sets, indexed by word: whether a text is mostly the same words as one
// kept so far is asked of the kept tasks that share a word with it only, so that tasks worded
// apart cost one look-up a word instead of a comparison with every kept task.
class KeptWords {
  public:
    [[nodiscard]] bool has_similar(const std::set<std::string>& words) const {
        std::unordered_map<size_t, size_t> shared;  // kept task -> words shared
        for (const std::string& word : words) {
            if (auto found = by_word_.find(word); found != by_word_.end())
                for (size_t kept : found->second) ++shared[kept];
        }
        return std::ranges::any_of(shared, [&](const auto& entry) {
            return store::mostly_same_counts(entry.second, sizes_[entry.first], words.size());
        });
    }
    void add(const std::set<std::string>& words) {
        for (const std::string& word : words) by_word_[word].push_back(sizes_.size());
        sizes_.push_back(words.size());
    }

  private:
    std::unordered_map<std::string, std::vector<size_t>> by_word_;
    std::vector<size_t> sizes_;
};

}  // namespace

std::vector<int64_t> tasks_to_dismiss(std::span<const store::Task> open_tasks,
                                      const std::map<int64_t, store::OpenTaskMemory>& sources,
                                      const std::unordered_set<int64_t>& reopened) {
    std::vector<const store::Task*> ordered;
    ordered.reserve(open_tasks.size());
    for (const store::Task& task : open_tasks) ordered.push_back(&task);
    std::ranges::stable_sort(ordered, [](const store::Task* a, const store::Task* b) {
        return a->created_at < b->created_at;
    });
    std::unordered_set<std::string> seen;
    KeptWords kept;
    std::vector<int64_t> dismissed;
    for (const store::Task* task : ordered) {
        std::string kind = "other";
        std::optional<std::string> url;
        if (auto source = sources.find(task->memory_id); source != sources.end()) {
            kind = source->second.kind;
            url = source->second.url;
        }
        if (is_ai_chat_host(task->app_name, url)) kind = "ai-chat";
        const std::set<std::string> words = store::word_set(task->text);
        const bool repeat =
            !seen.insert(store::normalise_text(task->text)).second || kept.has_similar(words);
        const bool not_commitment =
            !is_first_hand_kind(kind) && !store::is_commitment_phrase(task->text);
        const bool dismiss = (repeat || not_commitment || looks_like_question(task->text)) &&
                             !reopened.contains(task->id);
        if (dismiss)
            dismissed.push_back(task->id);
        else
            kept.add(words);
    }
    return dismissed;
}

size_t tidy_open_tasks(state::AppState& state, int64_t now) {
    auto store = base::lock(state.store);
    auto tasks = store->tasks_by_status("open", kTidiedTasks);
    if (!tasks) return 0;
    // Without the sources every task would count as "other" and be judged on its wording
    // alone; without the reopened marks the user's decision could be undone. So nothing then.
    auto sources = store->memories_with_open_tasks();
    if (!sources) return 0;
    auto reopened = store->reopened_open_tasks();
    if (!reopened) return 0;
    size_t count = 0;
    for (int64_t id : tasks_to_dismiss(*tasks, *sources, *reopened)) {
        if (auto dismissed = store->set_task_status(id, "dismissed", now); dismissed && *dismissed)
            ++count;
    }
    if (count > 0)
        KV_INFO(kLog,
                "tasks: dismissed {} lines that were not commitments (form questions, articles and "
                "posts, repeats)",
                count);
    return count;
}

}  // namespace kv::engine
