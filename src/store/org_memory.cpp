// The organisation's records kept on this computer (table org_memory, its vectors and its
// full-text index): written by the sync's pull, pruned by its reconciliation, embedded by the
// memory engine, and searched by words and by meaning. The caller holds the Store lock.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/unicode.h"
#include "store/columns.h"
#include "store/knowledge_records.h"
#include "store/memory_search.h"
#include "store/neighbour_rows.h"
#include "store/store.h"
#include "store/time_bound.h"
#include "store/vector_index.h"
#include "store/words.h"

namespace kv::store {
namespace {

constexpr std::string_view kOrgColumns =
    "id, org_id, kind, title, summary, content, visibility, author_name, author_email, created_at, "
    "updated_at, "
    "occurred_at, source";

}  // namespace

Status OrgRecordStore::upsert_org_memory(const OrgMemory& record, int64_t fetched_at) {
    Statement* insert =
        KV_TRY(db_.cached("INSERT INTO org_memory(id, org_id, kind, title, summary, content, "
                          "visibility, author_name, author_email, "
                          "created_at, updated_at, occurred_at, source, fetched_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
                          "ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, title = "
                          "excluded.title, summary = excluded.summary, "
                          "content = excluded.content, visibility = excluded.visibility, "
                          "author_name = excluded.author_name, "
                          "author_email = excluded.author_email, updated_at = excluded.updated_at, "
                          "occurred_at = excluded.occurred_at, source = excluded.source, "
                          "fetched_at = excluded.fetched_at"));
    insert->bind_all(record.id, record.org_id, record.kind, record.title, record.summary,
                     record.content, record.visibility, record.author_name, record.author_email,
                     record.created_at, record.updated_at, record.occurred_at, record.source,
                     fetched_at);
    KV_TRY(insert->run());
    Statement* drop = KV_TRY(db_.cached(
        "DELETE FROM org_memory_vectors WHERE rid = (SELECT rid FROM org_memory WHERE id = ?1)"));
    drop->bind(1, record.id);
    return drop->run();
}

Result<int64_t> OrgRecordStore::prune_org_memory(std::span<const std::string> ids) {
    int64_t removed = 0;
    Status done = db_.transaction([&]() -> Status {
        KV_TRY(db_.exec("CREATE TEMP TABLE IF NOT EXISTS keep_ids(id TEXT PRIMARY KEY)"));
        KV_TRY(db_.exec("DELETE FROM keep_ids"));
        Statement* keep = KV_TRY(db_.cached("INSERT OR IGNORE INTO keep_ids(id) VALUES (?1)"));
        for (const std::string& id : ids) {
            keep->reset();
            keep->bind(1, id);
            KV_TRY(keep->run());
        }
        KV_TRY(db_.exec("DELETE FROM org_memory WHERE id NOT IN (SELECT id FROM keep_ids)"));
        removed = db_.changes();
        return db_.exec("DELETE FROM keep_ids");
    });
    if (!done) return fail(done.error());
    return removed;
}

Result<OrgMemoryStats> OrgRecordStore::org_memory_stats() {
    Statement* select = KV_TRY(db_.cached("SELECT COUNT(*), MAX(fetched_at) FROM org_memory"));
    OrgMemoryStats stats;
    if (KV_TRY(select->step())) {
        stats.count = select->int64(0);
        stats.newest_fetch = select->optional_int64(1);
    }
    select->reset();
    return stats;
}

Result<std::vector<std::pair<int64_t, std::string>>> OrgRecordStore::org_memory_without_vectors(
    uint32_t limit) {
    Statement* select = KV_TRY(
        db_.cached("SELECT m.rid, m.title || '. ' || m.summary || ' ' || substr(m.content, 1, "
                   "1500) FROM org_memory m "
                   "WHERE NOT EXISTS (SELECT 1 FROM org_memory_vectors v WHERE v.rid = m.rid) "
                   "ORDER BY m.updated_at DESC LIMIT ?1"));
    select->bind(1, int64_t{limit});
    std::vector<std::pair<int64_t, std::string>> out;
    while (true) {
        auto more = select->step();
        if (!more) {
            select->reset();
            return fail(more.error());
        }
        if (!*more) break;
        auto rid = read_int64(*select, 0);
        auto text = read_text(*select, 1);
        if (!rid || !text) {
            select->reset();
            return fail(!rid ? rid.error() : text.error());
        }
        out.emplace_back(*rid, *text);
    }
    select->reset();
    return out;
}

Status OrgRecordStore::put_org_memory_vector(int64_t rid, std::string_view model,
                                             std::span<const float> vector) {
    Statement* insert = KV_TRY(
        db_.cached("INSERT INTO org_memory_vectors(rid, model, vec) VALUES (?1, ?2, ?3) "
                   "ON CONFLICT(rid) DO UPDATE SET model = excluded.model, vec = excluded.vec"));
    const std::vector<uint8_t> blob = vec_to_blob(vector);
    insert->bind(1, rid).bind(2, model).bind(3, Blob(blob));
    return insert->run();
}

Result<std::vector<OrgMemory>> OrgRecordStore::search_org_memory(
    std::string_view query, std::optional<std::span<const float>> vector, uint32_t limit) {
    const TimeBound bound(db_);
    std::unordered_map<int64_t, double> scores;
    const int64_t wanted = int64_t{limit} * 4;
    const std::vector<std::string> terms = fts_terms(query);
    if (!terms.empty()) {
        Statement* match =
            KV_TRY(db_.cached("SELECT rowid FROM org_memory_fts WHERE org_memory_fts MATCH ?1 "
                              "ORDER BY bm25(org_memory_fts) LIMIT ?2"));
        auto run = [&](const std::string& expression) -> Result<std::vector<int64_t>> {
            match->bind(1, expression).bind(2, wanted);
            std::vector<int64_t> rids;
            while (true) {
                auto more = match->step();
                if (!more) {
                    match->reset();
                    return fail(more.error());
                }
                if (!*more) break;
                rids.push_back(match->int64(0));
            }
            match->reset();
            return rids;
        };
        std::vector<int64_t> ranked = KV_TRY(run(all_terms(terms)));
        if (ranked.empty() && terms.size() > 1) ranked = KV_TRY(run(any_term(terms)));
        for (size_t r = 0; r < ranked.size(); ++r)
            scores[ranked[r]] += 1.0 / (60.0 + static_cast<double>(r));
    }
    if (vector && limit > 0) {
        float squares = 0.0f;
        for (float x : *vector) squares += x * x;
        const float norm = std::max(std::sqrt(squares), 0.000001f);
        Statement* rows = KV_TRY(db_.cached("SELECT rid, vec FROM org_memory_vectors"));
        auto scanned = scan_org_vectors(*rows, *vector, norm);
        rows->reset();
        std::vector<std::pair<int64_t, float>> scored = KV_TRY(std::move(scanned));
        std::stable_sort(scored.begin(), scored.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        for (size_t r = 0; r < scored.size() && static_cast<int64_t>(r) < wanted; ++r) {
            if (scored[r].second < 0.35f) break;
            scores[scored[r].first] += 1.0 / (60.0 + static_cast<double>(r));
        }
    }
    std::vector<std::pair<int64_t, double>> fused(scores.begin(), scores.end());
    std::sort(fused.begin(), fused.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    if (fused.size() > limit) fused.resize(limit);
    Statement* fetch = KV_TRY(db_.cached(std::string("SELECT ") + std::string(kOrgColumns) +
                                         " FROM org_memory WHERE rid = ?1"));
    std::vector<OrgMemory> out;
    for (const auto& [rid, score] : fused) {
        fetch->bind(1, rid);
        auto found = fetch->step();
        if (!found) {
            fetch->reset();
            return fail(found.error());
        }
        if (*found) {
            auto record = OrgMemory::from_row(*fetch);
            if (!record) {
                fetch->reset();
                return fail(record.error());
            }
            out.push_back(std::move(*record));
        }
        fetch->reset();
    }
    return out;
}

Result<std::vector<OrgMemory>> OrgRecordStore::org_memories(std::optional<std::string_view> kind,
                                                            std::optional<std::string_view> query,
                                                            uint32_t limit) {
    if (query && !base::trim(*query).empty()) {
        std::vector<OrgMemory> found =
            KV_TRY(search_org_memory(base::trim(*query), std::nullopt, limit * 2));
        std::vector<OrgMemory> out;
        for (OrgMemory& record : found) {
            if (out.size() >= limit) break;
            if (!kind || record.kind == *kind) out.push_back(std::move(record));
        }
        return out;
    }
    return recent_org_memories(kind, limit);
}

}  // namespace kv::store
