// Connector files: the JSON files of the "connectors" folder, each one connector that fetches
// items from an outside source (an HTTP API, a local script or one tool of an MCP server).
//
// A file is read strictly (json/record.h): keys are case-sensitive, unknown keys are passed
// over, a key given twice, a value of the wrong kind or a missing `name` or `kind` refuses the
// file with the reader's sentence and its position. A top-level array is read positionally in
// the order of the keys below. Nothing is cached: every call reads the folder again.
//
// Stateless; any thread, no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "json/value.h"

namespace kv::connectors {

// Any JSON value, kept as parsed (`body` and `arguments` of a connector).
struct AnyJson {
    json::Value value;
    bool operator==(const AnyJson&) const = default;
};

std::string default_method();      // "GET"
std::string default_items();       // "$"
std::string default_item_id();     // "{{id}}"
std::string default_item_title();  // "{{title}}"
std::string default_item_body();   // "{{body}}"
std::string default_item_time();   // "{{time}}"
std::string default_item_url();    // "{{url}}"

struct Spec {
    std::string id;  // always the file's stem once loaded
    std::string name;
    std::string kind;  // "http", "script" or "mcp"
    uint64_t every_minutes = 60;
    bool memories = false;
    std::string url;
    std::string method = default_method();
    std::map<std::string, std::string> headers;
    std::optional<AnyJson> body;  // null is the same as none
    std::string items = default_items();
    std::string command;
    std::vector<std::string> args;
    std::string tool;
    AnyJson arguments;
    std::string item_id = default_item_id();
    std::string item_title = default_item_title();
    std::string item_body = default_item_body();
    std::string item_time = default_item_time();
    std::string item_url = default_item_url();

    bool operator==(const Spec&) const = default;

    // The position of the field with this key among the 19, compared byte for byte.
    [[nodiscard]] static std::optional<int> field_from_name(std::string_view key);
    [[nodiscard]] static const json::Record<Spec>& json_record();
};

// One connector file: a loaded connector, or the file's stem with the reason it failed.
struct SpecEntry {
    std::string stem;
    Result<Spec> spec;
};

// The folder beside the database file: its parent joined with "connectors" ("." when the
// path has no parent).
[[nodiscard]] std::filesystem::path connectors_dir(const std::filesystem::path& db_path);

// A connector file's text as a Spec (its `id` as written; `kind` not checked).
[[nodiscard]] Result<Spec> parse_spec(std::string_view text);

// Every connector file of the folder in byte order of the paths: "*.json" whose stem does
// not begin with "_" or "."; each loaded with its id set to the stem, or failed with the
// file system's error, the parse message or "kind must be http, script or mcp (got \"{}\")".
// Empty when the folder cannot be listed.
[[nodiscard]] std::vector<SpecEntry> load_specs(const std::filesystem::path& dir);

}  // namespace kv::connectors

namespace kv::json {

template <>
struct Kind<connectors::AnyJson> {
    static std::string_view expected() { return "any valid JSON value"; }
    static Status read(TextReader& in, connectors::AnyJson& out);
    static Status read(const Value& in, connectors::AnyJson& out);
    static void write(Writer& w, const connectors::AnyJson& value);
};

}  // namespace kv::json
