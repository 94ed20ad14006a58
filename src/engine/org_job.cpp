#include "engine/org_job.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/lock.h"
#include "base/log.h"
#include "base/schedule.h"
#include "state/app_state.h"
#include "store/outbox_entry.h"
#include "sync/membership.h"
#include "sync/org_head.h"
#include "sync/sync_cycle.h"
#include "sync/sync_request.h"
#include "sync/sync_runner.h"
#include "sync/sync_status.h"

namespace kv::engine {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::engine";
// A runner that stopped at its own checks waits this long before the next try.
constexpr int64_t kRetryChecksMs = 59'999;

struct JobTimes {
    int64_t last_wal_checkpoint_at = 0;
    int64_t last_head_check_at = 0;
    std::optional<int64_t> checks_failed_at;  // the runner stopped before it reached the server
    std::string last_failure;                 // the failure last logged
};

base::Guarded<JobTimes>& job_times() {
    static auto* times = new base::Guarded<JobTimes>();
    return *times;
}

void run(state::AppState& state, platform::Keyring& keyring, const sync::OrgServer& server,
         int64_t now, std::optional<sync::Head> head) {
    sync::RunOptions options;
    options.head = std::move(head);
    options.now = now;
    auto report = sync::run_sync(state, keyring, server, options);
    if (!report) {
        if (report.error() == sync::kSyncBusy) return;
        const bool checks =
            report.error() == sync::kNoSeat || report.error() == sync::kSeatUnreadable;
        bool log = false;
        {
            auto times = base::lock(job_times());
            times->checks_failed_at = checks ? std::optional<int64_t>(now) : std::nullopt;
            log = times->last_failure != report.error();
            times->last_failure = report.error();
        }
        base::lock(sync::last_logged_line())->clear();
        if (log) KV_WARN(kLog, "sync: cycle failed: {}", report.error());
        return;
    }
    {
        auto times = base::lock(job_times());
        times->checks_failed_at.reset();
        times->last_failure.clear();
    }
    if (report->pulled + report->removed != 0)
        KV_INFO(kLog, "sync: fetched {} from the organisation, {} no longer shown", report->pulled,
                report->removed);
}

}  // namespace

void reset_org_job() {
    *base::lock(job_times()) = JobTimes{};
}

void org_sync_tick(state::AppState& state, platform::Keyring& keyring, int64_t now) {
    static const sync::OrgServer server = sync::http_org_server();
    org_sync_tick(state, keyring, server, now);
}

void org_sync_tick(state::AppState& state, platform::Keyring& keyring,
                   const sync::OrgServer& server, int64_t now) {
    const std::optional<store::OrgSeat> seat = sync::membership::current(keyring);
    if (!seat) return;
    bool checkpoint = false;
    std::optional<int64_t> checks_failed_at;
    {
        auto times = base::lock(job_times());
        if (base::ms_since(times->last_wal_checkpoint_at, now) > kCheckpointSpacingMs) {
            times->last_wal_checkpoint_at = now;
            checkpoint = true;
        }
        checks_failed_at = times->checks_failed_at;
    }
    if (checkpoint) (void)base::lock(state.store)->db().exec("PRAGMA wal_checkpoint(PASSIVE)");

    std::optional<int64_t> last_attempt;
    {
        auto status = base::lock(sync::current_status());
        if (status->syncing) return;
        last_attempt = status->lastAttemptAt;
    }
    size_t count = 0;
    int64_t earliest = 0;
    {
        auto entries = base::lock(state.store)->outbox_entries();
        if (entries && !entries->empty()) {
            count = entries->size();
            earliest = entries->front().next_at;
            for (const auto& e : *entries) earliest = std::min(earliest, e.next_at);
        }
    }
    const std::optional<int64_t> requested = *base::lock(sync::sync_requested_at());

    // Every spacing counts from a last time; one ahead of the clock (it was set back, or the
    // time was taken while it ran ahead) has passed.
    const bool checks_wait =
        checks_failed_at && base::ms_since(*checks_failed_at, now) <= kRetryChecksMs;
    const bool due = !last_attempt || base::ms_since(*last_attempt, now) > kSyncSpacingMs ||
                     (requested && now >= *requested);
    if (due) {
        if (!checks_wait) run(state, keyring, server, now, std::nullopt);
        return;
    }
    if (count > 0) {
        if (earliest > now) {
            auto status = base::lock(sync::current_status());
            status->seated = true;
            status->serverUrl = seat->serverUrl;
            status->queued = status->pending = count;
            status->nextRetryAt = earliest;
            if (status->phase != "offline" && status->phase != "server" && status->phase != "auth")
                status->phase = "waiting";
            auto last = base::lock(sync::last_logged_line());
            sync::log_changed(*last,
                              fmt::format("sync: push 0, {} queued, waiting out a retry", count));
            return;
        }
        run(state, keyring, server, now, std::nullopt);
        return;
    }
    {
        auto times = base::lock(job_times());
        if (base::ms_since(times->last_head_check_at, now) <= kHeadSpacingMs) return;
        times->last_head_check_at = now;
    }
    const std::optional<std::string> code = sync::readable_seat_code(keyring);
    if (!code) return;
    auto head = server.head(seat->serverUrl, *code);
    if (!head) {
        KV_DEBUG(kLog, "sync head: {}", head.error());
        return;
    }
    const std::string stored = base::lock(state.store)
                                   ->setting(sync::kHeadKey)
                                   .value_or(std::nullopt)
                                   .value_or(std::string());
    if (stored == sync::org_head_marker(*head)) return;
    run(state, keyring, server, now, *head);
}

}  // namespace kv::engine
