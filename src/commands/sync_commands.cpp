#include "commands/sync_commands.h"

#include <algorithm>
#include <array>

#include "base/clock.h"
#include "base/unicode.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "store/outbox_entry.h"
#include "store/store.h"
#include "sync/membership.h"
#include "sync/push_items.h"
#include "sync/sync_cycle.h"
#include "sync/sync_request.h"
#include "sync/sync_runner.h"

namespace kv::commands {
namespace {

base::Guarded<std::optional<sync::OrgServer>>& chosen_server() {
    static auto* server = new base::Guarded<std::optional<sync::OrgServer>>();
    return *server;
}

sync::OrgServer org_server() {
    auto chosen = base::lock(chosen_server());
    if (!*chosen) *chosen = sync::http_org_server();
    return **chosen;
}

}  // namespace

void use_org_server(sync::OrgServer server) {
    *base::lock(chosen_server()) = std::move(server);
}

sync::SyncStatus sync_status(state::App& app, state::AppState& state) {
    sync::SyncStatus status = *base::lock(sync::current_status());
    const std::optional<store::OrgSeat> seat = sync::membership::current(app.keyring());
    status.seated = seat.has_value();
    status.serverUrl = seat ? seat->serverUrl : std::string();
    const int64_t now = base::now_ms();
    auto store = base::lock(state.store);
    if (auto stats = store->org_memory_stats()) {
        status.orgItems = static_cast<uint64_t>(std::max<int64_t>(stats->count, 0));
        if (!status.lastPullAt) status.lastPullAt = stats->newest_fetch;
    }
    if (auto entries = store->outbox_entries()) {
        status.queued = entries->size();
        status.pending = static_cast<uint64_t>(std::count_if(
            entries->begin(), entries->end(), [&](const auto& e) { return e.next_at <= now; }));
        status.nextRetryAt.reset();
        for (const auto& e : *entries)
            status.nextRetryAt = std::min(status.nextRetryAt.value_or(e.next_at), e.next_at);
    }
    return status;
}

Result<sync::SyncStatus> sync_now(state::App& app, state::AppState& state) {
    const sync::OrgServer server = org_server();
    sync::RunOptions options;
    options.force = true;
    options.wait = kSyncNowWait;
    auto report = sync::run_sync(state, app.keyring(), server, options);
    if (!report) return fail(report.error());
    return *base::lock(sync::current_status());
}

Result<store::SyncSummary> sync_summary(state::AppState& state) {
    return base::lock(state.store)->sync_log_summary();
}

Result<std::vector<store::SyncLogEntry>> sync_ledger(state::AppState& state,
                                                     std::optional<int64_t> before,
                                                     std::optional<uint32_t> limit,
                                                     std::optional<int64_t> before_id) {
    const int64_t rows = std::min<int64_t>(limit.value_or(100), 500);
    if (rows == 0) return std::vector<store::SyncLogEntry>{};
    return base::lock(state.store)
        ->sync_log_page(store::LedgerCursor{before, before ? before_id : std::nullopt}, rows);
}

Result<std::vector<store::OrgMemory>> list_org_memory(state::AppState& state,
                                                      std::optional<std::string> kind,
                                                      std::optional<std::string> query,
                                                      std::optional<uint32_t> limit) {
    const uint32_t rows = std::min<uint32_t>(limit.value_or(200), 1000);
    std::optional<std::string_view> of_kind;
    if (kind && !kind->empty()) of_kind = *kind;
    std::optional<std::string_view> words;
    if (query) words = *query;
    return base::lock(state.store)->org_memories(of_kind, words, rows);
}

Status set_item_shared(state::AppState& state, std::string kind, int64_t item_id, bool shared) {
    {
        auto store = base::lock(state.store);
        // An unreadable list is an error here too: written back as if empty, it would share
        // again everything the person took back.
        std::set<std::string> excluded = KV_TRY(sync::excluded_items(*store));
        const std::string key = kind + ":" + std::to_string(item_id);
        if (shared) {
            excluded.erase(key);
        } else {
            excluded.insert(key);
        }
        json::Value list = json::Value::array();
        for (const std::string& k : excluded) list.push_back(k);
        KV_TRY(store->set_setting("sync_excluded", list.dump()));
    }
    (void)sync::request_sync_soon(base::now_ms());
    return ok();
}

Status set_memory_visibility(state::AppState& state, int64_t id, std::string visibility) {
    static constexpr std::array<std::string_view, 5> kAllowed{"", "private", "team", "department",
                                                              "org"};
    const std::string_view trimmed = base::trim(visibility);
    if (std::find(kAllowed.begin(), kAllowed.end(), trimmed) == kAllowed.end())
        return fail(std::string(kBadVisibility));
    {
        auto store = base::lock(state.store);
        store::Statement update =
            KV_TRY(store->db().prepare("UPDATE memories SET visibility = ?2 WHERE id = ?1"));
        update.bind_all(id, trimmed);
        KV_TRY(update.run());
    }
    (void)sync::request_sync_soon(base::now_ms());
    return ok();
}

Result<json::Value> org_action(state::App& app, state::AppState& state, json::Value body) {
    if (body.is_object() && body.value("action", json::Value()) == "seen" &&
        !base::lock(state.settings)->reportSeen)
        return json::Value{{"ok", true}, {"withheld", true}};
    const std::optional<store::OrgSeat> seat = sync::membership::current(app.keyring());
    if (!seat) return fail(std::string(sync::kNoSeat));
    const std::optional<std::string> code = sync::readable_seat_code(app.keyring());
    if (!code) return fail(std::string(sync::kSeatUnreadable));
    const sync::OrgServer server = org_server();
    json::Value answer = KV_TRY(server.org_action(seat->serverUrl, *code, body));
    if (auto extras = server.org(seat->serverUrl, *code))
        (void)base::lock(state.store)->set_setting(sync::kExtrasKey, extras->dump());
    return answer;
}

Result<json::Value> org_extras(state::App& app, state::AppState& state) {
    if (!sync::membership::current(app.keyring())) return json::Value();
    std::optional<std::string> text = KV_TRY(base::lock(state.store)->setting(sync::kExtrasKey));
    if (!text) return json::Value();
    json::Value parsed = json::Value::parse(*text, nullptr, false);
    return parsed.is_discarded() ? json::Value() : parsed;
}

}  // namespace kv::commands
