// The organisation sync commands: the sync's status and a sync on request, the ledger of what
// left this computer and its totals, the organisation's records kept here, what is shared
// (an item taken back or given again, a memory's audience), and the organisation's extras
// and actions. Command tasks, any thread; no lock is held across a request to the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/value.h"
#include "state/fwd.h"
#include "store/knowledge_records.h"
#include "store/sync_records.h"
#include "sync/org_server.h"
#include "sync/sync_status.h"

namespace kv::commands {

inline constexpr std::string_view kBadVisibility =
    "visibility must be empty, private, team, department or org";
// How long sync_now waits for a sync already under way.
inline constexpr std::chrono::minutes kSyncNowWait{5};

// The shared status with the membership, the organisation records and the outbox counted
// afresh (a failed count leaves what was copied). Never fails.
[[nodiscard]] sync::SyncStatus sync_status(state::App& app, state::AppState& state);
// One sync now, every outbox entry due; the status as the sync left it.
[[nodiscard]] Result<sync::SyncStatus> sync_now(state::App& app, state::AppState& state);
[[nodiscard]] Result<store::SyncSummary> sync_summary(state::AppState& state);
// At most 100 rows (limit: at most 500), newest first, older than `before` (with `beforeId`,
// also the rows of that very time with a lower id).
[[nodiscard]] Result<std::vector<store::SyncLogEntry>> sync_ledger(
    state::AppState& state, std::optional<int64_t> before, std::optional<uint32_t> limit,
    std::optional<int64_t> before_id);
[[nodiscard]] Result<std::vector<store::OrgMemory>> list_org_memory(
    state::AppState& state, std::optional<std::string> kind, std::optional<std::string> query,
    std::optional<uint32_t> limit);
[[nodiscard]] Status set_item_shared(state::AppState& state, std::string kind, int64_t item_id,
                                     bool shared);
[[nodiscard]] Status set_memory_visibility(state::AppState& state, int64_t id,
                                           std::string visibility);
[[nodiscard]] Result<json::Value> org_action(state::App& app, state::AppState& state,
                                             json::Value body);
[[nodiscard]] Result<json::Value> org_extras(state::App& app, state::AppState& state);

// The server the commands talk to (tests shorten its time-outs).
void use_org_server(sync::OrgServer server);

}  // namespace kv::commands
