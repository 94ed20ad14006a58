// The organisation server's join endpoints, under the server address the user typed:
// POST /api/desktop/join/start (an e-mail address: the server sends a one-time code),
// /api/desktop/join/verify (the address and the code: a seat code, or the organisations to
// choose from) and /api/desktop/join/redeem (an invitation token: a seat code).
//
// One blocking request each through runtime::http, no redirects followed, 10 seconds to
// connect and 10 for the whole exchange unless a caller (a test) gives less, answers over
// 64 MiB refused. The commands run them on threads of their own (bridge/dispatcher.h). Errors
// come back as the server's own JSON answer, a message wrapped as {"error": message}, or the
// plain sentence for an unreadable success; `answer_text` makes the sentence shown of any.
// Codes, tokens and seat codes never reach the log. Command tasks; no lock held.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "json/lookup.h"
#include "sync/offered_orgs.h"

namespace kv::sync::membership {

inline constexpr std::chrono::milliseconds kJoinTimeout{10'000};
inline constexpr std::string_view kNoSeat = "The server did not send a seat.";

// The JSON answer of a 2xx status, or the error text.
[[nodiscard]] Result<json::Value> join_request(const std::string& url, const json::Value& body,
                                               std::chrono::milliseconds timeout = kJoinTimeout);

// {"error": message}, compact.
[[nodiscard]] std::string join_error(std::string_view message);

// The member "error" when the text is a JSON object holding it as a string, else the text.
[[nodiscard]] std::string answer_text(std::string_view error);

[[nodiscard]] Status start_join(std::string_view server, std::string_view email,
                                std::chrono::milliseconds timeout = kJoinTimeout);

// A seat code, or the organisations to choose from (never empty).
using VerifyOutcome = std::variant<std::string, std::vector<OfferedOrg>>;

// `device_label` is the computer's name ("deviceLabel", left out when none); `org_id` the
// chosen organisation ("orgId", left out when none).
[[nodiscard]] Result<VerifyOutcome> verify_join(std::string_view server, std::string_view email,
                                                std::string_view code,
                                                const std::optional<std::string>& org_id,
                                                const std::optional<std::string>& device_label,
                                                std::chrono::milliseconds timeout = kJoinTimeout);

[[nodiscard]] Result<std::string> redeem_invite(std::string_view server, std::string_view token,
                                                std::chrono::milliseconds timeout = kJoinTimeout);

}  // namespace kv::sync::membership
