// Forgetting a term everywhere, deleting everything captured, and compacting the file
// (store/forget.cpp, store/wipe.cpp).
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/area.h"

namespace kv::store {

struct ForgetCounts;
struct TermFinds;
struct OwedCleanup;
enum class CleanStep;

class WipeStore : public StoreArea<WipeStore> {
  public:
    // Forgetting a term everywhere (store/forget.cpp), in one transaction: what is about it is
    // deleted, what mentions it is rewritten with "[forgotten]", the vectors of rewritten
    // memories and chunks are deleted and the loaded indexes dropped. A term too short to
    // match changes nothing and opens no transaction. Any failure rolls all of it back.
    // With `finds` (find_term's, for the same term, read on the state the database still has)
    // only the rows they name are read and changed, with the same result.
    // In the same transaction the clean-up it owes is written down (store/owed_cleanup.h): the
    // `owed_files` the caller names (the answer files that hold the term), the scan copies and
    // pictures inside the data folder that the matched rows name (the counts' scan_copies and
    // pictures), the merge of each full-text index that changed, and a compaction when any row
    // changed. Nothing of it runs here: the forget costs what it changes.
    [[nodiscard]] Result<ForgetCounts> forget_term(std::string_view term,
                                                   const TermFinds* finds = nullptr,
                                                   const std::vector<std::string>& owed_files = {});
    // Where the term is (store/forget.h): reads only, in one read transaction, so that it may
    // run on the read connection. With `helpers` (other read-only connections of the same file,
    // each outside any transaction and used by nothing else until this returns), the tables
    // are read in parts by key range, side by side, each helper on a thread of its own in a
    // read transaction it begins now. A helper may so see a later state than this connection;
    // callers read again what was written since they began (state/read_ahead.h).
    [[nodiscard]] Result<TermFinds> find_term(std::string_view term,
                                              std::span<Connection* const> helpers = {});

    // Deleting everything captured (store/wipe.cpp).
    // In one transaction: every activity with its snapshots, memories, facts, entities, tasks
    // and meetings, the files index, the chrome counts, conversations, recaps, signals,
    // alignment days, the board and the outbox's pending sends; then the full-text indexes
    // rebuilt. The Settings, organisation memory, the sync ledger and state and the outbox's
    // pending take-backs stay. Any failure rolls all of it back. Answers the meeting audio
    // folders that were listed, for the caller to remove once committed; they, the made files
    // and a compaction are written down as owed in the same transaction.
    [[nodiscard]] Result<std::vector<std::string>> wipe_captured();
    // The clean-up owed (store/owed_cleanup.h), and the settling of rows of it once done.
    [[nodiscard]] Result<OwedCleanup> owed_cleanup();
    [[nodiscard]] Status settle_owed(const std::vector<int64_t>& ids);
    // One step of the clearing of the file that a forget or a wipe owes (store/owed_scrub.cpp):
    // one slice of an owed index merge, else the unused bytes of up to `pages` pages cleared,
    // else the log emptied. Each step is its own short transaction, so that the caller can
    // let the Store lock go between steps; call again while it answers kMore.
    [[nodiscard]] Result<CleanStep> clean_owed_step(uint32_t pages);
};

}  // namespace kv::store
