// The bridge between the front end's pages and the desktop host: the program's own origin
// (the custom URI scheme that serves the embedded front end), the script that every page gets
// before its own scripts run, and the texts that travel each way.
//
// A page calls `window.kovalune.invoke(cmd, args)`, which posts one JSON text
// {"id": n, "cmd": "...", "args": {...}} to the script message handler "kovalune" and answers a
// promise; the host settles it by running `window.__kovaluneSettle(n, ok, value)` in the same
// page. Events arrive through `window.__kovaluneDeliver(name, payload)` and reach the page's
// `window.kovalune.listen(name, callback)` handlers.
//
// Pure functions of their arguments: any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/host/host.h"

namespace kv::shell::desktop {

inline constexpr std::string_view kAppScheme = "kovalune-app";
inline constexpr std::string_view kAppOrigin = "kovalune-app://localhost";
// The name of the script message handler and of the page-side object.
inline constexpr std::string_view kMessageHandler = "kovalune";

// "kovalune-app://localhost/{page}".
[[nodiscard]] std::string page_uri(std::string_view page);

// The origin of a URI: its scheme, "://" and its host (with the port when one is given), the
// scheme and host in lower case, any user name left out. Empty for a URI without an
// authority ("about:blank", "data:...").
[[nodiscard]] std::string origin_of(std::string_view uri);

// Whether the URI belongs to the program's own origin.
[[nodiscard]] bool is_app_uri(std::string_view uri);

// The script that defines `window.kovalune` for the window `label` (injected at document
// start into the top frame).
[[nodiscard]] std::string bridge_script(std::string_view label);

struct BridgeCall {
    uint64_t id = 0;
    std::string cmd;
    nlohmann::json args;  // an object; {} when the page gave none
};

// Reads one posted call, as shell/call_text.h says (16 MiB at most, UTF-8, arguments an object
// nested 512 levels at most). Refusals: "the call has no id", "the call names no command",
// "the call cannot be read: ...", "the arguments of {cmd} are not an object" and the rest of
// call_text.h's; `id` is the call's number whenever it could be read, so that a refused call
// can still be settled with its refusal.
struct ReadCall {
    Result<BridgeCall> call;
    std::optional<uint64_t> id;
};
[[nodiscard]] ReadCall read_call(std::string_view message);

// Event names may hold ASCII letters, digits, '-', '/', ':' and '_' only, and are not empty.
[[nodiscard]] bool valid_event_name(std::string_view name);

// The script that hands an event to the page's listeners.
[[nodiscard]] std::string event_script(std::string_view event, const Payload& payload);

// The script that settles call `id` with its answer: the answer's text as it stands (JSON
// text is a script expression), or the error text as a string.
[[nodiscard]] std::string settle_script(uint64_t id, const Result<JsonText>& answer);

// The page with the policy as a <meta http-equiv="Content-Security-Policy"> element first
// in its head (or first in the page when it has no <head>).
[[nodiscard]] std::string with_policy_meta(std::string_view html, std::string_view policy);

}  // namespace kv::shell::desktop
