// The meetings table: a recording's row and activity, its status, titles, voices, notes, the
// listing and the transcript. Called under the Store lock.
#include <array>
#include <filesystem>
#include <limits>
#include <system_error>

#include "store/columns.h"
#include "store/meetings.h"
#include "store/memory_card.h"
#include "store/snapshot_insert.h"
#include "store/store.h"

namespace kv::store {
namespace {

namespace fs = std::filesystem;

// The snapshot of what was on screen during the meeting starts so; it is no transcript.
constexpr std::string_view kScreenSnapshotPrefix = "On screen during the meeting:\n";

bool holds_mic_file(const std::optional<std::string>& audio_dir) {
    if (!audio_dir) return false;
    std::error_code ec;
    return fs::is_regular_file(fs::path(*audio_dir) / "mic.wav", ec);
}

std::string speakers_to_json(const std::vector<Speaker>& speakers) {
    return json::to_text(speakers);
}

// The columns that meeting_from_row reads, each meeting with its activity's memory.
constexpr std::string_view kMeetingSelect =
    "SELECT mt.id, mt.activity_id, mt.title, mt.started_at, mt.ended_at, mt.status, mt.detail, "
    "m.title, "
    "m.summary, mt.notes, mt.attendees, mt.audio_dir, mt.speakers\n"
    "             FROM meetings mt LEFT JOIN memories m ON m.activity_id = mt.activity_id";

Result<Meeting> meeting_from_row(const Statement& row) {
    Meeting m;
    m.id = KV_TRY(read_int64(row, 0));
    m.activity_id = KV_TRY(read_int64(row, 1));
    m.title = KV_TRY(read_text(row, 2));
    m.started_at = KV_TRY(read_int64(row, 3));
    m.ended_at = KV_TRY(read_optional_int64(row, 4));
    m.status = KV_TRY(read_text(row, 5));
    m.detail = KV_TRY(read_text(row, 6));
    m.memory_title = KV_TRY(read_optional_text(row, 7));
    m.memory_summary = KV_TRY(read_optional_text(row, 8));
    m.notes = KV_TRY(read_text(row, 9));
    m.attendees = KV_TRY(json_list_column(row, 10));
    m.has_audio = holds_mic_file(KV_TRY(read_optional_text(row, 11)));
    m.speakers = speakers_json(KV_TRY(read_text(row, 12)));
    return m;
}

Result<WorkMeeting> work_meeting_from_row(const Statement& row) {
    WorkMeeting m;
    m.id = KV_TRY(read_int64(row, 0));
    m.title = KV_TRY(read_text(row, 1));
    m.started_at = KV_TRY(read_int64(row, 2));
    m.ended_at = KV_TRY(read_optional_int64(row, 3));
    m.notes = KV_TRY(read_text(row, 4));
    m.attendees = KV_TRY(json_list_column(row, 5));
    return m;
}

// Every occurrence of `from` in `text` replaced by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t at = 0;
    for (size_t found; (found = text.find(from, at)) != std::string_view::npos;
         at = found + from.size()) {
        out.append(text.substr(at, found - at));
        out.append(to);
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace

const json::Record<Speaker>& Speaker::json_record() {
    static const std::array fields{KV_JSON_FIELD(Speaker, label), KV_JSON_FIELD(Speaker, name)};
    static const json::Record<Speaker> record("Speaker", fields);
    return record;
}

std::vector<Speaker> speakers_json(std::string_view text) {
    auto list = json::from_text<std::vector<Speaker>>(text);
    return list ? std::move(*list) : std::vector<Speaker>{};
}

const json::Record<Meeting>& Meeting::json_record() {
    using M = Meeting;
    static const std::array fields{
        json::field<&M::id>("id"),
        json::field<&M::activity_id>("activityId"),
        json::field<&M::title>("title"),
        json::field<&M::started_at>("startedAt"),
        json::field<&M::ended_at>("endedAt"),
        json::field<&M::status>("status"),
        json::field<&M::detail>("detail"),
        json::field<&M::memory_title>("memoryTitle"),
        json::field<&M::memory_summary>("memorySummary"),
        json::field<&M::notes>("notes"),
        json::field<&M::attendees>("attendees"),
        json::field<&M::has_audio>("hasAudio"),
        json::field<&M::speakers>("speakers"),
    };
    static const json::Record<Meeting> record("Meeting", fields);
    return record;
}

Result<std::pair<int64_t, int64_t>> MeetingStore::insert_meeting(std::string_view title,
                                                                 int64_t started_at,
                                                                 std::string_view audio_dir) {
    const int64_t activity_id = KV_TRY(self().insert_activity(
        kMeetingAppName, std::nullopt, title, std::nullopt, started_at, "personal"));
    KV_TRY(execute(db_,
                   "INSERT INTO meetings(activity_id, title, started_at, status, audio_dir) "
                   "VALUES (?1, ?2, ?3, 'recording', ?4)",
                   activity_id, title, started_at, audio_dir));
    return std::pair{db_.last_insert_rowid(), activity_id};
}

Status MeetingStore::set_meeting_status(int64_t meeting_id, std::string_view status,
                                        std::string_view detail, std::optional<int64_t> ended_at) {
    return execute(db_,
                   "UPDATE meetings SET status = ?2, detail = ?3, ended_at = COALESCE(?4, "
                   "ended_at) WHERE id = ?1",
                   meeting_id, status, detail, ended_at);
}

Result<int64_t> MeetingStore::meeting_activity_id(int64_t meeting_id) {
    auto query = KV_TRY(db_.prepare("SELECT activity_id FROM meetings WHERE id = ?1"));
    query.bind(1, meeting_id);
    KV_TRY(first_row(query));
    return read_int64(query, 0);
}

Result<std::optional<std::string>> MeetingStore::meeting_audio_dir(int64_t meeting_id) {
    auto query = KV_TRY(db_.prepare("SELECT audio_dir FROM meetings WHERE id = ?1"));
    query.bind(1, meeting_id);
    KV_TRY(first_row(query));
    return read_optional_text(query, 0);
}

Status MeetingStore::rename_meeting(int64_t meeting_id, std::string_view title) {
    const int64_t activity_id = KV_TRY(meeting_activity_id(meeting_id));
    KV_TRY(execute(db_, "UPDATE meetings SET title = ?2 WHERE id = ?1", meeting_id, title));
    return execute(db_, "UPDATE activities SET window_title = ?2 WHERE id = ?1", activity_id,
                   title);
}

Result<int64_t> MeetingStore::rename_speaker(int64_t meeting_id, std::string_view label,
                                             std::string_view name) {
    const int64_t activity_id = KV_TRY(meeting_activity_id(meeting_id));
    const std::string search = "] " + std::string(label) + ": ";
    const std::string replacement = "] " + std::string(name) + ": ";
    struct Row {
        int64_t id;
        std::string text;
        std::optional<std::string> raw;
    };
    std::vector<Row> rows;
    // One transaction: a failure half-way must not leave some lines renamed and others not.
    Status renamed = db_.transaction([&]() -> Status {
        {
            auto query =
                KV_TRY(db_.prepare("SELECT id, text, raw_text FROM snapshots WHERE activity_id = "
                                   "?1 AND (instr(text, ?2) > 0 OR "
                                   "instr(COALESCE(raw_text, ''), ?2) > 0)"));
            query.bind_all(activity_id, search);
            while (KV_TRY(query.step()))
                rows.push_back({query.int64(0), query.text(1), query.optional_text(2)});
        }
        for (const Row& row : rows) {
            std::optional<std::string> raw;
            if (row.raw) raw = replace_all(*row.raw, search, replacement);
            KV_TRY(execute(db_, "UPDATE snapshots SET text = ?2, raw_text = ?3 WHERE id = ?1",
                           row.id, replace_all(row.text, search, replacement), raw));
        }
        std::vector<Speaker> speakers;
        {
            auto query = KV_TRY(db_.prepare("SELECT speakers FROM meetings WHERE id = ?1"));
            query.bind(1, meeting_id);
            KV_TRY(first_row(query));
            speakers = speakers_json(query.text(0));
        }
        for (Speaker& speaker : speakers)
            if (speaker.label == label || speaker.name == label) speaker.name = std::string(name);
        return set_meeting_speakers(meeting_id, speakers);
    });
    KV_TRY(renamed);
    drop_vector_cache();
    return static_cast<int64_t>(rows.size());
}

Status MeetingStore::set_meeting_notes(int64_t meeting_id, std::string_view notes,
                                       const std::vector<std::string>& attendees) {
    return execute(db_, "UPDATE meetings SET notes = ?2, attendees = ?3 WHERE id = ?1", meeting_id,
                   notes, string_list_to_json(attendees));
}

Status MeetingStore::set_meeting_speakers(int64_t meeting_id,
                                          const std::vector<Speaker>& speakers) {
    return execute(db_, "UPDATE meetings SET speakers = ?2 WHERE id = ?1", meeting_id,
                   speakers_to_json(speakers));
}

Result<std::vector<Meeting>> MeetingStore::list_meetings(int64_t limit) {
    auto query =
        KV_TRY(db_.prepare(std::string(kMeetingSelect) + " ORDER BY mt.started_at DESC LIMIT ?1"));
    query.bind(1, limit);
    return read_rows<Meeting>(query, meeting_from_row);
}

Result<std::optional<Meeting>> MeetingStore::find_meeting(int64_t meeting_id) {
    auto query = KV_TRY(db_.prepare(std::string(kMeetingSelect) + " WHERE mt.id = ?1 LIMIT 1"));
    query.bind(1, meeting_id);
    if (!KV_TRY(query.step())) return std::optional<Meeting>();
    return std::optional(KV_TRY(meeting_from_row(query)));
}

Status MeetingStore::delete_meeting_activity(int64_t activity_id) {
    drop_vector_cache();
    return execute(db_, "DELETE FROM activities WHERE id = ?1", activity_id);
}

Result<std::vector<WorkMeeting>> MeetingStore::work_meetings_done() {
    auto query = KV_TRY(db_.prepare(
        "SELECT mt.id, mt.title, mt.started_at, mt.ended_at, mt.notes, mt.attendees\n"
        "                 FROM meetings mt JOIN activities a ON a.id = mt.activity_id\n"
        "                 WHERE a.scope = 'work' AND mt.status = 'done' ORDER BY mt.id"));
    return read_rows<WorkMeeting>(query, work_meeting_from_row);
}

Result<std::optional<MeetingStart>> MeetingStore::meeting_started_near(int64_t at,
                                                                       int64_t tolerance_ms) {
    // Bounds, not abs(started_at - at): a start near the ends of the 64-bit range must not
    // overflow in SQL.
    constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t kHighest = std::numeric_limits<int64_t>::max();
    const int64_t low = at < kLowest + tolerance_ms ? kLowest : at - tolerance_ms;
    const int64_t high = at > kHighest - tolerance_ms ? kHighest : at + tolerance_ms;
    auto query = KV_TRY(db_.prepare(
        "SELECT id, started_at, status FROM meetings WHERE started_at BETWEEN ?1 AND ?2 "
        "ORDER BY started_at DESC, id DESC LIMIT 1"));
    query.bind_all(low, high);
    if (!KV_TRY(query.step())) return std::optional<MeetingStart>();
    MeetingStart found;
    found.id = KV_TRY(read_int64(query, 0));
    found.started_at = KV_TRY(read_int64(query, 1));
    found.status = KV_TRY(read_text(query, 2));
    return std::optional(std::move(found));
}

Result<int64_t> MeetingStore::replace_meeting_transcript(int64_t activity_id,
                                                         std::span<const std::string> chunks,
                                                         int64_t started_at, int64_t spacing_ms) {
    int64_t stored = 0;
    Status done = db_.transaction([&]() -> Status {
        KV_TRY(execute(
            db_,
            "DELETE FROM snapshots WHERE activity_id = ?1 AND substr(text, 1, length(?2)) <> ?2",
            activity_id, kScreenSnapshotPrefix));
        const int64_t removed = db_.changes();
        KV_TRY(execute(
            db_, "UPDATE activities SET snapshot_count = MAX(snapshot_count - ?2, 0) WHERE id = ?1",
            activity_id, removed));
        for (size_t i = 0; i < chunks.size(); ++i) {
            const int64_t at = started_at + static_cast<int64_t>(i) * spacing_ms;
            if (KV_TRY(insert_snapshot(db_, activity_id, at, chunks[i], ""))) ++stored;
        }
        return ok();
    });
    KV_TRY(std::move(done));
    return stored;
}

}  // namespace kv::store
