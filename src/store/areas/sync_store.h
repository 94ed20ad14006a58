// Organisation sync's tables: the outbox, the ledger and push state, what one membership
// leaves behind, and the memories a push sends.
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/area.h"

namespace kv::store {

struct OutboxEntry;
struct LedgerCursor;
struct SentMemory;
struct SyncLogEntry;
struct SyncLogWrite;
struct SyncStateRow;
struct SyncSummary;
struct SyncMemory;
struct SyncTask;
struct MemoryFactRow;

class SyncStore : public StoreArea<SyncStore> {
  public:
    // The organisation outbox (store/outbox.cpp).
    // Every row of sync_outbox, the earliest due first.
    [[nodiscard]] Result<std::vector<store::OutboxEntry>> outbox_entries();

    // The sync ledger and state (store/sync_tables.cpp).
    // Writes the ledger row of an accepted item: its live row (same kind and item, not
    // removed) is updated, its org_id and server_url kept; else a new row. Answers the row id.
    [[nodiscard]] Result<int64_t> record_sync_log(const SyncLogWrite& row);
    // Marks the live row of the item removed at `at`.
    [[nodiscard]] Status mark_sync_log_removed(std::string_view kind, int64_t item_id, int64_t at);
    // Up to `limit` rows below the cursor, newest first (synced_at, then id, descending).
    [[nodiscard]] Result<std::vector<SyncLogEntry>> sync_log_page(const LedgerCursor& cursor,
                                                                  int64_t limit);
    [[nodiscard]] Result<SyncSummary> sync_log_summary();
    // Up to `limit` live "memory" rows sent to the organisation `org_id`, newest first, with
    // the summary their payload held.
    [[nodiscard]] Result<std::vector<SentMemory>> recent_sent_memories(std::string_view org_id,
                                                                       int64_t limit);
    // Every sync_state row, with the visibility its item's live ledger row last sent.
    [[nodiscard]] Result<std::vector<SyncStateRow>> sync_state_rows();
    // The outbox holds exactly these entries afterwards, all or nothing.
    [[nodiscard]] Status replace_outbox(std::span<const OutboxEntry> entries);
    // What a push's answer settled, all or nothing: a ledger row and a live push state for each
    // accepted item, the ledger row and push state of each deleted item marked at `at`, and
    // the outbox replaced by `outbox`.
    [[nodiscard]] Status record_push_answer(
        std::span<const SyncLogWrite> accepted,
        std::span<const std::pair<std::string, int64_t>> deleted, int64_t at,
        std::span<const OutboxEntry> outbox);

    // What one membership leaves behind (store/org_tables.cpp).
    // Each one statement: every row of sync_state, of sync_outbox, of org_memory (its
    // vectors and its search index follow). The ledger sync_log is never emptied.
    [[nodiscard]] Status clear_sync_state();
    [[nodiscard]] Status clear_outbox();
    [[nodiscard]] Status clear_org_memory();

    // Memories for the organisation push (store/memory_sync.cpp).
    [[nodiscard]] Result<std::vector<SyncMemory>> memories_for_sync();
    // The facts and the tasks of those memories, each in (memory id, id) order: what
    // facts_of_memory and tasks_of_memory give for each of them, in one statement.
    [[nodiscard]] Result<std::vector<MemoryFactRow>> facts_for_sync();
    [[nodiscard]] Result<std::vector<SyncTask>> tasks_for_sync();
};

}  // namespace kv::store
