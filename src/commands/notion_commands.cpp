#include "commands/notion_commands.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "commands/command_threads.h"
#include "integrations/notion_import.h"
#include "integrations/saved_settings.h"
#include "json/kinds.h"
#include "privacy/org_restrictions.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "sync/membership.h"
#include "vault/vault.h"

namespace kv::commands {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::commands";

}  // namespace

void write_json(json::Writer& w, const NotionStatus& status) {
    w.begin_object();
    json::member(w, "enabled", status.enabled);
    json::member(w, "connected", status.connected);
    json::member(w, "workspace", status.workspace);
    json::member(w, "parentPage", status.parent_page);
    json::member(w, "pages", status.pages);
    json::member(w, "lastSyncAt", status.last_sync_at);
    json::member(w, "detail", status.detail);
    w.end_object();
}

Result<NotionStatus> notion_status(state::App& app, state::AppState& state) {
    NotionStatus status;
    {
        auto settings = base::lock(state.settings);
        status.enabled = settings->notionEnabled;
        status.parent_page = settings->notionParentPage;
        status.last_sync_at = settings->notionLastSyncAt;
    }
    status.connected = vault::get(app.keyring(), vault::kNotionEntry).has_value();
    status.workspace = vault::get(app.keyring(), vault::kNotionWorkspaceEntry).value_or("");
    status.pages = KV_TRY(base::lock(state.store)->count_files_under(integrations::kNotionPrefix));
    status.detail = base::lock(state.engine_status)->notion_detail;
    return status;
}

Result<std::string> set_notion_token(state::App& app, state::AppState& state, std::string token) {
    const std::string trimmed(base::trim(token));
    if (trimmed.empty()) return fail(std::string(kPasteTokenFirst));
    {
        auto settings = base::lock(state.settings);
        if (!privacy::org_restrictions(*settings, sync::membership::current()).publicConnectors)
            return fail(std::string(integrations::kPublicServicesForbidden));
    }
    const std::string workspace = KV_TRY(integrations::notion_workspace(trimmed));
    KV_TRY(vault::set(app.keyring(), vault::kNotionEntry, trimmed));
    (void)vault::set(app.keyring(), vault::kNotionWorkspaceEntry, workspace);
    KV_TRY(integrations::change_and_save(state, [](store::Settings& s) {
        s.notionEnabled = true;
        s.notionLastSyncAt = 0;
    }));
    state.engine_wake->store(true);
    return workspace;
}

Status sync_notion_now(state::App& app, state::AppState& state) {
    (void)state;
    auto started =
        start_command_thread(app, app.state(), [](state::App& handle, state::AppState& shared) {
            auto done = integrations::import_notion(shared, handle.keyring(), true, base::now_ms());
            if (done)
                shared.engine_wake->store(true);
            else
                KV_WARN(kLog, "notion: {}", done.error());
        });
    // The command answers nothing about the import, not even that it could not start.
    if (!started) KV_WARN(kLog, "notion: {}", started.error());
    return {};
}

Status disconnect_notion(state::App& app, state::AppState& state) {
    (void)vault::remove(app.keyring(), vault::kNotionWorkspaceEntry);
    return integrations::disconnect_notion(state, app.keyring());
}

Result<std::string> export_to_notion(state::App& app, state::AppState& state, std::string title,
                                     std::string text) {
    return integrations::export_to_notion(state, app.keyring(), title, text);
}

}  // namespace kv::commands
