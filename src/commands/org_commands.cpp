#include "commands/org_commands.h"

#include "base/clock.h"
#include "base/unicode.h"
#include "commands/list_limit.h"
#include "commands/settings_rules.h"
#include "engine/engine_choice.h"
#include "engine/user_note.h"
#include "json/kinds.h"
#include "privacy/work_scope.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "state/shell_services.h"
#include "store/settings_store.h"
#include "sync/join_requests.h"
#include "sync/membership.h"
#include "sync/org_cleanup.h"
#include "sync/policy_code.h"
#include "sync/sync_request.h"
#include "winutil/computer_name.h"

namespace kv::commands {
namespace {

namespace membership = sync::membership;

struct Consent {
    std::string display_name;
    std::vector<std::string> work_apps;
    std::vector<std::string> work_urls;
    std::optional<bool> share_past;  // given by confirm_join only
    bool clear_policy = false;       // a join to another organisation
};

void emit(state::App& app, std::string_view event) {
    (void)app.host().emit(event, shell::Payload());
}

// Re-scopes the activities of the last 90 days under the Settings; a failure is ignored.
void rescope_recent(state::AppState& state, const store::Settings& settings, int64_t now) {
    (void)base::lock(state.store)
        ->rescope_activities(now - kRescopeWindowMs, privacy::scope_rule(settings));
}

// The consent step of confirm_join and accept_org_consent.
Result<store::Settings> record_org_consent(state::AppState& state, const Consent& consent) {
    // Checked and cleaned before the Settings lock is taken, as update_settings does.
    KV_TRY(check_list_length("work programs", consent.work_apps.size(), kMostNamedEntries));
    KV_TRY(check_list_length("work addresses", consent.work_urls.size(), kMostNamedEntries));
    KV_TRY(check_entry_lengths("an entry of work programs", consent.work_apps, kLongestName));
    KV_TRY(check_entry_lengths("an entry of work addresses", consent.work_urls, kLongestName));
    std::vector<std::string> work_apps = clean_list(consent.work_apps);
    std::vector<std::string> work_urls = clean_list(consent.work_urls);
    const int64_t now = base::now_ms();
    store::Settings saved = KV_TRY(store::change_settings(
        state.settings, state.store,
        [&](store::Settings& next) {
            if (std::string_view name = base::trim(consent.display_name); !name.empty())
                next.displayName = std::string(base::first_chars(name, kDisplayNameChars));
            next.workApps = std::move(work_apps);
            next.workUrlPatterns = std::move(work_urls);
            next.workScopeConfirmed = true;
            if (next.orgConsentAt == 0) next.orgConsentAt = now;
            if (consent.share_past) next.syncNotBefore = *consent.share_past ? 0 : now;
            if (consent.clear_policy) next.capturePolicy.reset();
            return ok();
        },
        store::OnSaveFailure::KeepChange));
    engine::set_display_name(saved.displayName);
    rescope_recent(state, saved, now);
    (void)sync::request_sync_soon(now);
    // A seated computer's start-up left the accessibility switch off while consent was missing:
    // without this, browsers stay unreadable until the next start.
    state::capture_consent_given(state);
    return saved;
}

}  // namespace

void write_json(json::Writer& w, const JoinOutcome& outcome) {
    w.begin_object();
    if (outcome.preview)
        json::member(w, "preview", *outcome.preview);
    else
        json::member(w, "orgs", outcome.orgs);
    w.end_object();
}

Status join_start(std::string server, std::string email) {
    return membership::start_join(server, email);
}

Result<JoinOutcome> join_verify(state::App& app, std::string server, std::string email,
                                std::string code, std::optional<std::string> org_id) {
    membership::VerifyOutcome outcome =
        KV_TRY(membership::verify_join(server, email, code, org_id, winutil::computer_name()));
    if (auto* orgs = std::get_if<std::vector<membership::OfferedOrg>>(&outcome))
        return JoinOutcome{.preview = std::nullopt, .orgs = std::move(*orgs)};
    return JoinOutcome{
        .preview = KV_TRY(membership::create_pending_join(
            app.keyring(), std::get<std::string>(outcome), base::now_ms())),
        .orgs = {},
    };
}

Result<membership::PendingJoin> join_with_token(state::App& app, std::string server,
                                                std::string token) {
    const std::string code = KV_TRY(membership::redeem_invite(server, token));
    return membership::create_pending_join(app.keyring(), code, base::now_ms());
}

void cancel_join(std::string pending_id) {
    membership::cancel_pending_join(pending_id);
}

std::optional<store::OrgSeat> org_status(state::App& app) {
    return membership::load_membership(app.keyring());
}

Result<store::OrgSeat> confirm_join(state::App& app, state::AppState& state, std::string pending_id,
                                    std::string display_name, bool share_past, bool replace,
                                    std::vector<std::string> work_apps,
                                    std::vector<std::string> work_urls) {
    // Refused before the seat is stored, so that a refused list leaves the join pending.
    KV_TRY(check_entry_lengths("an entry of work programs", work_apps, kLongestName));
    KV_TRY(check_entry_lengths("an entry of work addresses", work_urls, kLongestName));
    std::string code = KV_TRY(membership::take_pending_join(pending_id));
    if (base::trim(display_name).empty()) {
        membership::put_pending_join(std::move(pending_id), std::move(code));
        return fail(std::string(kNeedDisplayName));
    }
    const std::optional<store::OrgSeat> before = membership::current(app.keyring());
    Result<store::OrgSeat> seat =
        membership::store_membership(app.keyring(), code, replace, base::now_ms());
    if (!seat) {
        membership::put_pending_join(std::move(pending_id), std::move(code));
        return fail(seat.error());
    }
    engine::forget_proxy_route();
    const bool other_org = before && before->orgId != seat->orgId;
    if (other_org) sync::forget_org_tables(state, /*keep_outbox=*/true);
    KV_TRY(record_org_consent(state, Consent{
                                         .display_name = std::move(display_name),
                                         .work_apps = std::move(work_apps),
                                         .work_urls = std::move(work_urls),
                                         .share_past = share_past,
                                         .clear_policy = other_org,
                                     }));
    emit(app, kMembershipChanged);
    emit(app, "settings-changed");
    return seat;
}

Result<store::Settings> accept_org_consent(state::App& app, state::AppState& state,
                                           std::string display_name,
                                           std::vector<std::string> work_apps,
                                           std::vector<std::string> work_urls) {
    if (!membership::current(app.keyring())) return fail(std::string(kNotInOrg));
    store::Settings saved =
        KV_TRY(record_org_consent(state, Consent{
                                             .display_name = std::move(display_name),
                                             .work_apps = std::move(work_apps),
                                             .work_urls = std::move(work_urls),
                                             .share_past = std::nullopt,
                                             .clear_policy = false,
                                         }));
    emit(app, "settings-changed");
    return settings_for_page(std::move(saved));
}

void leave_org(state::App& app, state::AppState& state) {
    membership::forget_membership(app.keyring());
    engine::forget_proxy_route();
    (void)store::change_settings(state.settings, state.store, [](store::Settings& next) {
        next.capturePolicy.reset();
        return ok();
    });
    sync::forget_org_tables(state, /*keep_outbox=*/false);
    sync::reset_status();
}

Result<store::Settings> apply_capture_policy(state::App& app, state::AppState& state,
                                             std::string code) {
    const std::optional<store::OrgSeat> seat = membership::load_membership(app.keyring());
    if (!seat) return fail(std::string(kNoSeatForPolicy));
    store::CapturePolicy policy = KV_TRY(sync::read_policy_code(code, *seat));
    store::Settings saved = KV_TRY(store::change_settings(
        state.settings, state.store,
        [&](store::Settings& next) -> Status {
            if (Status newer = sync::not_older(next.capturePolicy, policy); !newer) return newer;
            next.capturePolicy = policy;
            return ok();
        },
        store::OnSaveFailure::KeepChange));
    rescope_recent(state, saved, base::now_ms());
    emit(app, "settings-changed");
    return settings_for_page(std::move(saved));
}

Result<store::Settings> clear_capture_policy(state::App& app, state::AppState& state) {
    store::Settings saved = KV_TRY(store::change_settings(
        state.settings, state.store,
        [](store::Settings& next) {
            next.capturePolicy.reset();
            return ok();
        },
        store::OnSaveFailure::KeepChange));
    emit(app, "settings-changed");
    return settings_for_page(std::move(saved));
}

privacy::OrgRestrictions org_restrictions(state::App& app, state::AppState& state) {
    const std::optional<store::OrgSeat> seat = membership::current(app.keyring());
    return privacy::org_restrictions(*base::lock(state.settings), seat);
}

}  // namespace kv::commands
