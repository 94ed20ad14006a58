// The engine's connector step: runs the connectors that are due (or asked for with
// `run_connector`), stores their items as documents under "connector://{id}/{item id}" and,
// for connectors with `memories`, as activities the engine makes memories from, and keeps
// one run record per connector.
//
// Runs on the memory-engine thread. The run-now queue and the last check time each have
// their own lock, held only to take or set them; the Store lock is held for each record read
// and write and twice for the items of a run (to see which are new, then to write those),
// never while a connector runs nor while texts are chunked and redacted.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/lock.h"
#include "connectors/run.h"
#include "state/fwd.h"
#include "store/file_index.h"
#include "vault/vault.h"

namespace kv::store {
class Store;
}

namespace kv::engine {

using CheckClock = std::chrono::steady_clock;

// When the step last read the connectors folder without a queued id (one per process).
[[nodiscard]] base::Guarded<std::optional<CheckClock::time_point>>& last_connector_check();

struct ConnectorStepClock {
    int64_t now_ms = 0;
    CheckClock::time_point monotonic;
};

// One step: with nothing queued, nothing happens within 60 s of the last check. A connector
// is due when queued or when `everyMinutes` (0 counting as 1) have passed since its last run.
// Answers whether a connector ran.
bool run_due_connectors(
    state::AppState& state, vault::Vault& vault, const ConnectorStepClock& clock,
    const connectors::RunLimits& limits = {},
    base::Guarded<std::optional<CheckClock::time_point>>& last_check = last_connector_check());

// One item made ready to store, cleaned as capture cleans what it reads (no lock needed): its
// path, its title and address as an activity row keeps them, its text ("{title}\n{body}"
// cleaned of secrets and card numbers) with the text's chunks and their hash for the document,
// and the snapshot of its activity (the text, e-mail addresses and phone numbers also taken out
// when `redact_contacts`). Nothing of the item is stored but these.
struct PreparedItem {
    std::string path;
    std::string title;
    std::optional<std::string> url;
    std::string text;
    std::string snapshot;
    std::vector<std::string> chunks;
    std::string hash;
};
[[nodiscard]] std::vector<PreparedItem> prepare_items(const connectors::Spec& spec,
                                                      std::span<const connectors::Item> items,
                                                      bool redact_contacts);

// The first hold of the Store lock: the stale removal, then which items are new or changed
// (their positions, in order; a repeated id counts once unless its text differs).
[[nodiscard]] Result<std::vector<size_t>> changed_items(store::Store& store,
                                                        const connectors::Spec& spec,
                                                        std::span<const PreparedItem> prepared);

// The documents of the changed items, from their cleaned parts (no lock needed).
[[nodiscard]] std::vector<store::DocumentWrite> document_writes(
    const connectors::Spec& spec, std::span<const connectors::Item> items,
    std::span<const PreparedItem> prepared, std::span<const size_t> changed, int64_t now_ms);

// The second hold: the changed items' documents and, with `memories`, their activities, in
// one transaction (all of them or, on an error, none, so that the next run stores them
// again). Answers how many were stored.
[[nodiscard]] Result<size_t> write_changed(store::Store& store, const connectors::Spec& spec,
                                           std::span<const PreparedItem> prepared,
                                           std::span<const size_t> changed,
                                           std::span<const store::DocumentWrite> documents);

// Stores the items of one run (the stale ones removed unless the connector asks for what is
// new since its last run, or is an MCP connector); answers how many were new, or the
// database's error.
[[nodiscard]] Result<size_t> store_connector_items(state::AppState& state,
                                                   const connectors::Spec& spec,
                                                   std::span<const connectors::Item> items,
                                                   int64_t now_ms);

// The names of the connectors that load from the connectors folder (retention spares them).
[[nodiscard]] std::vector<std::string> connector_names(const state::AppState& state);

}  // namespace kv::engine
