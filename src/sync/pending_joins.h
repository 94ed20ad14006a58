// Joins waiting for the user's confirmation. A seat code from the server is never kept at
// once: it becomes a pending join, shown as a preview, until confirm_join takes it (or
// cancel_join, or the end of the process). The map of id to trimmed seat code lives in memory
// only, behind its own lock (base::lock, one insertion or removal at a time); ids are
// "join-{ms}-{n}" with n from one process-wide counter that starts at 1. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/writer.h"
#include "platform/keyring.h"

namespace kv::sync::membership {

inline constexpr std::string_view kJoinExpired = "That join expired. Ask for the link again.";

// The preview of a pending join; JSON with these seven keys in this order.
struct PendingJoin {
    std::string pendingId;
    std::string orgName;
    std::string orgId;
    std::string seatEmail;
    std::string serverUrl;
    std::optional<std::string> currentOrg;  // the held membership's orgName; null: none held
    bool replaces = false;                  // a membership of another orgId is held
    bool operator==(const PendingJoin&) const = default;
};

void write_json(json::Writer& w, const PendingJoin& join);

// Reads the seat code (its sentence when it cannot be read: nothing kept), keeps it under a
// new id made from `now`, and compares with the membership held (read through `keyring` when
// the cache is unknown). The membership stays as it was.
[[nodiscard]] Result<PendingJoin> create_pending_join(platform::Keyring& keyring,
                                                      std::string_view code, int64_t now);

// The seat code, the entry removed; "That join expired. Ask for the link again." without one.
[[nodiscard]] Result<std::string> take_pending_join(std::string_view pending_id);

// Keeps the code under the id again (replacing one of the same id).
void put_pending_join(std::string pending_id, std::string code);

// Forgets the entry, if any.
void cancel_pending_join(std::string_view pending_id);

// Every entry gone, as after a restart (tests).
void forget_pending_joins();

}  // namespace kv::sync::membership
