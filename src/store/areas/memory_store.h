// Memories as they are saved and marked: a memory with its facts, entities and tasks, the user's
// edit and marks, the sweep for secrets, feedback and labelled examples.
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/area.h"
#include "store/memory_sweep.h"

namespace kv::store {

struct ExtractedMemory;
struct LabelExamplePair;
struct SweepCounts;
struct UnsentFeedback;

class MemoryStore : public StoreArea<MemoryStore> {
  public:
    // Saving a memory (store/memory_save.cpp): the memory of one activity, its facts, entities
    // and tasks and the activity's 'done', in one transaction. Gives the new memory's id, or
    // the id of the pinned or edited memory that stays. With the `snapshot_mark` of the
    // engine's pick (ActivityForMemory), 'done' is written as settle_activity writes it: not
    // over the 'pending' of a snapshot stored while the model worked.
    [[nodiscard]] Result<int64_t> save_memory(int64_t activity_id, const ExtractedMemory& memory,
                                              int64_t now,
                                              std::optional<int64_t> snapshot_mark = std::nullopt);
    [[nodiscard]] Result<std::optional<std::string>> memory_feedback_for_activity(
        int64_t activity_id);
    [[nodiscard]] Result<bool> task_in_group_exists(std::string_view normalized,
                                                    std::string_view group_key);
    [[nodiscard]] Result<int64_t> activity_started_at(int64_t activity_id);
    [[nodiscard]] Result<int64_t> entity_id_by_name(std::string_view kind,
                                                    std::string_view normalized);

    // The user's edit (store/memory_edit.cpp).
    [[nodiscard]] Status update_memory(int64_t memory_id, std::string_view title,
                                       std::string_view summary,
                                       const std::vector<std::string>& people,
                                       const std::vector<std::string>& organizations,
                                       const std::vector<std::string>& projects,
                                       const std::vector<std::string>& decisions,
                                       int64_t edited_at);

    // The user's marks on memories (store/memory_marks.cpp), one statement per id in order:
    // the first failure stops the loop, and the ids before it stay changed. Unknown ids change
    // nothing. Feedback is "keep", "ignore" or none (cleared).
    [[nodiscard]] Status set_pinned(std::span<const int64_t> memory_ids, bool pinned);
    [[nodiscard]] Status set_memory_feedback(std::span<const int64_t> memory_ids,
                                             std::optional<std::string_view> feedback);

    // The sweeps for secrets of older databases (store/memory_sweep.h), one batch a call: the
    // next memories, or the next activities' titles and addresses, by id.
    [[nodiscard]] Result<SweepBatch> sweep_sensitive_batch(SweepLimits limits = {});
    [[nodiscard]] Result<SweepBatch> sweep_activity_texts_batch(const ActivityTextCleaner& clean,
                                                                SweepLimits limits = {});
    // Every batch to the end, under one hold of the caller's lock: the counts of the memories,
    // and the number of activities rewritten (0 once done).
    [[nodiscard]] Result<SweepCounts> sweep_sensitive();
    [[nodiscard]] Result<int64_t> sweep_activity_texts(const ActivityTextCleaner& clean);

    // Feedback and labelled examples (store/memory_labels.cpp). A memory of kind "sensitive"
    // is neither an example nor waiting feedback, whatever its feedback.
    [[nodiscard]] Result<std::string> label_examples();
    [[nodiscard]] Result<std::vector<UnsentFeedback>> unsent_feedback();
    [[nodiscard]] Result<std::vector<LabelExamplePair>> labels_export();
    [[nodiscard]] Status mark_feedback_sent(std::span<const int64_t> memory_ids, int64_t sent_at);
};

}  // namespace kv::store
