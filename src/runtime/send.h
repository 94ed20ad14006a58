// Sending a ready request body to a model destination, and the one message that every failed
// request becomes. Three kinds of destination: the local chat server (127.0.0.1), the cloud
// services with the user's key, and the relay servers (managed engine, organisation server),
// which share one endpoint and one error vocabulary. Nothing here retries; callers decide.
// Blocking calls on the caller's thread; no lock is held while a request is in flight.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "json/lookup.h"
#include "runtime/http.h"
#include "runtime/target.h"

namespace kv::runtime {

// What a cloud service's refusal of the user's key (status 401 or 403) becomes.
inline constexpr std::string_view kKeyRefused =
    "The API key was refused. Check it in Settings, AI engine.";
// The start of what a relay's refusal of the request (status 502) becomes.
inline constexpr std::string_view kProviderRefused = "The AI provider refused the request";

// A request that failed: no response at all (`status` 0, with the client's description), or
// a response with status 400 or above, whose body has been read as text.
struct HttpFailure {
    long status = 0;
    Error description;  // a time-out has the kind `timed_out`
    std::string body;   // empty when it could not be read or is not UTF-8
};

// Sends `request`; a response with a status below 400 comes back unread.
[[nodiscard]] std::expected<http::Response, HttpFailure> send_checked(const http::Request& request);

// "the model", "OpenAI", "Anthropic" (only these three kinds).
[[nodiscard]] std::string_view display_name(const ModelTarget& target);

// Method, full address and headers for a local or cloud target and a path under its "/v1".
[[nodiscard]] http::Request provider_headers(const ModelTarget& target, std::string method,
                                             std::string_view path);

// The error detail of a failed local or cloud response: the `error.message` text of a JSON
// body, else the whole body, cut to 200 characters and not trimmed.
[[nodiscard]] std::string error_detail(const std::string& body);

// What a failed response's status says of a later try: 429 (too many requests) and the
// server's own failures (500 and above) may pass, `transient`; anything else, no kind.
[[nodiscard]] ErrorKind status_kind(long status);

// The message of a failed local or cloud request, with the destination's display name. No
// response at all and `status_kind`'s statuses are `transient`, a refused key `refused`.
[[nodiscard]] Error provider_error(std::string_view name, const HttpFailure& failure);

// POST of a chat body to a local or cloud target ("/messages" for Anthropic, else
// "/chat/completions"). The response (status below 400) is returned unread.
[[nodiscard]] Result<http::Response> provider_post(const ModelTarget& target,
                                                   const json::Value& body,
                                                   std::chrono::milliseconds timeout);

// The relay address: `base` without trailing "/" followed by "/api/desktop/ai".
[[nodiscard]] std::string proxy_address(std::string_view base);

// The message of a failed relay request (its texts say "managed AI" for both kinds). No
// response at all, 429 and the server's failures are `transient`; the relay's refusal of the
// request (502) and of the code it was sent (401, or 403 with "expired" in its error) are
// `refused`.
[[nodiscard]] Error proxy_error(const HttpFailure& failure);

// POST of a body to a relay target with its bearer token.
[[nodiscard]] Result<http::Response> proxy_post(const ModelTarget::Server& target,
                                                const json::Value& body,
                                                std::chrono::milliseconds timeout);

// POST of a chat body to the local chat server with the per-run key. When the server refuses
// it with status 400, it is sent once more with the content of the user message replaced by
// `user` shortened to 4,200 characters; nothing else is retried.
[[nodiscard]] std::expected<http::Response, HttpFailure> post_local_chat(
    uint16_t port, json::Value body, std::string_view user, std::chrono::milliseconds timeout);

// The message of a failed request to the local model server. The server's failure to compute
// (status 500) is `backend`; its other 5xx and 429 answers `transient`; no response keeps the
// client's kind (a time-out).
[[nodiscard]] Error local_error(const HttpFailure& failure);

}  // namespace kv::runtime
