#include "commands/connector_commands.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/log.h"
#include "base/unicode.h"
#include "connectors/readme.h"
#include "connectors/spec.h"
#include "json/kinds.h"
#include "mcp/client.h"
#include "platform/install_layout.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/connector_runs.h"
#include "store/store.h"
#include "vault/vault.h"
#include "winutil/open.h"

namespace kv::commands {
namespace {

namespace fs = std::filesystem;

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

std::vector<connectors::ConnectorStatus> list_connectors(state::AppState& state) {
    const fs::path dir = connectors::connectors_dir(state.db_path);
    std::vector<connectors::ConnectorStatus> list;
    for (connectors::SpecEntry& entry : connectors::load_specs(dir)) {
        connectors::ConnectorStatus status;
        status.id = entry.stem;
        status.file = (dir / (entry.stem + ".json")).string();
        if (!entry.spec) {
            status.name = entry.stem;
            status.kind = "invalid";
            status.error = entry.spec.error();
            list.push_back(std::move(status));
            continue;
        }
        status.name = entry.spec->name;
        status.kind = entry.spec->kind;
        status.every_minutes = entry.spec->every_minutes;
        status.memories = entry.spec->memories;
        auto run = base::lock(state.store)->connector_run(entry.spec->id);
        if (run) {
            status.last_run = run->last_run;
            status.items = run->items;
            status.error = run->error.value_or("");
        }
        list.push_back(std::move(status));
    }
    return list;
}

Status check_connector_id(std::string_view id) {
    // The empty id would name the entry "com.kovalune.desktop.connector." itself.
    if (id.empty())
        return fail(std::string(
            "A connector's id is the name of its file without \".json\"; this one is empty, "
            "which no file name can be."));
    if (id.size() > kLongestConnectorId)
        return fail(fmt::format(
            "A connector's id is the name of its file without \".json\", at most {} bytes; this "
            "one is {} bytes long.",
            kLongestConnectorId, id.size()));
    if (id.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return fail(std::string(
            "A connector's id is the name of its file without \".json\"; this one holds a "
            "path separator or a zero byte, which no file name can."));
    if (id.front() == '_' || id.front() == '.')
        return fail(std::string(
            "A connector's id is the name of its file without \".json\"; this one begins with "
            "\"_\" or \".\", and files named so are not read as connectors."));
    return ok();
}

Status set_connector_secret(state::App& app, std::string id, std::string secret) {
    // Refused before the keyring is reached: no connector file can ever read an entry under
    // such an id. Any other id is taken, so that a secret may come before its file.
    KV_TRY(check_connector_id(id));
    const std::string entry = vault::connector_entry(id);
    const std::string_view trimmed = base::trim(secret);
    if (trimmed.empty()) {
        (void)vault::remove(app.keyring(), entry);  // a failure is logged there
        return ok();
    }
    return vault::set(app.keyring(), entry, trimmed);
}

Result<std::string> open_connectors_folder(state::AppState& state) {
    const fs::path dir = connectors::connectors_dir(state.db_path);
    connectors::write_readme(dir);
    KV_TRY(winutil::open_path(dir.string()));
    return dir.string();
}

void write_json(json::Writer& w, const McpConfig& config) {
    w.begin_object();
    json::member(w, "binary", config.binary);
    json::member(w, "present", config.present);
    json::member(w, "config", config.config);
    json::member(w, "claudeDesktopFile", config.claude_desktop_file);
    w.end_object();
}

McpConfig mcp_config(state::AppState& state) {
    std::vector<fs::path> candidates;
    if (state.resource_dir) candidates.push_back(*state.resource_dir / "mcp" / "kovalune-mcp");
    // The build folder's serves only a program run from there.
    if (!platform::running_installed())
        candidates.push_back(fs::path(KV_HELPER_BUILD_DIR) / "kovalune-mcp");
    McpConfig config;
    config.binary = candidates.front().string();
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (fs::exists(candidate, ec)) {
            config.binary = candidate.string();
            config.present = true;
            break;
        }
    }
    config.config = mcp::config_entry(config.binary);
    std::string base = env_text("XDG_CONFIG_HOME");
    if (base.empty()) base = env_text("HOME") + "/.config";
    config.claude_desktop_file = base + "/Claude/claude_desktop_config.json";
    return config;
}

}  // namespace kv::commands
