#include "sync/org_server.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "base/utf8_lossy.h"
#include "json/record.h"
#include "runtime/http.h"
#include "sync/server_address.h"

namespace kv::sync {
namespace {

constexpr size_t kErrorBodyLimit = size_t{10} << 20;
constexpr size_t kErrorChars = 200;

struct Answer {
    long status = 0;
    std::string body;
    std::optional<std::string> body_error;  // the transfer broke while the body was read
};

// One request; the error is the HTTP client's description.
Result<Answer> exchange(const std::string& base, const std::string& path, const std::string& token,
                        const std::optional<json::Value>& body, std::chrono::milliseconds timeout) {
    const std::string url = without_trailing_slashes(base) + path;
    if (!secure_address(url)) return fail(std::string("the address is not one a seat may be sent to"));
    runtime::http::Request request;
    request.method = body ? "POST" : "GET";
    request.url = url;
    request.timeout = timeout;
    request.follow_redirects = false;
    request.header("Authorization", "Bearer " + token);
    if (body) request.json_body(json::dump_json(*body));
    runtime::http::Response response = KV_TRY(runtime::http::send(request));
    Answer answer{.status = response.status(), .body = {}, .body_error = std::nullopt};
    if (answer.status >= 400) {
        Result<std::string> text = response.read_all(kErrorBodyLimit);
        if (text) answer.body = base::utf8_lossy(*text);
    } else if (Result<std::string> text = response.read_all(); text) {
        answer.body = std::move(*text);
    } else {
        answer.body_error = text.error();
    }
    return answer;
}

std::string answered(const Answer& answer) {
    return fmt::format("the organisation's server answered {}: {}", answer.status,
                       base::first_chars(answer.body, kErrorChars));
}

// The answer of an operation other than the policy's, read into T.
template <class T>
Result<T> read_answer(Result<Answer> answer, std::string_view unreadable) {
    if (!answer) return fail(fmt::format("could not reach the organisation's server: {}", answer.error()));
    if (answer->status >= 400) return fail(answered(*answer));
    if (answer->body_error) return fail(fmt::format("{}: {}", unreadable, *answer->body_error));
    Result<T> read = json::from_text<T>(answer->body);
    if (!read) return fail(fmt::format("{}: {}", unreadable, read.error()));
    return read;
}

constexpr std::string_view kUnreadable = "the organisation's server sent an answer this build cannot read";
constexpr std::string_view kUnreadablePage = "the organisation's server sent a page this build cannot read";

Result<json::Value> read_any(Result<Answer> answer) {
    if (!answer) return fail(fmt::format("could not reach the organisation's server: {}", answer.error()));
    if (answer->status >= 400) return fail(answered(*answer));
    if (answer->body_error) return fail(fmt::format("{}: {}", kUnreadable, *answer->body_error));
    Result<json::Value> parsed = json::parse_json(answer->body);
    if (!parsed) return fail(fmt::format("{}: {}", kUnreadable, parsed.error()));
    return parsed;
}

}  // namespace

std::string form_encode(std::string_view value) {
    std::string out;
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

OrgServer http_org_server(OrgTimeouts t) {
    OrgServer server;
    server.push = [t](const std::string& base, const std::string& token, const json::Value& body) {
        return read_answer<Ack>(exchange(base, "/api/sync/push", token, body, t.push), kUnreadable);
    };
    server.policy = [t](const std::string& base,
                        const std::string& token) -> Result<std::optional<std::string>> {
        Result<Answer> answer = exchange(base, "/api/sync/policy", token, std::nullopt, t.policy);
        if (!answer) return fail(fmt::format("policy: could not reach the server: {}", answer.error()));
        if (answer->status == 204 || answer->status == 404) return std::optional<std::string>();
        if (answer->status >= 400) return fail(fmt::format("policy: server answered {}", answer->status));
        if (answer->body_error) return fail(*answer->body_error);
        Result<json::Value> parsed = json::parse_json(answer->body);
        if (!parsed) return fail(parsed.error());
        if (auto code = json::string_at(*parsed, {"code"})) return std::optional<std::string>(*code);
        return std::optional<std::string>();
    };
    server.pull = [t](const std::string& base, const std::string& token, const std::string& since, uint32_t limit) {
        const std::string path = "/api/sync/pull?since=" + form_encode(since) + "&limit=" + std::to_string(limit);
        return read_answer<PullPage>(exchange(base, path, token, std::nullopt, t.pull), kUnreadablePage);
    };
    server.ids = [t](const std::string& base, const std::string& token) {
        return read_answer<Ids>(exchange(base, "/api/sync/pull?ids=1", token, std::nullopt, t.ids), kUnreadable);
    };
    server.head = [t](const std::string& base, const std::string& token) -> Result<Head> {
        WireHead head = KV_TRY(
            read_answer<WireHead>(exchange(base, "/api/sync/head", token, std::nullopt, t.head), kUnreadable));
        return Head{std::move(head.head), head.count, head.policyIssuedAt};
    };
    server.org = [t](const std::string& base, const std::string& token) {
        return read_any(exchange(base, "/api/sync/org", token, std::nullopt, t.org));
    };
    server.org_action = [t](const std::string& base, const std::string& token,
                            const json::Value& body) -> Result<json::Value> {
        Result<Answer> answer = exchange(base, "/api/sync/org", token, body, t.org_action);
        if (answer && answer->status >= 400) {
            Result<json::Value> parsed = json::parse_json(answer->body);
            if (parsed && parsed->is_object())
                if (auto error = json::string_at(*parsed, {"error"})) return fail(*error);
        }
        return read_any(std::move(answer));
    };
    return server;
}

}  // namespace kv::sync
