// The client side of the organisation server's sync API: seven operations, each one blocking
// request with the seat code as its bearer token, over runtime::http (no redirects followed,
// one attempt, the time-out covering the whole exchange). No state, no lock; any thread.
//
// `OrgServer` is the table of operations the sync receives; `http_org_server()` is the one
// that talks HTTP. Every failure is an error text that changes nothing locally:
//   "could not reach the organisation's server: {why}"
//   "the organisation's server answered {status}: {the first 200 characters of the body}"
//   "the organisation's server sent an answer this build cannot read: {why}" (a page: "… a
//   page this build cannot read: …")
// and for the policy "policy: could not reach the server: {why}", "policy: server answered
// {status}", or the reader's description alone. An address that is not one a token may go to
// (sync::secure_address) is never contacted.
//
// Each error carries its kind, which the sync's status reads (sync::classify_error): no answer
// at all is unreachable (timed_out when the time ran out); an answer of 401, or whose words say
// that the sign-in expired, is refused; an answer of 429, 500, 502, 503 or 504 is transient; a
// transfer that broke off while the body was read keeps its cause's kind.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "json/lookup.h"
#include "sync/head.h"
#include "sync/wire_records.h"

namespace kv::sync {

struct OrgServer {
    std::function<Result<Ack>(const std::string& base, const std::string& token,
                              const json::Value& body)>
        push;
    std::function<Result<std::optional<std::string>>(const std::string& base,
                                                     const std::string& token)>
        policy;
    std::function<Result<PullPage>(const std::string& base, const std::string& token,
                                   const std::string& since, uint32_t limit)>
        pull;
    std::function<Result<Ids>(const std::string& base, const std::string& token)> ids;
    std::function<Result<Head>(const std::string& base, const std::string& token)> head;
    std::function<Result<json::Value>(const std::string& base, const std::string& token)> org;
    std::function<Result<json::Value>(const std::string& base, const std::string& token,
                                      const json::Value& body)>
        org_action;
};

// The time-outs of the operations; tests shorten them.
struct OrgTimeouts {
    std::chrono::milliseconds push{60'000}, policy{20'000}, pull{60'000}, ids{60'000}, head{15'000},
        org{30'000}, org_action{150'000};
};

[[nodiscard]] OrgServer http_org_server(OrgTimeouts timeouts = {});

// The error of an answer of `status` (400 or more) whose body begins with `body`: "the
// organisation's server answered {status}: {the body's first 200 characters}" and its kind:
// refused for 401, or when the words say the sign-in is no longer taken
// (sync::says_sign_in_refused); unreachable when they say that a gateway could not reach the server
// (sync::says_unreachable); transient for 429, 500, 502, 503 and 504; none otherwise.
[[nodiscard]] Error answer_error(long status, std::string_view body);

// The error of a request that got no answer, for the reason `why` (the HTTP client's error):
// "could not reach the organisation's server: {why}", timed_out when `why` is, else unreachable.
[[nodiscard]] Error unreached(const Error& why);

// Form encoding of a query value: unreserved characters kept, a space as "+", every other
// byte as %XX ("a b/c" gives "a+b%2Fc").
[[nodiscard]] std::string form_encode(std::string_view value);

}  // namespace kv::sync
