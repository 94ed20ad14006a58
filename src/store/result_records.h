// Records of the store's tables as command results carry them to the front end:
// conversations and their messages, the capture counts, the file index's counts and the memory
// counts. (Activities and snapshots are in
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

// (The dates ahead, UpcomingDate, are store/fact_dates.h's, board links and notes
// store/board.h's, meetings and their speakers store/meetings.h's: one record each for the
// store's rows and the command's answer.)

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

// The engine status's counts: {"pending", "memories", "kept"} (the urgent count stays inside).
void write_json(json::Writer& w, const MemoryCounts& counts);

}  // namespace kv::store
