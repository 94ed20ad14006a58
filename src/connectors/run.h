// Running one connector once: an HTTP request, a local script or one MCP tool call gives a
// JSON document; its items (by the items path) become `Item`s through the item templates.
// Nothing is stored here (engine/connector_job.h stores the items).
//
// Stateless; any thread. A run blocks for the network, the script or the server, and holds
// no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "connectors/script_run.h"
#include "connectors/spec.h"
#include "connectors/templates.h"
#include "mcp/client.h"

namespace kv::connectors {

inline constexpr size_t kMaxItems = 500;
inline constexpr size_t kMaxIdChars = 120;
inline constexpr size_t kFallbackTitleChars = 80;
inline constexpr size_t kStderrChars = 300;

struct Item {
    std::string id;  // letters and digits of any script, "-", "." and "_"; at most 120; never empty
    std::string title;
    std::string body;
    std::string url;
    int64_t time = 0;  // Unix ms; 0 when unreadable
    bool operator==(const Item&) const = default;
};

// Time limits of a run; tests shorten them.
struct RunLimits {
    std::chrono::milliseconds http{60'000};
    ScriptLimits script;
    mcp::Limits mcp;
};

// The items of the run (at most 500), or the run's error: "unknown kind", "script connector
// needs \"command\"", "mcp connector needs \"command\" and \"tool\"", "could not run {}: {}",
// "script exited with {status}: {stderr}", "HTTP {status}", "not JSON: {}", the HTTP
// client's or the MCP client's error. An error never holds the secret (written "(secret)")
// nor the query of the request's address.
[[nodiscard]] Result<std::vector<Item>> run(const Spec& spec,
                                            const std::optional<std::string>& secret, int64_t since,
                                            int64_t now_ms, const RunLimits& limits = {});

// The items of selected values, mapped through the spec's item templates (at most 500).
[[nodiscard]] std::vector<Item> map_items(const Spec& spec, const std::vector<json::Value>& values,
                                          const Globals& globals);

// The error text as it may be logged, stored and listed: the secret written "(secret)".
[[nodiscard]] std::string scrub_secret(std::string text, const std::optional<std::string>& secret);

}  // namespace kv::connectors
