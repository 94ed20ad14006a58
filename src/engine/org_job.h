// The memory engine's organisation job, called at the start of every pass of its loop: on a
// computer with a membership it checkpoints the database's log every five minutes, runs a
// sync when none ran yet, fifteen minutes after the last attempt, when one was requested or
// when a backed-off entry is due, keeps the status of a waiting outbox current, and, with
// an empty outbox, asks the server once a minute whether its head moved.
//
// A runner that fails before it reaches the server (no seat code) is tried again at most once
// a minute, and a failure is logged once until its text changes. Runs on the engine's
// thread; no lock is held across a server call or a runner.
#pragma once

#include <cstdint>

#include "platform/keyring.h"
#include "state/fwd.h"
#include "sync/org_server.h"

namespace kv::engine {

inline constexpr int64_t kCheckpointSpacingMs = 300'000;
inline constexpr int64_t kSyncSpacingMs = 899'999;
inline constexpr int64_t kHeadSpacingMs = 59'999;

void org_sync_tick(state::AppState& state, platform::Keyring& keyring,
                   const sync::OrgServer& server, int64_t now);
// With the program's HTTP server.
void org_sync_tick(state::AppState& state, platform::Keyring& keyring, int64_t now);

// The job's times back to how they start (tests stand for a restart with it).
void reset_org_job();

}  // namespace kv::engine
