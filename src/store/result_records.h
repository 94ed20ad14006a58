// Records of the store's tables as command results carry them to the front end: 
// conversations and their messages, board links and notes, the capture counts, meetings, the
// file index's counts and the memory counts. (Activities and snapshots are in
// store/activities.h, memory cards in store/memory_card.h, the knowledge records in
// store/knowledge_records.h.) Plain values, copied freely; the queries that fill them run under
// the Store lock, the writers below need none.
//
// Each record has one writer into a json::Writer (bridge/answer_writer.h says how results are
// written): every key always present, in the order given beside the record, an absent value
// as null, times in milliseconds since 1970, lists as arrays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "store/conversation_records.h"
#include "store/file_stats.h"
#include "store/memory_queries.h"

namespace kv::store {

// (The dates ahead, UpcomingDate, are store/fact_dates.h's: one record for the store's rows
// and the command's answer.)

// A link the user drew on the board. {"id", "fromKey", "toKey", "label", "createdAt"}
struct BoardLink {
    int64_t id = 0;
    std::string from_key;
    std::string to_key;
    std::string label;  // empty when none
    int64_t created_at = 0;
    bool operator==(const BoardLink&) const = default;
};
void write_json(json::Writer& w, const BoardLink& link);

// A note placed on the board. {"key", "text", "createdAt"}
struct BoardNote {
    std::string key;
    std::string text;
    int64_t created_at = 0;
    bool operator==(const BoardNote&) const = default;
};
void write_json(json::Writer& w, const BoardNote& note);

// The capture counts of the status. {"activities", "snapshots", "activitiesToday",
// "dbSizeBytes"}
struct StoreStats {
    int64_t activities = 0;
    int64_t snapshots = 0;
    int64_t activities_today = 0;  // started at or after the day start given
    uint64_t db_size_bytes = 0;    // the file with its "-wal" and "-shm" companions
    bool operator==(const StoreStats&) const = default;
};
void write_json(json::Writer& w, const StoreStats& stats);

// A speaker label of a meeting and the name given to it. {"label", "name"}
struct Speaker {
    std::string label;
    std::string name;
    bool operator==(const Speaker&) const = default;
};
void write_json(json::Writer& w, const Speaker& speaker);

// A recorded meeting as listed. {"id", "activityId", "title", "startedAt", "endedAt",
// "status", "detail", "memoryTitle", "memorySummary", "notes", "attendees", "hasAudio",
// "speakers"}
struct Meeting {
    int64_t id = 0;
    int64_t activity_id = 0;
    std::string title;
    int64_t started_at = 0;
    std::optional<int64_t> ended_at;  // none while it records
    std::string status;               // "recording", "transcribing", "done" or "failed"
    std::string detail;
    std::optional<std::string> memory_title;  // none until its memory is made
    std::optional<std::string> memory_summary;
    std::string notes;
    std::vector<std::string> attendees;  // empty when the stored list cannot be read
    bool has_audio = false;              // its audio folder holds "mic.wav"
    std::vector<Speaker> speakers;       // empty when the stored list cannot be read
    bool operator==(const Meeting&) const = default;
};
void write_json(json::Writer& w, const Meeting& meeting);

// The engine status's counts: {"pending", "memories", "kept"} (the urgent count stays inside).
void write_json(json::Writer& w, const MemoryCounts& counts);

}  // namespace kv::store
