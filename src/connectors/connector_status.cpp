#include "connectors/connector_status.h"

#include "json/kinds.h"

namespace kv::connectors {

void write_json(json::Writer& w, const ConnectorStatus& status) {
    w.begin_object();
    json::member(w, "id", status.id);
    json::member(w, "name", status.name);
    json::member(w, "kind", status.kind);
    json::member(w, "everyMinutes", status.every_minutes);
    json::member(w, "memories", status.memories);
    json::member(w, "lastRun", status.last_run);
    json::member(w, "items", status.items);
    json::member(w, "error", status.error);
    json::member(w, "file", status.file);
    w.end_object();
}

}  // namespace kv::connectors
