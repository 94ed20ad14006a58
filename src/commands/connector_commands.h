// The connector commands of the Integrations page: the list of connector files with their
// last runs, a connector's secret (kept only in the keyring), opening the connectors folder,
// and the text that registers the companion MCP server with a desktop AI client.
//
// Command tasks, any thread. `list_connectors` reads the files with no lock and takes the
// Store lock once per connector around its run record; the others take no lock of ours.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "connectors/connector_status.h"
#include "json/writer.h"
#include "state/fwd.h"

namespace kv::commands {

// One entry per connector file, in file-name order; a run record that cannot be read counts
// as none.
[[nodiscard]] std::vector<connectors::ConnectorStatus> list_connectors(state::AppState& state);

// The longest id a connector's file can have: a file name is at most 255 bytes, ".json" included.
inline constexpr size_t kLongestConnectorId = 255 - 5;

// Refuses an id that no connector file can have: empty, longer than kLongestConnectorId bytes,
// holding a "/" or a zero byte, or beginning with "_" or "." (such files are not read as
// connectors). Any other id passes, whether its file exists or not.
[[nodiscard]] Status check_connector_id(std::string_view id);

// The trimmed secret under "com.kovalune.desktop.connector.{id}"; a blank one deletes it. An id
// that check_connector_id refuses is refused with its sentence and nothing is written or deleted.
[[nodiscard]] Status set_connector_secret(state::App& app, std::string id, std::string secret);

// Writes the read-me and examples when "_README.md" is missing, opens the folder; answers its
// path.
[[nodiscard]] Result<std::string> open_connectors_folder(state::AppState& state);

struct McpConfig {
    std::string binary;  // where the companion MCP server program is (or would be)
    bool present = false;
    std::string config;  // the snippet for a desktop AI client's configuration file
    std::string claude_desktop_file;
};

// {"binary", "present", "config", "claudeDesktopFile"}
void write_json(json::Writer& w, const McpConfig& config);

// The first of "{resource folder}/mcp/kovalune-mcp" and the build's own place that exists
// (else the first), and the Claude desktop client's configuration file under
// $XDG_CONFIG_HOME (else $HOME/.config).
[[nodiscard]] McpConfig mcp_config(state::AppState& state);

}  // namespace kv::commands
