// The memory side of the vectors: the memory_vectors table, the memory index held by the Store
// (loaded on first use, appended to as vectors are stored), and the search by meaning. The
// table is the truth; the index may hold rows whose memory is gone, so every candidate is
// checked against the database before it is returned.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "store/columns.h"
#include "store/memory_queries.h"
#include "store/store.h"
#include "store/vector_index.h"

namespace kv::store {
namespace {

// The bytes of the activity's own text in the text a memory is embedded from.
constexpr size_t kMemoryEmbedTextBudget = 800;

}  // namespace

Status MemoryVectorStore::put_memory_vector(int64_t memory_id, std::string_view model,
                                            std::span<const float> vector) {
    Statement upsert = KV_TRY(db_.prepare(
        "INSERT INTO memory_vectors(memory_id, model, vec) VALUES (?1, ?2, ?3)\n"
        "ON CONFLICT(memory_id) DO UPDATE SET model = excluded.model, vec = excluded.vec"));
    const std::vector<uint8_t> blob = vec_to_blob(vector);
    upsert.bind_all(memory_id, model, Blob(blob));
    KV_TRY(upsert.run());

    std::lock_guard cells(vectors_->mutex);
    ++vectors_->changes;
    std::optional<VectorIndex>& memory_index = vectors_->memory;
    if (!memory_index) return ok();  // the next load reads the stored row
    VectorIndex& index = *memory_index;
    // A deleted memory's id can be given to a new memory: the index still answers with the old
    // vector for it, so forget the index and let the next search read the table again. (Also
    // when a load by the read connection already saw this row.)
    if (std::find(index.ids.begin(), index.ids.end(), memory_id) != index.ids.end()) {
        memory_index.reset();
        return ok();
    }
    if (index.takes(vector.size())) index.push(memory_id, vector);
    return ok();
}

Result<std::vector<std::pair<int64_t, float>>> MemoryVectorStore::semantic_memories(
    std::span<const float> query, bool kept_only, uint32_t limit) {
    MeaningScan scan = KV_TRY(start_semantic_memories(query, kept_only, limit));
    return finish_semantic_memories(scan);
}

namespace {

constexpr std::string_view kMemoryVectorsSelect = "SELECT memory_id, vec FROM memory_vectors";

size_t wanted_candidates(uint32_t limit) {
    return static_cast<size_t>(limit) * 4 + 16;
}

}  // namespace

Result<MemoryVectorStore::MeaningScan> MemoryVectorStore::start_semantic_memories(
    std::span<const float> query, bool kept_only, uint32_t limit) {
    MeaningScan scan;
    scan.kept_only_ = kept_only;
    scan.limit_ = limit;
    scan.scan_ = KV_TRY(start_vector_scan(&VectorCells::memory, kMemoryVectorsSelect, query,
                                          wanted_candidates(limit)));
    return scan;
}

Result<std::vector<std::pair<int64_t, float>>> MemoryVectorStore::finish_semantic_memories(
    MeaningScan& scan) {
    const uint32_t limit = scan.limit_;
    const bool kept_only = scan.kept_only_;
    const std::vector<std::pair<int64_t, float>> candidates =
        KV_TRY(finish_vector_scan(*scan.scan_));

    // The check reads two small indexes, not the tables: a vector's row fills most of a page
    // and a memory's is long, and every page read is decrypted, for each of up to 4n + 16
    // candidates. One statement asks for all of them (the ids are integers written in
    // decimal); the candidates that pass are then taken in their order.
    std::vector<std::pair<int64_t, float>> found;
    if (candidates.empty()) return found;
    std::vector<int64_t> ids;
    for (const auto& candidate : candidates) ids.push_back(candidate.first);
    Statement check = KV_TRY(db_.prepare(
        kept_only
            ? fmt::format(
                  "SELECT m.id FROM memories m INDEXED BY idx_memories_kept JOIN memory_vectors v "
                  "INDEXED "
                  "BY idx_memory_vectors_memory ON v.memory_id = m.id WHERE m.id IN ({}) AND {}",
                  fmt::join(ids, ","), kKeptCondition)
            : fmt::format("SELECT v.memory_id FROM memory_vectors v INDEXED BY "
                          "idx_memory_vectors_memory WHERE "
                          "v.memory_id IN ({})",
                          fmt::join(ids, ","))));
    std::unordered_set<int64_t> present;
    while (KV_TRY(check.step())) present.insert(KV_TRY(read_int64(check, 0)));
    for (const auto& candidate : candidates) {
        if (found.size() >= limit) break;
        if (present.contains(candidate.first)) found.push_back(candidate);
    }
    return found;
}

namespace {

// The load of an in-memory vector index from its table: `select` reads (id, vector blob) rows;
// a vector whose length the index does not take is left out.
Result<VectorIndex> load_vector_index(Connection& db, std::string_view select) {
    Statement rows = KV_TRY(db.prepare(select));
    VectorIndex loaded;
    while (KV_TRY(rows.step())) {
        const int64_t id = KV_TRY(read_int64(rows, 0));
        const std::vector<float> vector = vec_from_blob(KV_TRY(read_blob(rows, 1)));
        if (loaded.takes(vector.size())) loaded.push(id, vector);
    }
    return loaded;
}

}  // namespace

Result<std::unique_ptr<StoreCore::VectorScan>> StoreCore::start_vector_scan(
    VectorCell cell, std::string_view select, std::span<const float> query, size_t wanted) {
    auto scan = std::make_unique<VectorScan>();
    scan->cell_ = cell;
    scan->select_ = select;
    scan->query_.assign(query.begin(), query.end());
    scan->wanted_ = wanted;
    scan->changes_seen_ = vector_changes_before_reading();  // before the search's first statement
    scan->cells_ = vectors_;
    {
        std::lock_guard cells(vectors_->mutex);
        std::optional<VectorIndex>& index = (*vectors_).*cell;
        if (!index) {
            std::optional<VectorIndex>& into =
                vectors_->changes == scan->changes_seen_ ? index : scan->not_kept_;
            into = KV_TRY(load_vector_index(db_, scan->select_));
        }
    }
    VectorScan* s = scan.get();
    auto run = [s] {
        if (s->not_kept_) {
            s->nearest_ = s->not_kept_->top_k(s->query_, s->wanted_);
            return;
        }
        std::lock_guard held(s->cells_->mutex);
        const std::optional<VectorIndex>& index = (*s->cells_).*(s->cell_);
        // Gone when a write dropped it since the load: scanned again in finish.
        if (index) s->nearest_ = index->top_k(s->query_, s->wanted_);
    };
    try {
        scan->scanning_ = std::jthread(run);
    } catch (const std::system_error&) {
        run();  // a thread the system will not start: the scan runs here
    }
    return scan;
}

Result<std::vector<std::pair<int64_t, float>>> StoreCore::finish_vector_scan(VectorScan& scan) {
    if (scan.scanning_.joinable()) scan.scanning_.join();
    if (!scan.nearest_) {
        std::lock_guard cells(vectors_->mutex);
        std::optional<VectorIndex>& index = (*vectors_).*(scan.cell_);
        std::optional<VectorIndex>& into =
            vectors_->changes == scan.changes_seen_ ? index : scan.not_kept_;
        if (!index) into = KV_TRY(load_vector_index(db_, scan.select_));
        scan.nearest_ = (index ? *index : *scan.not_kept_).top_k(scan.query_, scan.wanted_);
    }
    return std::move(*scan.nearest_);
}

uint64_t StoreCore::vector_changes() {
    std::lock_guard cells(vectors_->mutex);
    return vectors_->changes;
}

uint64_t StoreCore::vector_changes_before_reading() {
    if (read_only_ && !sqlite3_get_autocommit(db_.handle())) return read_began_at_;
    return vector_changes();
}

void StoreCore::drop_vector_cache() {
    std::lock_guard cells(vectors_->mutex);
    ++vectors_->changes;
    vectors_->memory.reset();
    vectors_->file.reset();
}

Result<std::vector<int64_t>> MemoryVectorStore::memories_without_vectors(uint32_t limit) {
    // Asked at every idle pass of the memory engine. Once every memory has its vector the walk
    // goes through all of them: each is looked up in the small index of the vectors' ids, not
    // in the vectors table, whose rows fill a page each (a second a pass at 100,000 memories).
    Statement select = KV_TRY(db_.prepare(
        "SELECT id FROM memories m WHERE NOT EXISTS (SELECT 1 FROM memory_vectors v INDEXED BY "
        "idx_memory_vectors_memory WHERE v.memory_id = m.id) ORDER BY id DESC LIMIT ?1"));
    select.bind(1, static_cast<int64_t>(limit));
    return read_rows<int64_t>(select, [](const Statement& row) { return read_int64(row, 0); });
}

Result<std::string> MemoryVectorStore::memory_embed_text(int64_t memory_id) {
    Statement select =
        KV_TRY(db_.prepare("SELECT m.title, m.summary, m.people, m.organizations, m.dates, "
                           "m.numbers, m.activity_id FROM memories m WHERE "
                           "m.id = ?1"));
    select.bind(1, memory_id);
    KV_TRY(first_row(select));
    const int64_t activity_id = KV_TRY(read_int64(select, 6));
    std::string columns[6];
    for (int i = 0; i < 6; ++i) columns[i] = KV_TRY(read_text(select, i));
    // The lists go in as stored, as the text of their JSON arrays.
    const std::string activity_text =
        KV_TRY(self().snapshot_texts(activity_id, kMemoryEmbedTextBudget));
    return fmt::format("search_document: {}\n{}\n{} {} {} {}\n{}", columns[0], columns[1],
                       columns[2], columns[3], columns[4], columns[5], activity_text);
}

}  // namespace kv::store
