// Where a model call goes. Every call names its purpose ("ask": answering the user; "write":
// writing into the memory) and asks `resolve_engine`, which answers with a cloud target (the
// user's key and model), a relay target (the managed engine, or the organisation's server),
// none (the bundled runtime, which the engine prepares itself), or a sentence for the user.
//
// The choice follows the Settings (`engine`, `cloudWriteModel`, `cloudAskModel`), whether this
// computer belongs to an organisation (sync::membership), the organisation's engine decision
// kept as JSON in the settings row `server_engine`, and the cloud keys (cloud_keys.h).
//
// Process-wide values, each behind its own lock (base::lock): the relay route and the
// `ServerEngine` cache. The Settings lock is held only to copy three texts, the route's only to
// copy the route; the cache's lock is held while the row is loaded on first use, with the Store
// lock taken inside it and let go first. No lock is held across a keyring call. Any thread:
// the memory engine, the Ask thread, command tasks, the download watcher.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/record.h"
#include "runtime/target.h"
#include "state/fwd.h"
#include "vault/vault.h"

namespace kv::engine {

enum class Purpose { Write, Ask };
// "write" or "ask", as the relay request carries it.
[[nodiscard]] std::string_view purpose_text(Purpose purpose);

// A target; none for the bundled runtime; or a sentence for the user.
using EngineChoice = Result<std::optional<runtime::ModelTarget>>;

// Sentences of the engine choice.
inline constexpr std::string_view kChooseModel = "Choose a model in Settings, AI engine.";
// Settings `engine` "managed" without a route to the managed engine: no tester code to show
// it, or a build that names no managed service.
inline constexpr std::string_view kManagedNotSetUp =
    "Managed AI is not set up on this computer yet.";
// Where a test puts a stand-in of the managed service; honoured only for an http address of
// this computer (127.0.0.1, localhost, [::1]).
inline constexpr const char* kManagedUrlVariable = "KOVALUNE_MANAGED_URL";
inline constexpr std::string_view kStaleDecision =
    "Kovalune could not be reached for over a day, so this computer runs Quobel until it can.";
inline constexpr std::string_view kNotChecked = "Not checked with Kovalune yet.";
// A confirmed decision stays in force this long after `checkedAt`, to the millisecond.
inline constexpr int64_t kDecisionFreshMs = 86'400'000;

// The relay route: the server's address (no trailing "/"), the bearer token, and whether it
// was made while this computer belonged to an organisation. Holds a secret: never logged.
struct ProxyTarget {
    std::string base;
    std::string token;
    bool member = false;
    bool operator==(const ProxyTarget&) const = default;
};

// The engine decision for this computer, kept in the settings row `server_engine`.
struct ServerEngine {
    bool enabled = false;   // in force; when false the bundled runtime serves this computer
    std::string reason;     // the sentence that explains the decision
    std::string engine;     // "managed", "ownkey" or "quobel"
    int64_t checkedAt = 0;  // last confirmed, milliseconds since 1970; 0: never
    std::optional<std::string> lastError;
    bool fallback = false;              // the program's own stand-by decision, not a confirmed one
    std::optional<std::string> aiMode;  // "quobel", "byok" or "managed", as shown

    // Written with every member in this order, null for none; read as read_server_engine says.
    static const json::Record<ServerEngine>& json_record();
    bool operator==(const ServerEngine&) const = default;
};

// Reads the row's text: `enabled`, `reason`, `engine` and `checkedAt` required, `fallback`
// false when missing, `lastError` and `aiMode` none when missing or null, unknown keys skipped.
[[nodiscard]] Result<ServerEngine> read_server_engine(std::string_view text);
[[nodiscard]] std::string write_server_engine(const ServerEngine& record);

// Where a call of this purpose goes (see the top of this file). `vault` holds the cloud keys
// and the membership credential.
[[nodiscard]] EngineChoice resolve_engine(state::AppState& state, vault::Vault& vault,
                                          Purpose purpose);

// True when `resolve_engine` for "write" gives none (an error or a target gives false).
[[nodiscard]] bool uses_bundled_engine(state::AppState& state, vault::Vault& vault);

// The stored decision, none when the row is missing, unreadable or not a valid record. Loaded
// once per process; `save_server_engine` writes the row and the cache together.
[[nodiscard]] std::optional<ServerEngine> server_engine_record(state::AppState& state);
[[nodiscard]] Status save_server_engine(state::AppState& state, const ServerEngine& record);
// Back to "not loaded": the next question reads the row again.
void forget_server_engine();

// The decision in force now (always a record): the stored one while it was confirmed at most
// 24 hours ago (or in the future), with `fallback` false; else a stand-by decision for the
// bundled runtime ("Kovalune could not be reached ..." once it was confirmed, "Not checked
// with Kovalune yet." before).
[[nodiscard]] ServerEngine ai_engine_status(state::AppState& state);
[[nodiscard]] ServerEngine ai_engine_status(state::AppState& state, int64_t now_ms);

// The relay route for the current membership state, none when there is none. For a member it
// is made from the membership's `serverUrl` and the credential in the keyring (not blank),
// and kept until the membership changes; otherwise it is the managed engine's route, when
// one has been set.
[[nodiscard]] std::optional<ProxyTarget> proxy_route(vault::Vault& vault);
// Sets the managed engine's route for a computer outside an organisation; it stands in place
// of the one made from the Settings (managed_route) until the slot is emptied.
void set_managed_route(std::string_view base, std::string_view token);

// The managed service's address: the build's (KV_MANAGED_URL, the maker's service unless the
// build names another; empty: none), or the address in KOVALUNE_MANAGED_URL when that is an
// http address of this computer. No trailing "/".
[[nodiscard]] std::string managed_service_base();
// The managed engine's route for a computer outside an organisation: the route set with
// set_managed_route, else the managed service's address with the user's tester code
// (Settings `testerToken`, trimmed) as its token; none without an address or a code. Takes
// the Settings lock to copy the code.
[[nodiscard]] std::optional<ProxyTarget> managed_route(state::AppState& state, vault::Vault& vault);
// Empties the route slot; called when the membership changes.
void forget_proxy_route();

}  // namespace kv::engine
