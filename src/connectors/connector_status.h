// One connector file of the "connectors" folder as list_connectors reports it: what the file
// says, and its last recorded run. A file that cannot be read, does not parse as a connector or
// names another kind than "http", "script" and "mcp" is still listed: kind "invalid", the
// reason as its error, its file name (without ".json") as both id and name. A plain value.
#pragma once

#include <cstdint>
#include <string>

#include "json/writer.h"

namespace kv::connectors {

struct ConnectorStatus {
    std::string id;    // the file name without ".json" (an "id" inside the file changes nothing)
    std::string name;  // the display name; the id for an unreadable file
    std::string kind;  // "http", "script", "mcp" or "invalid"
    uint64_t every_minutes = 0;  // 0 for an unreadable file
    bool memories = false;       // items become full memories
    int64_t last_run = 0;        // 0 when it never ran (or the run could not be read)
    int64_t items = 0;           // items of that run
    std::string error;           // of that run; the reason for an unreadable file; empty else
    std::string file;            // the connectors folder joined with the id and ".json"
    bool operator==(const ConnectorStatus&) const = default;
};

// {"id", "name", "kind", "everyMinutes", "memories", "lastRun", "items", "error", "file"}
void write_json(json::Writer& w, const ConnectorStatus& status);

}  // namespace kv::connectors
