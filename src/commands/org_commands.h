// The organisation membership commands: joining (by e-mail and one-time code, or by an
// invitation token) through a pending join that the user confirms or cancels, the membership
// record, consent to the organisation's capture terms, leaving, and the organisation's
// capture policy applied from a code or cleared, with what the organisation allows.
//
// Seat codes, one-time codes and tokens pass through these bodies but never reach an answer,
// an event or the log. Command tasks, any thread. No body holds a lock across a request or a
// keyring call; the Settings lock is held around its save with the Store lock inside it
// (store/settings_store.h), and every other Store use is its own short hold.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/writer.h"
#include "privacy/org_restrictions.h"
#include "state/fwd.h"
#include "store/org_seat.h"
#include "store/settings.h"
#include "sync/offered_orgs.h"
#include "sync/pending_joins.h"

namespace kv::commands {

inline constexpr std::string_view kMembershipChanged = "membership-changed";
inline constexpr std::string_view kNeedDisplayName = "Enter the name your organisation should see.";
inline constexpr std::string_view kNotInOrg = "This computer is not in an organisation.";
inline constexpr std::string_view kNoSeatForPolicy =
    "This computer does not hold a seat in an organisation, so there is no one to accept a "
    "policy from.";
// Display names are kept to this many characters.
inline constexpr size_t kDisplayNameChars = 40;
// Consent and policy changes re-scope the activities of the last 90 days.
inline constexpr int64_t kRescopeWindowMs = 7'776'000'000;

// The answer of join_verify: {"preview": PendingJoin} or {"orgs": [{"id", "name"}, ...]}.
struct JoinOutcome {
    std::optional<sync::membership::PendingJoin> preview;
    std::vector<sync::membership::OfferedOrg> orgs;
};
void write_json(json::Writer& w, const JoinOutcome& outcome);

[[nodiscard]] Status join_start(std::string server, std::string email);
[[nodiscard]] Result<JoinOutcome> join_verify(state::App& app, std::string server,
                                              std::string email, std::string code,
                                              std::optional<std::string> org_id);
[[nodiscard]] Result<sync::membership::PendingJoin> join_with_token(state::App& app,
                                                                    std::string server,
                                                                    std::string token);
void cancel_join(std::string pending_id);
// Read afresh from the keyring (the cache follows); null without a readable membership.
[[nodiscard]] std::optional<store::OrgSeat> org_status(state::App& app);

// Keeps the pending join's seat and records consent. A blank display name or a refused seat
// puts the pending join back. When the organisation changes, the old one's push state,
// organisation memory, pull markers and capture policy go (the ledger and outbox stay).
// Emits "membership-changed" and "settings-changed".
[[nodiscard]] Result<store::OrgSeat> confirm_join(state::App& app, state::AppState& state,
                                                  std::string pending_id, std::string display_name,
                                                  bool share_past, bool replace,
                                                  std::vector<std::string> work_apps,
                                                  std::vector<std::string> work_urls);
[[nodiscard]] Result<store::Settings> accept_org_consent(state::App& app, state::AppState& state,
                                                         std::string display_name,
                                                         std::vector<std::string> work_apps,
                                                         std::vector<std::string> work_urls);
// Forgets the membership and what came with it; every step's failure is ignored. Answers null.
void leave_org(state::App& app, state::AppState& state);

[[nodiscard]] Result<store::Settings> apply_capture_policy(state::App& app, state::AppState& state,
                                                           std::string code);
[[nodiscard]] Result<store::Settings> clear_capture_policy(state::App& app, state::AppState& state);
[[nodiscard]] privacy::OrgRestrictions org_restrictions(state::App& app, state::AppState& state);

}  // namespace kv::commands
