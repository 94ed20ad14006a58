#include "sync/sync_runner.h"

#include <fmt/format.h>

#include <mutex>

#include "base/clock.h"
#include "base/log.h"
#include "base/unicode.h"
#include "state/app_state.h"
#include "store/settings_store.h"
#include "sync/membership.h"
#include "sync/org_cleanup.h"
#include "sync/sync_request.h"
#include "sync/sync_status.h"
#include "vault/vault.h"

namespace kv::sync {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::sync";

// Held by the runner under way, across its cycle: it guards no value, it only keeps two
// cycles from rebuilding the same outbox at once.
std::timed_mutex& runner_gate() {
    static auto* gate = new std::timed_mutex();
    return *gate;
}

void leave_after_refusal(state::AppState& state, platform::Keyring& keyring,
                         const std::string& error) {
    KV_WARN(kLog, "sync: the organisation refused this seat; leaving: {}", error);
    membership::forget_membership(keyring);
    (void)store::change_settings(state.settings, state.store, [](store::Settings& next) {
        next.capturePolicy.reset();
        return ok();
    });
    forget_org_tables(state, /*keep_outbox=*/false);
}

}  // namespace

std::optional<std::string> readable_seat_code(platform::Keyring& keyring) {
    auto code = vault::read(keyring, vault::kOrgEntry);
    if (!code || !*code || base::trim(**code).empty()) return std::nullopt;
    return **code;
}

std::expected<SyncReport, std::string> run_sync(state::AppState& state, platform::Keyring& keyring,
                                                const OrgServer& server,
                                                const RunOptions& options) {
    std::unique_lock<std::timed_mutex> one_at_a_time(runner_gate(), std::defer_lock);
    if (!one_at_a_time.try_lock_for(options.wait)) return std::unexpected(std::string(kSyncBusy));

    const int64_t now = options.now >= 0 ? options.now : base::now_ms();
    *base::lock(sync_requested_at()) = std::nullopt;
    const std::optional<OrgSeat> seat = membership::current(keyring);
    {
        auto status = base::lock(current_status());
        status->seated = seat.has_value();
        status->serverUrl = seat ? seat->serverUrl : std::string();
    }
    if (!seat) return std::unexpected(std::string(kNoSeat));
    const std::optional<std::string> code = readable_seat_code(keyring);
    if (!code) return std::unexpected(std::string(kSeatUnreadable));
    {
        auto status = base::lock(current_status());
        status->syncing = true;
        status->phase = "sending";
        status->lastAttemptAt = now;
    }

    auto report = sync_cycle(state, CycleInputs{.server = &server,
                                                .seat = *seat,
                                                .seat_code = *code,
                                                .now = now,
                                                .head = options.head,
                                                .force = options.force});
    if (!report) {
        const CycleFailure& failure = report.error();
        const Error& e = failure.text;
        // The refusal is told by the server's own words, which a failed push's person text
        // no longer carries.
        const bool refused = is_seat_refusal(failure.raw);
        if (refused) leave_after_refusal(state, keyring, failure.raw);
        auto status = base::lock(current_status());
        status->syncing = false;
        if (refused) {
            std::string_view cut = failure.raw;
            while (!cut.empty() && cut.back() == '.') cut.remove_suffix(1);
            status->seated = false;
            status->authExpired = false;
            status->phase = "error";
            status->lastError = fmt::format("{}{}", cut, kLeftOrg);
            return std::unexpected(failure.raw);
        }
        if (!failure.push_class.empty()) {
            status->authExpired = failure.push_class == "auth";
            status->phase = failure.push_class;
            status->lastError = e;
        } else {
            const std::string error_class = classify_error(e);
            status->authExpired = error_class == "auth";
            status->phase = error_class;
            status->lastError = error_text(error_class, e);
        }
        return std::unexpected(e);
    }
    auto status = base::lock(current_status());
    status->syncing = false;
    status->lastSuccessAt = now;
    if (status->phase != "waiting") {
        status->lastError.reset();
        status->authExpired = false;
        if (status->phase.empty() || status->phase == "sending") status->phase = "ok";
    }
    return *report;
}

}  // namespace kv::sync
