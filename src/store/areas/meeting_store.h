// Meeting recordings, their transcripts and speakers (store/meeting_rows.cpp).
// An area of the Store (store/area.h): callers reach these through store/store.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/area.h"

namespace kv::store {

struct Meeting;
struct MeetingStart;
struct Speaker;
struct WorkMeeting;

class MeetingStore : public StoreArea<MeetingStore> {
  public:
    // A new recording: its activity ("Meeting", personal, ending at its start) and its row
    // ('recording'), in two statements (a failed second leaves the activity). Answers
    // (meeting id, activity id).
    [[nodiscard]] Result<std::pair<int64_t, int64_t>> insert_meeting(std::string_view title,
                                                                     int64_t started_at,
                                                                     std::string_view audio_dir);
    // An absent `ended_at` keeps the stored one.
    [[nodiscard]] Status set_meeting_status(int64_t meeting_id, std::string_view status,
                                            std::string_view detail,
                                            std::optional<int64_t> ended_at);
    // The meeting's and its activity's title; no row fails with kNoRows and changes nothing.
    [[nodiscard]] Status rename_meeting(int64_t meeting_id, std::string_view title);
    // Renames the voice `label` in every transcript line ("] {label}: ") of the meeting's
    // snapshots and in its speaker list (entries whose label or name is `label`), then drops
    // the vector cache. Answers the number of snapshots that held the label.
    [[nodiscard]] Result<int64_t> rename_speaker(int64_t meeting_id, std::string_view label,
                                                 std::string_view name);
    [[nodiscard]] Result<int64_t> meeting_activity_id(int64_t meeting_id);
    [[nodiscard]] Result<std::optional<std::string>> meeting_audio_dir(int64_t meeting_id);
    [[nodiscard]] Status set_meeting_notes(int64_t meeting_id, std::string_view notes,
                                           const std::vector<std::string>& attendees);
    [[nodiscard]] Status set_meeting_speakers(int64_t meeting_id,
                                              const std::vector<Speaker>& speakers);
    // Newest start first, at most `limit`.
    [[nodiscard]] Result<std::vector<Meeting>> list_meetings(int64_t limit);
    // One meeting by its id; none when no row has it.
    [[nodiscard]] Result<std::optional<Meeting>> find_meeting(int64_t meeting_id);
    // Drops the vector cache and deletes the activity; its meeting row, snapshots and memories
    // (with their facts, tasks and vectors) go with it.
    [[nodiscard]] Status delete_meeting_activity(int64_t activity_id);
    // The 'done' meetings whose activity is in the work scope, in id order.
    [[nodiscard]] Result<std::vector<WorkMeeting>> work_meetings_done();
    // The newest-started meeting whose start lies within `tolerance_ms` of `at`, over the
    // whole table; none when there is none.
    [[nodiscard]] Result<std::optional<MeetingStart>> meeting_started_near(int64_t at,
                                                                           int64_t tolerance_ms);
    // The meeting's transcript: in one transaction, the activity's earlier transcript
    // snapshots go (not the one of what was on screen) and each chunk is stored as written,
    // chunk i at `started_at + i * spacing_ms`. Answers the number stored.
    [[nodiscard]] Result<int64_t> replace_meeting_transcript(int64_t activity_id,
                                                             std::span<const std::string> chunks,
                                                             int64_t started_at,
                                                             int64_t spacing_ms);
};

}  // namespace kv::store
