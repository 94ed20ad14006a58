// One pass of organisation sync for a computer that holds a seat: the organisation's capture
// policy fetched and applied when new, the outbox rebuilt from what may be shared, the due
// entries pushed (at most 40) and the answer recorded in the ledger and the push state (or
// the entries backed off), the organisation's records pulled page by page, its extras kept,
// the local copy reconciled hourly with the ids the server still holds, and its head marker
// remembered.
//
// Blocking: every server call is made on the calling thread with no lock held. The Settings
// lock is taken alone; the Store lock around each group of store work; the status lock
// inside the Store lock. Only the runner (sync/sync_runner.h) calls it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/result.h"
#include "state/fwd.h"
#include "store/org_seat.h"
#include "sync/head.h"
#include "sync/org_server.h"

namespace kv::sync {

struct SyncReport {
    uint64_t pulled = 0;   // organisation records stored
    uint64_t removed = 0;  // organisation records the reconciliation deleted
};

// Why a cycle ended early: the store's or the server's own error (sentence and kind); a failed
// push carries its class and the person's text (then `text` is that person's text too).
struct CycleFailure {
    Error text;
    std::string push_class;  // empty unless the push failed
    Error raw;               // the failure's own error, before any wording for the person
};

struct CycleInputs {
    const OrgServer* server = nullptr;
    store::OrgSeat seat;
    std::string seat_code;
    int64_t now = 0;
    std::optional<Head> head;  // a new head found by the engine's check
    bool force = false;        // every outbox entry due
};

inline constexpr std::string_view kPullSinceKey = "org_pull_since";
inline constexpr std::string_view kReconciledAtKey = "org_pull_reconciled_at";
inline constexpr std::string_view kExtrasKey = "org_extras";
inline constexpr std::string_view kHeadKey = "org_head";
// Pages of a pull, and pages one cycle pulls at most.
inline constexpr uint32_t kPullPageSize = 200;
inline constexpr int kPullPages = 10;
// Reconciliation once more than this has passed since the last.
inline constexpr int64_t kReconcileAfterMs = 3'599'999;
// The ledger keeps this many characters of a payload.
inline constexpr size_t kLedgerPayloadChars = 6000;

[[nodiscard]] std::expected<SyncReport, CycleFailure> sync_cycle(state::AppState& state,
                                                                 const CycleInputs& in);

// The back-off after the n-th failure in a row (n from 1): 20 s doubling to 900 s; always
// 900 s for an expired sign-in.
[[nodiscard]] int64_t backoff_ms(int64_t attempt, bool auth);

}  // namespace kv::sync
