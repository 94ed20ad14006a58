// Snapshots: the texts read off a window or written whole, their pictures, and how long they are
// kept (store/snapshots.cpp, store/snapshot_retention.cpp).
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/activities.h"
#include "store/area.h"

namespace kv::store {

class SnapshotStore : public StoreArea<SnapshotStore> {
  public:
    // Stores text read off a window: cleaned line by line, interface chrome of its source
    // dropped (and its short lines counted). Nothing is stored, and none answered, when the
    // clean text is empty or equals the activity's last snapshot. A stored snapshot sets the
    // activity "pending". Fails when the activity does not exist (kNoRows).
    [[nodiscard]] Result<std::optional<int64_t>> add_snapshot(int64_t activity_id,
                                                              std::string_view raw_text,
                                                              int64_t captured_at);
    // Stores a text a person wrote or a source delivered whole (a typed note, a voice note, an
    // imported item) as it is: no line cleaning, no chrome filter, now or in a later re-clean.
    // Otherwise as `add_snapshot`; a blank text stores nothing.
    [[nodiscard]] Result<std::optional<int64_t>> add_written_snapshot(int64_t activity_id,
                                                                      std::string_view text,
                                                                      int64_t captured_at);
    // The clean text of a reading of `source`, after which the reading's short lines are
    // counted. Runs inside the caller's transaction.
    [[nodiscard]] Result<std::string> count_source_lines(std::string_view source,
                                                         std::string_view raw_text);
    [[nodiscard]] Status set_snapshot_image(int64_t snapshot_id, std::string_view image_path);
    // The activity's snapshot lines in capture order, each distinct line once, while the
    // output stays within `budget_bytes` (stops at the first line that does not fit).
    [[nodiscard]] Result<std::string> snapshot_texts(int64_t activity_id, std::size_t budget_bytes);
    // None when the activity does not exist.
    [[nodiscard]] Result<std::optional<ActivityDetail>> activity_snapshots(int64_t activity_id);
    [[nodiscard]] Result<bool> any_snapshot_without_raw();
    // Cleans every snapshot again from its raw text with counts built afresh, in one
    // transaction; removes snapshots that come out empty or equal to the activity's previous
    // one, and those of code and system programs.
    [[nodiscard]] Result<RecleanCounts> reclean_snapshots();
    // Re-cleans, in one short transaction, the snapshots without raw text among the ids after
    // `after_id` (at most `span` ids further, and as many as `limits` allows): the start-up's
    // re-clean, one batch a Store lock hold, touching only the rows that need it. A row is
    // compared with the snapshot before it in its activity as it stands; source_lines keeps
    // its counts, raised by the rows re-cleaned. The full-text index follows through its
    // triggers. Resumes at any id: the rows done have their raw text.
    [[nodiscard]] Result<RecleanBatch> reclean_snapshot_batch(int64_t after_id,
                                                              RecleanLimits limits = {});

    // Snapshot retention (store/snapshot_retention.cpp).
    // The picture paths of one activity's snapshots.
    [[nodiscard]] Result<std::vector<std::string>> snapshot_images(int64_t activity_id);
    // The pictures of the snapshots captured before `cutoff`.
    [[nodiscard]] Result<std::vector<SnapshotImage>> old_snapshot_images(int64_t cutoff);
    // Forgets the pictures of these snapshots (their files are gone).
    [[nodiscard]] Status clear_snapshot_images(std::span<const int64_t> snapshot_ids);
    // Deletes the snapshots of activities started before `cutoff` whose memory is done or that
    // were skipped, except those of the spared app names and of file addresses. The activities,
    // their snapshot_count included, stay as they are. Answers the number of snapshots deleted.
    [[nodiscard]] Result<int64_t> prune_old_snapshots(int64_t cutoff,
                                                      std::span<const std::string> spared_apps);
};

}  // namespace kv::store
