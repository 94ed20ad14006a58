#include "store/neighbour_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "store/columns.h"
#include "store/store.h"
#include "store/vector_index.h"

namespace kv::store {

Result<OrgMemory> OrgMemory::from_row(const Statement& row) {
    OrgMemory item;
    item.id = KV_TRY(read_text(row, 0));
    item.org_id = KV_TRY(read_text(row, 1));
    item.kind = KV_TRY(read_text(row, 2));
    item.title = KV_TRY(read_text(row, 3));
    item.summary = KV_TRY(read_text(row, 4));
    item.content = KV_TRY(read_text(row, 5));
    item.visibility = KV_TRY(read_text(row, 6));
    item.author_name = KV_TRY(read_text(row, 7));
    item.author_email = KV_TRY(read_text(row, 8));
    item.created_at = KV_TRY(read_int64(row, 9));
    item.updated_at = KV_TRY(read_int64(row, 10));
    item.occurred_at = KV_TRY(read_optional_int64(row, 11));
    item.source = KV_TRY(read_text(row, 12));
    return item;
}

Result<RetroActivity> retro_activity_from_row(const Statement& row) {
    RetroActivity activity;
    activity.id = KV_TRY(read_int64(row, 0));
    activity.app_name = KV_TRY(read_text(row, 1));
    activity.window_title = KV_TRY(read_text(row, 2));
    activity.url = KV_TRY(read_optional_text(row, 3));
    activity.started_at = KV_TRY(read_int64(row, 4));
    activity.ended_at = KV_TRY(read_int64(row, 5));
    activity.keep = KV_TRY(read_flag(row, 6));
    activity.kind = KV_TRY(read_text(row, 7));
    activity.confidence = KV_TRY(read_real(row, 8));
    activity.scope = KV_TRY(read_text(row, 9));
    activity.text_chars = static_cast<uint64_t>(std::max<int64_t>(0, KV_TRY(read_int64(row, 10))));
    return activity;
}

Result<std::pair<std::string, int64_t>> value_count_from_row(const Statement& row) {
    std::string value = KV_TRY(read_text(row, 0));
    return std::pair<std::string, int64_t>(std::move(value), KV_TRY(read_int64(row, 1)));
}

Result<std::pair<int64_t, int64_t>> integer_pair_from_row(const Statement& row) {
    const int64_t first = KV_TRY(read_int64(row, 0));
    return std::pair<int64_t, int64_t>(first, KV_TRY(read_int64(row, 1)));
}

Result<Entity> entity_from_row(const Statement& row) {
    Entity entity;
    entity.id = KV_TRY(read_int64(row, 0));
    entity.kind = KV_TRY(read_text(row, 1));
    entity.name = KV_TRY(read_text(row, 2));
    entity.mentions = KV_TRY(read_int64(row, 3));
    entity.first_seen = KV_TRY(read_int64(row, 4));
    entity.last_seen = KV_TRY(read_int64(row, 5));
    return entity;
}

Result<PersonRow> person_from_row(const Statement& row) {
    PersonRow person;
    person.id = KV_TRY(read_int64(row, 0));
    person.name = KV_TRY(read_text(row, 1));
    person.value = KV_TRY(read_int64(row, 2));
    return person;
}

Result<FactHit> fact_hit_from_row(const Statement& row) {
    FactHit hit;
    hit.fact = KV_TRY(fact_from_row(row));
    hit.activity_id = KV_TRY(read_int64(row, 9));
    hit.title = KV_TRY(read_text(row, 10));
    return hit;
}

Result<Task> task_from_row(const Statement& row) {
    Task task;
    task.id = KV_TRY(read_int64(row, 0));
    task.memory_id = KV_TRY(read_int64(row, 1));
    task.text = KV_TRY(read_text(row, 2));
    task.status = KV_TRY(read_text(row, 3));
    task.created_at = KV_TRY(read_int64(row, 4));
    task.title = KV_TRY(read_text(row, 5));
    task.app_name = KV_TRY(read_text(row, 6));
    task.started_at = KV_TRY(read_int64(row, 7));
    task.activity_id = KV_TRY(read_int64(row, 8));
    return task;
}

Result<OpenTaskMemory> open_task_memory_from_row(const Statement& row) {
    OpenTaskMemory entry;
    entry.memory_id = KV_TRY(read_int64(row, 0));
    entry.kind = KV_TRY(read_text(row, 1));
    entry.url = KV_TRY(read_optional_text(row, 2));
    return entry;
}

Result<MemoryFactRow> memory_fact_from_row(const Statement& row) {
    return MemoryFactRow{.id = KV_TRY(read_int64(row, 0)),
                         .memory_id = KV_TRY(read_int64(row, 1)),
                         .subject = KV_TRY(read_text(row, 2)),
                         .attribute = KV_TRY(read_text(row, 3)),
                         .value = KV_TRY(read_text(row, 4)),
                         .as_of = KV_TRY(read_int64(row, 5)),
                         .owner = KV_TRY(read_text(row, 6)),
                         .stance = KV_TRY(read_text(row, 7)),
                         .status = KV_TRY(read_text(row, 8)),
                         .origin = KV_TRY(read_text(row, 9))};
}

Result<MemoryTaskRow> memory_task_from_row(const Statement& row, int first) {
    return MemoryTaskRow{.id = KV_TRY(read_int64(row, first)),
                         .text = KV_TRY(read_text(row, first + 1)),
                         .status = KV_TRY(read_text(row, first + 2)),
                         .created_at = KV_TRY(read_int64(row, first + 3)),
                         .closed_at = KV_TRY(read_optional_int64(row, first + 4)),
                         .owner = KV_TRY(read_text(row, first + 5))};
}

namespace {

// Eight running sums: a single sum makes every addition wait for the one before it, which
// took most of a search over tens of thousands of stored vectors once their pages were cached.
constexpr size_t kLanes = 8;

float lane_total(const float (&lanes)[kLanes]) {
    return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) +
           ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
}

}  // namespace

float org_vector_similarity(std::span<const uint8_t> blob, std::span<const float> query,
                            float query_norm) {
    // The stored values are read from the blob in place (little-endian, as they were written).
    const size_t count = blob.size() / sizeof(float);
    const size_t shared = std::min(count, query.size());
    auto stored = [&](size_t i) {
        float x;
        std::memcpy(&x, blob.data() + i * sizeof(float), sizeof(float));
        return x;
    };
    float dot[kLanes] = {};
    float squares[kLanes] = {};
    size_t i = 0;
    for (; i + kLanes <= shared; i += kLanes) {
        for (size_t lane = 0; lane < kLanes; ++lane) {
            const float x = stored(i + lane);
            dot[lane] += x * query[i + lane];
            squares[lane] += x * x;
        }
    }
    for (; i < shared; ++i) {
        const float x = stored(i);
        dot[i % kLanes] += x * query[i];
        squares[i % kLanes] += x * x;
    }
    for (; i + kLanes <= count; i += kLanes) {
        for (size_t lane = 0; lane < kLanes; ++lane) {
            const float x = stored(i + lane);
            squares[lane] += x * x;
        }
    }
    for (; i < count; ++i) {
        const float x = stored(i);
        squares[i % kLanes] += x * x;
    }
    const float stored_norm = std::max(std::sqrt(lane_total(squares)), 0.000001f);
    return lane_total(dot) / (stored_norm * std::max(query_norm, 0.000001f));
}

Result<std::vector<std::pair<int64_t, float>>> scan_org_vectors(Statement& rows,
                                                                std::span<const float> query,
                                                                float query_norm) {
    std::vector<std::pair<int64_t, float>> scored;
    while (KV_TRY(rows.step())) {
        auto rid = read_int64(rows, 0);
        auto vec = read_blob_view(rows, 1);
        if (!rid || !vec) continue;
        scored.emplace_back(*rid, org_vector_similarity(*vec, query, query_norm));
    }
    return scored;
}

Result<std::vector<RetroActivity>> MemoryCardStore::activities_with_memories_since(int64_t since) {
    Statement select =
        KV_TRY(db_.prepare("SELECT a.id, a.app_name, a.window_title, a.url, a.started_at, "
                           "a.ended_at, m.keep, m.kind, m.confidence, a.scope, "
                           "length(m.title) + length(m.summary) + length(m.people) + "
                           "length(m.organizations) + length(m.dates) + "
                           "length(m.numbers) + length(m.projects) + length(m.decisions) "
                           "FROM activities a JOIN memories m ON m.activity_id = a.id WHERE "
                           "a.started_at >= ?1 ORDER BY a.started_at"));
    select.bind(1, since);
    return read_rows<RetroActivity>(select, retro_activity_from_row);
}

}  // namespace kv::store
