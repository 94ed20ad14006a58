#include "sync/sync_status.h"

#include <fmt/format.h>

#include <array>

#include "base/log.h"
#include "base/unicode.h"
#include "json/kinds.h"

namespace kv::sync {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::sync";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
    for (std::string_view part : parts)
        if (contains(text, part)) return true;
    return false;
}

}  // namespace

void write_json(json::Writer& w, const SyncStatus& s) {
    w.begin_object();
    json::member(w, "seated", s.seated);
    json::member(w, "syncing", s.syncing);
    json::member(w, "lastAttemptAt", s.lastAttemptAt);
    json::member(w, "lastSuccessAt", s.lastSuccessAt);
    json::member(w, "lastError", s.lastError);
    json::member(w, "pending", s.pending);
    json::member(w, "serverUrl", s.serverUrl);
    json::member(w, "orgItems", s.orgItems);
    json::member(w, "lastPullAt", s.lastPullAt);
    json::member(w, "queued", s.queued);
    json::member(w, "nextRetryAt", s.nextRetryAt);
    json::member(w, "authExpired", s.authExpired);
    json::member(w, "phase", s.phase);
    w.end_object();
}

base::Guarded<SyncStatus>& current_status() {
    static auto* status = new base::Guarded<SyncStatus>();
    return *status;
}

base::Guarded<std::string>& last_logged_line() {
    static auto* line = new base::Guarded<std::string>();
    return *line;
}

bool is_seat_refusal(std::string_view error) {
    static constexpr std::array<std::string_view, 4> kWords{
        "revoked", "not issued", "not an active member", "does not match"};
    return contains(error, "answered 403") && contains_any(error, kWords);
}

std::string classify_error(const Error& error) {
    switch (error.kind()) {
        case ErrorKind::none:
            break;
        case ErrorKind::refused:
            return "auth";
        case ErrorKind::unreachable:
        case ErrorKind::timed_out:
            return "offline";
        case ErrorKind::transient:
            return "server";
        default:
            return "error";
    }
    static constexpr std::array<std::string_view, 5> kServerStatuses{
        "answered 429", "answered 500", "answered 502", "answered 503", "answered 504"};
    if (contains(error, "answered 401") ||
        says_sign_in_refused(error, contains(error, "answered 403")))
        return "auth";
    if (says_unreachable(error)) return "offline";
    if (contains_any(error, kServerStatuses)) return "server";
    return "error";
}

bool says_sign_in_refused(std::string_view text, bool forbidden) {
    static constexpr std::array<std::string_view, 4> kAuthWords{"token expired", "session expired",
                                                                "unauthorised", "unauthorized"};
    const std::string lower = base::to_lower(text);
    if (contains_any(lower, kAuthWords)) return true;
    return forbidden && !is_seat_refusal(text) &&
           (contains(lower, "expired") || contains(lower, "unauthor"));
}

bool says_unreachable(std::string_view text) {
    static constexpr std::array<std::string_view, 5> kOfflineWords{
        "could not reach", "timed out", "dns", "connection refused", "connection reset"};
    return contains_any(base::to_lower(text), kOfflineWords);
}

std::string error_text(std::string_view error_class, std::string_view error) {
    const std::string_view first = base::first_chars(error, 160);
    if (error_class == "server") return fmt::format("{}{}", kServerTextLead, first);
    if (error_class == "offline") return std::string(kOfflineText);
    if (error_class == "auth") return std::string(kAuthText);
    return std::string(first);
}

void log_changed(std::string& last, std::string_view line) {
    if (last == line) return;
    KV_INFO(kLog, "{}", line);
    last = std::string(line);
}

void log_changed(std::string_view line) {
    auto last = base::lock(last_logged_line());
    log_changed(*last, line);
}

}  // namespace kv::sync
