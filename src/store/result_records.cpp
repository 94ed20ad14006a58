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

void write_json(json::Writer& w, const BoardLink& link) {
    w.begin_object();
    json::member(w, "id", link.id);
    json::member(w, "fromKey", link.from_key);
    json::member(w, "toKey", link.to_key);
    json::member(w, "label", link.label);
    json::member(w, "createdAt", link.created_at);
    w.end_object();
}

void write_json(json::Writer& w, const BoardNote& note) {
    w.begin_object();
    json::member(w, "key", note.key);
    json::member(w, "text", note.text);
    json::member(w, "createdAt", note.created_at);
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

void write_json(json::Writer& w, const Speaker& speaker) {
    w.begin_object();
    json::member(w, "label", speaker.label);
    json::member(w, "name", speaker.name);
    w.end_object();
}

void write_json(json::Writer& w, const Meeting& meeting) {
    w.begin_object();
    json::member(w, "id", meeting.id);
    json::member(w, "activityId", meeting.activity_id);
    json::member(w, "title", meeting.title);
    json::member(w, "startedAt", meeting.started_at);
    json::member(w, "endedAt", meeting.ended_at);
    json::member(w, "status", meeting.status);
    json::member(w, "detail", meeting.detail);
    json::member(w, "memoryTitle", meeting.memory_title);
    json::member(w, "memorySummary", meeting.memory_summary);
    json::member(w, "notes", meeting.notes);
    json::member(w, "attendees", meeting.attendees);
    json::member(w, "hasAudio", meeting.has_audio);
    json::member(w, "speakers", meeting.speakers);
    w.end_object();
}

void write_members(json::Writer& w, const FileStats& stats) {
    json::member(w, "files", stats.files);
    json::member(w, "chunks", stats.chunks);
    json::member(w, "unembedded", stats.unembedded);
    json::member(w, "lastIndexedAt", stats.last_indexed_at);
    json::member(w, "byExt", stats.by_ext);
}

void write_json(json::Writer& w, const FileStats& stats) { json::write_object(w, stats); }

void write_json(json::Writer& w, const MemoryCounts& counts) {
    w.begin_object();
    json::member(w, "pending", counts.pending);
    json::member(w, "memories", counts.memories);
    json::member(w, "kept", counts.kept);
    w.end_object();
}

}  // namespace kv::store
