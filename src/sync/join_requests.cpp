#include "sync/join_requests.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/unicode.h"
#include "runtime/http.h"
#include "sync/server_address.h"

namespace kv::sync::membership {
namespace {

constexpr std::string_view kLog = "kovalune_desktop_lib::sync";
constexpr size_t kAnswerLimit = size_t{64} << 20;

// The part after the first "://" up to the next "/"; the whole URL without "://".
std::string host_named(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    std::string_view rest = url.substr(scheme + 3);
    return std::string(rest.substr(0, rest.find('/')));
}

std::string status_message(long status, const std::string& host) {
    if (status == 502 || status == 503 || status == 504)
        return fmt::format("{} is busy or being updated. Try again in a few minutes.", host);
    if (status == 404)
        return fmt::format("{} does not offer joining from the app. Check the server address.",
                           host);
    return fmt::format("{} could not do that just now (error {}). Try again in a few minutes.",
                       host, status);
}

// The text member "seatCode" of a success answer.
Result<std::string> seat_code_of(const json::Value& answer) {
    if (const json::Value* code = json::member(answer, "seatCode"); code && code->is_string())
        return code->get<std::string>();
    return fail(std::string(kNoSeat));
}

}  // namespace

std::string join_error(std::string_view message) {
    return json::dump_json(json::Value{{"error", std::string(message)}});
}

std::string answer_text(std::string_view error) {
    Result<json::Value> parsed = json::parse_json(error);
    if (parsed && parsed->is_object())
        if (const json::Value* text = json::member(*parsed, "error"); text && text->is_string())
            return text->get<std::string>();
    return std::string(error);
}

Result<json::Value> join_request(const std::string& url, const json::Value& body,
                                 std::chrono::milliseconds timeout) {
    const std::string host = host_named(url);
    runtime::http::Request request;
    request.method = "POST";
    request.url = url;
    request.timeout = timeout;
    request.connect_timeout = timeout;
    request.follow_redirects = false;
    request.json_body(json::dump_json(body));
    Result<runtime::http::Response> response = runtime::http::send(request);
    const auto unreachable = [&](const std::string& why) {
        KV_INFO(kLog, "join: {}", why);
        return fail(
            join_error(fmt::format("Could not reach {}. Check the internet connection and the "
                                   "server address, then try again.",
                                   host)));
    };
    if (!response) return unreachable(response.error());
    Result<std::string> text = response->read_all(kAnswerLimit);
    if (response->success()) {
        if (!text) {
            // The server was reached and answered: a transfer that broke off mid-answer says
            // so, with what broke it; an answer too long is unreadable.
            if (text.error() != "the answer is too long") {
                KV_INFO(kLog, "join: the answer broke off: {}", text.error());
                return fail(join_error(
                    fmt::format("{} answered, but its answer broke off before the end ({}). Try "
                                "again in a minute.",
                                host, text.error())));
            }
        } else if (Result<json::Value> parsed = json::parse_json(*text)) {
            return std::move(*parsed);
        }
        return fail(
            fmt::format("{} sent an answer Kovalune could not read. Try again in a minute.", host));
    }
    if (text) {
        Result<json::Value> parsed = json::parse_json(*text);
        if (parsed && parsed->is_object()) {
            const json::Value* error = json::member(*parsed, "error");
            const json::Value* orgs = json::member(*parsed, "orgs");
            if ((error && error->is_string()) || (orgs && orgs->is_array()))
                return fail(json::dump_json(*parsed));
        }
    }
    return fail(join_error(status_message(response->status(), host)));
}

Status start_join(std::string_view server, std::string_view email,
                  std::chrono::milliseconds timeout) {
    const std::string base = KV_TRY(normalise_server(server));
    Result<json::Value> answer =
        join_request(base + "/api/desktop/join/start",
                     json::Value{{"email", std::string(base::trim(email))}}, timeout);
    if (!answer) return fail(answer_text(answer.error()));
    return ok();
}

Result<VerifyOutcome> verify_join(std::string_view server, std::string_view email,
                                  std::string_view code, const std::optional<std::string>& org_id,
                                  const std::optional<std::string>& device_label,
                                  std::chrono::milliseconds timeout) {
    const std::string base = KV_TRY(normalise_server(server));
    json::Value body{{"email", std::string(base::trim(email))},
                     {"code", std::string(base::trim(code))}};
    if (org_id) body["orgId"] = *org_id;
    if (device_label) body["deviceLabel"] = *device_label;
    Result<json::Value> answer = join_request(base + "/api/desktop/join/verify", body, timeout);
    if (answer) return VerifyOutcome{KV_TRY(seat_code_of(*answer))};

    std::vector<OfferedOrg> choices;
    if (Result<json::Value> parsed = json::parse_json(answer.error());
        parsed && parsed->is_object())
        if (const json::Value* orgs = json::member(*parsed, "orgs"); orgs && orgs->is_array())
            for (const json::Value& org : *orgs) {
                const json::Value* id = json::member(org, "id");
                const json::Value* name = json::member(org, "name");
                if (id && id->is_string() && name && name->is_string())
                    choices.push_back({id->get<std::string>(), name->get<std::string>()});
            }
    if (!choices.empty()) return VerifyOutcome{std::move(choices)};
    return fail(answer_text(answer.error()));
}

Result<std::string> redeem_invite(std::string_view server, std::string_view token,
                                  std::chrono::milliseconds timeout) {
    const std::string base = KV_TRY(normalise_server(server));
    Result<json::Value> answer = join_request(base + "/api/desktop/join/redeem",
                                              json::Value{{"token", std::string(token)}}, timeout);
    if (!answer) return fail(answer_text(answer.error()));
    return seat_code_of(*answer);
}

}  // namespace kv::sync::membership
