// The records of organisation sync's three tables as the Store hands them out: a ledger row
// (sync_log), the ledger's totals, a state row (sync_state) and a memory as it was last sent.
// Plain values, copied freely.
//
// JSON: a ledger row as {"id","kind","itemId","title","visibility","orgId","serverUrl",
// "syncedAt","deletedAt","reason","payload"} (deletedAt null while live); the totals as
// {"total","live","removed","lastSyncedAt","serverUrl","orgId","byKind","byVisibility"}, each
// list entry a [value, count] array.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/writer.h"

namespace kv::store {

struct SyncLogEntry {
    int64_t id = 0;
    std::string kind;
    int64_t item_id = 0;
    std::string title;
    std::string visibility;
    std::string org_id;
    std::string server_url;
    int64_t synced_at = 0;
    std::optional<int64_t> deleted_at;  // none while the item is at the server
    std::string reason;
    std::string payload;
    bool operator==(const SyncLogEntry&) const = default;
};
void write_json(json::Writer& w, const SyncLogEntry& entry);

using ValueCounts = std::vector<std::pair<std::string, int64_t>>;

struct SyncSummary {
    int64_t total = 0;
    int64_t live = 0;
    int64_t removed = 0;
    std::optional<int64_t> lastSyncedAt;
    std::string serverUrl;  // of the newest row, removed rows included
    std::string orgId;
    ValueCounts byKind;        // live rows, largest count first
    ValueCounts byVisibility;  // live rows, largest count first
    bool operator==(const SyncSummary&) const = default;
};
void write_json(json::Writer& w, const SyncSummary& summary);

// What one pushed item's ledger row holds when it is written.
struct SyncLogWrite {
    std::string kind;
    int64_t item_id = 0;
    std::string title;
    std::string visibility;
    std::string org_id;
    std::string server_url;
    int64_t synced_at = 0;
    std::string payload_hash;
    std::string reason;
    std::string payload;
};

struct SyncStateRow {
    std::string kind;
    int64_t item_id = 0;
    std::string content_hash;
    std::optional<int64_t> deleted_at;      // none while the item is at the server
    std::optional<std::string> visibility;  // as last sent: the item's live ledger row
    bool operator==(const SyncStateRow&) const = default;
};

struct SentMemory {
    int64_t item_id = 0;
    std::string title;
    std::string summary;  // the payload's "summary" text; empty when unreadable
    bool operator==(const SentMemory&) const = default;
};

// A page of the ledger: rows older than `before`; with `before_id` also the rows of exactly
// that time whose id is lower (the row shown last), so that no row sharing a time is lost.
struct LedgerCursor {
    std::optional<int64_t> before;
    std::optional<int64_t> before_id;
};

}  // namespace kv::store
