// The sync runner: checks the membership and the seat code, marks the shared status, runs one
// sync cycle and makes the status final. When the organisation refuses the seat, the computer
// leaves the organisation (its records, push state and outbox go; the ledger stays).
//
// One runner at a time in the process: a second one waits for the first up to `wait` and is
// refused with kSyncBusy past that (the engine's job waits not at all, sync_now five minutes).
// Runs on the caller's thread and holds no data lock across the cycle.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keyring.h"
#include "state/fwd.h"
#include "sync/head.h"
#include "sync/org_server.h"
#include "sync/sync_cycle.h"

namespace kv::sync {

inline constexpr std::string_view kSyncBusy = "A sync is already running. Try again in a moment.";
inline constexpr std::string_view kNoSeat =
    "This computer does not hold a seat in an organisation.";
inline constexpr std::string_view kSeatUnreadable =
    "The seat code could not be read from the keyring.";
inline constexpr std::string_view kLeftOrg = ". This computer has left the organisation.";

struct RunOptions {
    std::optional<Head> head{};
    bool force = false;
    std::chrono::milliseconds wait{0};  // for a runner under way
    int64_t now = -1;                   // the clock reading; below 0: base::now_ms()
};

// The seat code as the keyring holds it; none when it cannot be read or is blank.
[[nodiscard]] std::optional<std::string> readable_seat_code(platform::Keyring& keyring);

[[nodiscard]] std::expected<SyncReport, std::string> run_sync(state::AppState& state,
                                                              platform::Keyring& keyring,
                                                              const OrgServer& server,
                                                              const RunOptions& options);

}  // namespace kv::sync
