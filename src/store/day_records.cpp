// Recaps, alignment days and the counts of the status and settings views.
#include "store/day_records.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "store/columns.h"
#include "store/neighbour_rows.h"
#include "store/store.h"

namespace kv::store {
namespace {

// The size of a file that may be missing or unreadable: 0 then.
uint64_t size_or_zero(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<uint64_t>(size);
}

Result<AlignmentDay> alignment_day_from_row(const Statement& row) {
    AlignmentDay day;
    day.day = KV_TRY(read_text(row, 0));
    day.score = KV_TRY(read_real(row, 1));
    day.memories = KV_TRY(read_int64(row, 2));
    day.near = KV_TRY(read_int64(row, 3));
    return day;
}

Result<int64_t> count(Statement& statement) {
    KV_TRY(first_row(statement));
    return read_int64(statement, 0);
}

}  // namespace

const json::Record<CaptureCounts>& CaptureCounts::json_record() {
    static const std::array fields{
        json::field<&CaptureCounts::activities>("activities"),
        json::field<&CaptureCounts::snapshots>("snapshots"),
        json::field<&CaptureCounts::activities_today>("activitiesToday"),
        json::field<&CaptureCounts::db_size_bytes>("dbSizeBytes"),
    };
    static const json::Record<CaptureCounts> record("CaptureCounts", fields);
    return record;
}

Status DayRecordStore::put_recap(std::string_view day, std::string_view text, int64_t generated_at,
                                 std::string_view sources) {
    return execute(
        db_,
        "INSERT INTO recaps(day, text, generated_at, sources) VALUES (?1, ?2, ?3, ?4)\n"
        "             ON CONFLICT(day) DO UPDATE SET text = excluded.text, generated_at = "
        "excluded.generated_at, sources = excluded.sources",
        day, text, generated_at, sources);
}

Result<std::optional<Recap>> DayRecordStore::recap(std::string_view day) {
    Statement select =
        KV_TRY(db_.prepare("SELECT text, generated_at, sources FROM recaps WHERE day = ?1"));
    select.bind(1, day);
    if (!KV_TRY(select.step())) return std::optional<Recap>();
    Recap recap;
    recap.day = std::string(day);
    recap.text = KV_TRY(read_text(select, 0));
    recap.generated_at = KV_TRY(read_int64(select, 1));
    recap.sources = KV_TRY(read_text(select, 2));
    return std::optional<Recap>(std::move(recap));
}

Result<std::pair<int64_t, int64_t>> DayRecordStore::scope_counts(int64_t from, int64_t to) {
    Statement select =
        KV_TRY(db_.prepare("SELECT COALESCE(SUM(scope = 'work'), 0), COALESCE(SUM(scope != "
                           "'work'), 0) FROM activities WHERE started_at "
                           ">= ?1 AND started_at < ?2"));
    select.bind_all(from, to);
    KV_TRY(first_row(select));
    return integer_pair_from_row(select);
}

Result<CaptureCounts> DayRecordStore::capture_counts(int64_t since) {
    CaptureCounts counts;
    Statement activities = KV_TRY(db_.prepare("SELECT COUNT(*) FROM activities"));
    counts.activities = KV_TRY(count(activities));
    Statement snapshots = KV_TRY(db_.prepare("SELECT COUNT(*) FROM snapshots"));
    counts.snapshots = KV_TRY(count(snapshots));
    Statement today = KV_TRY(db_.prepare("SELECT COUNT(*) FROM activities WHERE started_at >= ?1"));
    today.bind(1, since);
    counts.activities_today = KV_TRY(count(today));
    if (!path_.empty()) {
        std::filesystem::path wal = path_, shm = path_;
        wal += "-wal";
        shm += "-shm";
        counts.db_size_bytes = size_or_zero(path_) + size_or_zero(wal) + size_or_zero(shm);
    }
    return counts;
}

Result<std::vector<AlignmentDay>> DayRecordStore::alignment_days(int64_t n) {
    Statement select = KV_TRY(db_.prepare(
        "SELECT day, score, memories, near FROM alignment_days ORDER BY day DESC LIMIT ?1"));
    select.bind(1, n);
    std::vector<AlignmentDay> days =
        KV_TRY(read_rows<AlignmentDay>(select, alignment_day_from_row));
    std::ranges::reverse(days);  // the newest n days, oldest first
    return days;
}

Status DayRecordStore::put_alignment_day(const AlignmentDay& row) {
    return execute(
        db_,
        "INSERT INTO alignment_days(day, score, memories, near) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(day) DO UPDATE SET score = excluded.score, memories = excluded.memories, "
        "near = excluded.near",
        row.day, row.score, row.memories, row.near);
}

Result<std::vector<std::pair<std::string, int64_t>>> DayRecordStore::minutes_by_app(int64_t from,
                                                                                    int64_t to) {
    Statement select = KV_TRY(
        db_.prepare("SELECT app_name, SUM(ended_at - started_at) / 60000 AS mins FROM activities\n"
                    "             WHERE started_at >= ?1 AND started_at < ?2 GROUP BY app_name "
                    "HAVING mins > 0 ORDER BY mins DESC "
                    "LIMIT 8"));
    select.bind_all(from, to);
    return read_rows<std::pair<std::string, int64_t>>(select, value_count_from_row);
}

}  // namespace kv::store
