#include "store/result_records.h"

#include "json/record.h"

namespace kv::store {

void write_json(json::Writer& w, const Conversation& conversation) {
    w.begin_object();
    json::member(w, "id", conversation.id);
    json::member(w, "title", conversation.title);
    json::member(w, "createdAt", conversation.created_at);
    json::member(w, "updatedAt", conversation.updated_at);
    json::member(w, "messages", conversation.messages);
    w.end_object();
}

void write_json(json::Writer& w, const Message& message) {
    w.begin_object();
    json::member(w, "id", message.id);
    json::member(w, "role", message.role);
    json::member(w, "content", message.content);
    json::member(w, "sources", message.sources);
    json::member(w, "createdAt", message.created_at);
    w.end_object();
}

void write_json(json::Writer& w, const StoreStats& stats) {
    w.begin_object();
    json::member(w, "activities", stats.activities);
    json::member(w, "snapshots", stats.snapshots);
    json::member(w, "activitiesToday", stats.activities_today);
    json::member(w, "dbSizeBytes", stats.db_size_bytes);
    w.end_object();
}

void write_members(json::Writer& w, const FileStats& stats) {
    json::member(w, "files", stats.files);
    json::member(w, "chunks", stats.chunks);
    json::member(w, "unembedded", stats.unembedded);
    json::member(w, "lastIndexedAt", stats.last_indexed_at);
    json::member(w, "byExt", stats.by_ext);
}

void write_json(json::Writer& w, const FileStats& stats) {
    json::write_object(w, stats);
}

void write_json(json::Writer& w, const MemoryCounts& counts) {
    w.begin_object();
    json::member(w, "pending", counts.pending);
    json::member(w, "memories", counts.memories);
    json::member(w, "kept", counts.kept);
    w.end_object();
}

}  // namespace kv::store
