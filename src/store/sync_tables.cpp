// The sync ledger, the push state and the outbox written whole (tables sync_log, sync_state,
// sync_outbox). Called under the Store lock; statements through the connection's cache.
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/kinds.h"
#include "store/outbox_entry.h"
#include "store/store.h"
#include "store/sync_records.h"

namespace kv::store {
namespace {

constexpr std::string_view kLedgerColumns =
    "id, kind, item_id, title, visibility, org_id, server_url, synced_at, deleted_at, reason, "
    "payload";

SyncLogEntry ledger_row(const Statement& row) {
    return SyncLogEntry{
        .id = row.int64(0),
        .kind = row.text(1),
        .item_id = row.int64(2),
        .title = row.text(3),
        .visibility = row.text(4),
        .org_id = row.text(5),
        .server_url = row.text(6),
        .synced_at = row.int64(7),
        .deleted_at = row.optional_int64(8),
        .reason = row.text(9),
        .payload = row.text(10),
    };
}

void write_counts(json::Writer& w, const ValueCounts& counts) {
    w.begin_array();
    for (const auto& [value, count] : counts) {
        w.begin_array();
        json::Kind<std::string>::write(w, value);
        json::Kind<int64_t>::write(w, count);
        w.end_array();
    }
    w.end_array();
}

}  // namespace

void write_json(json::Writer& w, const SyncLogEntry& entry) {
    w.begin_object();
    json::member(w, "id", entry.id);
    json::member(w, "kind", entry.kind);
    json::member(w, "itemId", entry.item_id);
    json::member(w, "title", entry.title);
    json::member(w, "visibility", entry.visibility);
    json::member(w, "orgId", entry.org_id);
    json::member(w, "serverUrl", entry.server_url);
    json::member(w, "syncedAt", entry.synced_at);
    json::member(w, "deletedAt", entry.deleted_at);
    json::member(w, "reason", entry.reason);
    json::member(w, "payload", entry.payload);
    w.end_object();
}

void write_json(json::Writer& w, const SyncSummary& summary) {
    w.begin_object();
    json::member(w, "total", summary.total);
    json::member(w, "live", summary.live);
    json::member(w, "removed", summary.removed);
    json::member(w, "lastSyncedAt", summary.lastSyncedAt);
    json::member(w, "serverUrl", summary.serverUrl);
    json::member(w, "orgId", summary.orgId);
    w.key("byKind");
    write_counts(w, summary.byKind);
    w.key("byVisibility");
    write_counts(w, summary.byVisibility);
    w.end_object();
}

Result<int64_t> SyncStore::record_sync_log(const SyncLogWrite& row) {
    Statement* live =
        KV_TRY(db_.cached("SELECT id FROM sync_log WHERE kind = ?1 AND item_id = ?2 AND deleted_at "
                          "IS NULL ORDER BY id LIMIT 1"));
    live->bind_all(row.kind, row.item_id);
    if (KV_TRY(live->step())) {
        const int64_t id = live->int64(0);
        live->reset();
        Statement* update = KV_TRY(db_.cached(
            "UPDATE sync_log SET title = ?2, visibility = ?3, synced_at = ?4, payload_hash = ?5,"
            " reason = ?6, payload = ?7 WHERE id = ?1"));
        update->bind_all(id, row.title, row.visibility, row.synced_at, row.payload_hash, row.reason,
                         row.payload);
        KV_TRY(update->run());
        return id;
    }
    Statement* insert = KV_TRY(db_.cached(
        "INSERT INTO sync_log(kind, item_id, title, visibility, org_id, server_url, synced_at,"
        " deleted_at, payload_hash, reason, payload) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8, "
        "?9, ?10)"));
    insert->bind_all(row.kind, row.item_id, row.title, row.visibility, row.org_id, row.server_url,
                     row.synced_at, row.payload_hash, row.reason, row.payload);
    KV_TRY(insert->run());
    return db_.last_insert_rowid();
}

Status SyncStore::mark_sync_log_removed(std::string_view kind, int64_t item_id, int64_t at) {
    Statement* update =
        KV_TRY(db_.cached("UPDATE sync_log SET deleted_at = ?3 WHERE kind = ?1 AND item_id = ?2 "
                          "AND deleted_at IS NULL"));
    update->bind_all(kind, item_id, at);
    return update->run();
}

Result<std::vector<SyncLogEntry>> SyncStore::sync_log_page(const LedgerCursor& cursor,
                                                           int64_t limit) {
    const int64_t before = cursor.before.value_or(std::numeric_limits<int64_t>::max());
    Statement* page = KV_TRY(db_.cached(
        "SELECT " + std::string(kLedgerColumns) +
        " FROM sync_log WHERE synced_at < ?1 OR (?2 IS NOT NULL AND synced_at = ?1 AND id < ?2)"
        " ORDER BY synced_at DESC, id DESC LIMIT ?3"));
    page->bind_all(before, cursor.before_id, limit);
    std::vector<SyncLogEntry> rows;
    while (KV_TRY(page->step())) rows.push_back(ledger_row(*page));
    return rows;
}

Result<SyncSummary> SyncStore::sync_log_summary() {
    SyncSummary summary;
    Statement* totals =
        KV_TRY(db_.cached("SELECT count(*), coalesce(sum(deleted_at IS NULL), 0), "
                          "coalesce(sum(deleted_at IS NOT NULL), 0),"
                          " max(synced_at) FROM sync_log"));
    if (KV_TRY(totals->step())) {
        summary.total = totals->int64(0);
        summary.live = totals->int64(1);
        summary.removed = totals->int64(2);
        summary.lastSyncedAt = totals->optional_int64(3);
    }
    Statement* newest = KV_TRY(db_.cached(
        "SELECT server_url, org_id FROM sync_log ORDER BY synced_at DESC, id DESC LIMIT 1"));
    if (KV_TRY(newest->step())) {
        summary.serverUrl = newest->text(0);
        summary.orgId = newest->text(1);
    }
    // The two column names are fixed here; no outside text reaches the statement.
    for (auto [column, into] :
         {std::pair{"kind", &summary.byKind}, std::pair{"visibility", &summary.byVisibility}}) {
        Statement* counts =
            KV_TRY(db_.cached(std::string("SELECT ") + column +
                              ", count(*) AS n FROM sync_log WHERE deleted_at IS NULL"
                              " GROUP BY 1 ORDER BY n DESC, 1"));
        while (KV_TRY(counts->step())) into->emplace_back(counts->text(0), counts->int64(1));
    }
    return summary;
}

Result<std::vector<SentMemory>> SyncStore::recent_sent_memories(std::string_view org_id,
                                                                int64_t limit) {
    Statement* rows = KV_TRY(db_.cached(
        "SELECT item_id, title, payload FROM sync_log WHERE kind = 'memory' AND deleted_at IS NULL"
        " AND org_id = ?2 ORDER BY synced_at DESC, id DESC LIMIT ?1"));
    rows->bind_all(limit, org_id);
    std::vector<SentMemory> out;
    while (KV_TRY(rows->step())) {
        SentMemory sent{.item_id = rows->int64(0), .title = rows->text(1), .summary = {}};
        const nlohmann::json payload = nlohmann::json::parse(rows->text(2), nullptr, false);
        if (payload.is_object())
            if (auto found = payload.find("summary"); found != payload.end() && found->is_string())
                sent.summary = found->get<std::string>();
        out.push_back(std::move(sent));
    }
    return out;
}

Result<std::vector<SyncStateRow>> SyncStore::sync_state_rows() {
    Statement* rows = KV_TRY(db_.cached(
        "SELECT s.kind, s.item_id, s.content_hash, s.deleted_at,"
        " (SELECT l.visibility FROM sync_log l WHERE l.kind = s.kind AND l.item_id = s.item_id"
        "  AND l.deleted_at IS NULL ORDER BY l.id DESC LIMIT 1) FROM sync_state s"));
    std::vector<SyncStateRow> out;
    while (KV_TRY(rows->step()))
        out.push_back({rows->text(0), rows->int64(1), rows->text(2), rows->optional_int64(3),
                       rows->optional_text(4)});
    return out;
}

namespace {

using OutboxKey = std::tuple<std::string_view, int64_t, std::string_view>;

constexpr std::string_view kInsertOutbox =
    "INSERT INTO sync_outbox(kind, item_id, op, hash, attempts, next_at, last_error, body, reason,"
    " enqueued_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// Each entry through the statement, which takes its ten values in column order.
Status write_each(Statement& write, std::span<const OutboxEntry> entries) {
    for (const OutboxEntry& e : entries) {
        write.reset();
        write.bind_all(e.kind, e.item_id, e.op, e.hash, e.attempts, e.next_at, e.last_error, e.body,
                       e.reason, e.enqueued_at);
        KV_TRY(write.run());
    }
    return ok();
}

// Every row of the outbox replaced by these, inside the caller's transaction: the whole table
// deleted and written again.
Status rewrite_outbox(Connection& db, std::span<const OutboxEntry> entries) {
    KV_TRY(db.exec("DELETE FROM sync_outbox"));
    return write_each(*KV_TRY(db.cached(kInsertOutbox)), entries);
}

// The same table in the end, written row by row: a row that holds the same ten values already
// is not written, a new or changed one is inserted or updated, a row no entry names is deleted.
// Most of a large outbox stays as it was from one write to the next. Entries that share a key
// take the whole rewrite, whose insert fails on the key as it always did.
Status write_outbox(Connection& db, std::span<const OutboxEntry> entries) {
    std::set<OutboxKey> wanted;
    for (const OutboxEntry& e : entries)
        if (!wanted.emplace(e.kind, e.item_id, e.op).second) return rewrite_outbox(db, entries);
    std::vector<std::tuple<std::string, int64_t, std::string>> gone;
    {
        Statement* keys = KV_TRY(db.cached("SELECT kind, item_id, op FROM sync_outbox"));
        while (KV_TRY(keys->step())) {
            std::string kind = keys->text(0), op = keys->text(2);
            const int64_t id = keys->int64(1);
            if (!wanted.contains({kind, id, op}))
                gone.emplace_back(std::move(kind), id, std::move(op));
        }
        keys->reset();
    }
    Statement* remove =
        KV_TRY(db.cached("DELETE FROM sync_outbox WHERE kind = ?1 AND item_id = ?2 AND op = ?3"));
    for (const auto& [kind, id, op] : gone) {
        remove->reset();
        remove->bind_all(kind, id, op);
        KV_TRY(remove->run());
    }
    Statement* upsert = KV_TRY(db.cached(
        std::string(kInsertOutbox) +
        " ON CONFLICT(kind, item_id, op) DO UPDATE SET hash = excluded.hash, attempts = "
        "excluded.attempts,"
        " next_at = excluded.next_at, last_error = excluded.last_error, body = excluded.body,"
        " reason = excluded.reason, enqueued_at = excluded.enqueued_at"
        " WHERE (hash, attempts, next_at, last_error, body, reason, enqueued_at) IS NOT"
        " (excluded.hash, excluded.attempts, excluded.next_at, excluded.last_error, excluded.body,"
        " excluded.reason, excluded.enqueued_at)"));
    return write_each(*upsert, entries);
}

}  // namespace

Status SyncStore::replace_outbox(std::span<const OutboxEntry> entries) {
    return db_.transaction([&]() -> Status { return write_outbox(db_, entries); });
}

Status SyncStore::record_push_answer(std::span<const SyncLogWrite> accepted,
                                     std::span<const std::pair<std::string, int64_t>> deleted,
                                     int64_t at, std::span<const OutboxEntry> outbox) {
    return db_.transaction([&]() -> Status {
        for (const SyncLogWrite& row : accepted) {
            KV_TRY(record_sync_log(row));
            Statement* state = KV_TRY(db_.cached(
                "INSERT INTO sync_state(kind, item_id, content_hash, pushed_at, deleted_at) VALUES "
                "(?1, ?2, ?3, ?4, NULL)"
                " ON CONFLICT(kind, item_id) DO UPDATE SET content_hash = excluded.content_hash,"
                " pushed_at = excluded.pushed_at, deleted_at = NULL"));
            state->bind_all(row.kind, row.item_id, row.payload_hash, at);
            KV_TRY(state->run());
        }
        for (const auto& [kind, item_id] : deleted) {
            KV_TRY(mark_sync_log_removed(kind, item_id, at));
            Statement* state = KV_TRY(db_.cached(
                "UPDATE sync_state SET deleted_at = ?3 WHERE kind = ?1 AND item_id = ?2"));
            state->bind_all(kind, item_id, at);
            KV_TRY(state->run());
        }
        return write_outbox(db_, outbox);
    });
}

}  // namespace kv::store
