// What every part of organisation sync reports through: the process-wide status of the sync
// (`current_status`), the line writer that keeps the log from repeating the same sync line
// (`log_changed`), and the classes and wording of failures.
//
// Locks (base::lock), each held only for a few field reads or writes: the status, and the last
// line written. Orders: Store, then status; status, then last line. Never the other way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/lock.h"
#include "base/result.h"
#include "json/writer.h"

namespace kv::sync {

struct SyncStatus {
    bool seated = false;
    bool syncing = false;
    std::optional<int64_t> lastAttemptAt;
    std::optional<int64_t> lastSuccessAt;
    std::optional<std::string> lastError;
    uint64_t pending = 0;
    std::string serverUrl;
    uint64_t orgItems = 0;
    std::optional<int64_t> lastPullAt;
    uint64_t queued = 0;
    std::optional<int64_t> nextRetryAt;
    bool authExpired = false;
    std::string phase;  // "sending", "waiting", "ok", "auth", "offline", "server", "error" or ""
    bool operator==(const SyncStatus&) const = default;
};
// The thirteen keys in the order above; absent values as null.
void write_json(json::Writer& w, const SyncStatus& status);

[[nodiscard]] base::Guarded<SyncStatus>& current_status();
[[nodiscard]] base::Guarded<std::string>& last_logged_line();

// The organisation turning this computer's seat away: "answered 403" together with
// "revoked", "not issued", "not an active member" or "does not match" (exact case).
[[nodiscard]] bool is_seat_refusal(std::string_view error);

// "auth", "offline", "server" or "error", told by the error's kind as the organisation server's
// client marks it (sync/org_server.h): refused "auth"; unreachable and timed_out "offline";
// transient "server"; any other kind "error". An error of no kind (a sentence kept as text only)
// is told by its words as before: "answered 401", or "token expired", "session expired",
// "unauthorised", "unauthorized" (any case), or "answered 403" with "expired" or "unauthor" (any
// case) and no seat refusal: "auth"; "could not reach", "timed out", "dns", "connection refused",
// "connection reset" (any case): "offline"; "answered 429", "answered 500", "answered 502",
// "answered 503", "answered 504": "server"; else "error".
[[nodiscard]] std::string classify_error(const Error& error);

// Whether the words of a server's error say that it no longer takes the sign-in: "token expired",
// "session expired", "unauthorised" or "unauthorized"; for a refusal (`forbidden`: an answer of
// 403) that is no seat refusal also "expired" or "unauthor". Any case.
[[nodiscard]] bool says_sign_in_refused(std::string_view text, bool forbidden);

// Whether they say that the server could not be reached: "could not reach", "timed out", "dns",
// "connection refused" or "connection reset". Any case.
[[nodiscard]] bool says_unreachable(std::string_view text);

// The sentence the person sees for a failure of that class.
[[nodiscard]] std::string error_text(std::string_view error_class, std::string_view error);

// Writes the line at info level when it differs from the last line written (and keeps it).
void log_changed(std::string_view line);
// The same, for a caller that already holds the lock of the last line.
void log_changed(std::string& last, std::string_view line);

inline constexpr std::string_view kOfflineText =
    "This computer cannot reach the organisation's server. Queued items stay here and will be "
    "sent when it can.";
inline constexpr std::string_view kAuthText =
    "The organisation's sign-in on this computer has expired. Join again in Settings. What is "
    "queued stays on this computer.";
inline constexpr std::string_view kServerTextLead =
    "The organisation's server had a problem. Kovalune will try again on its own. ";

}  // namespace kv::sync
