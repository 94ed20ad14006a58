#include "sync/org_server.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "base/utf8_lossy.h"
#include "json/record.h"
#include "runtime/http.h"
#include "sync/server_address.h"
#include "sync/sync_status.h"

namespace kv::sync {
namespace {

constexpr size_t kErrorBodyLimit = size_t{10} << 20;
constexpr size_t kErrorChars = 200;

struct Answer {
    long status = 0;
    std::string body;
    std::optional<Error> body_error;  // the transfer broke while the body was read
};

// One request; the error is the HTTP client's description.
Result<Answer> exchange(const std::string& base, const std::string& path, const std::string& token,
                        const std::optional<json::Value>& body, std::chrono::milliseconds timeout) {
    const std::string url = without_trailing_slashes(base) + path;
    if (!secure_address(url))
        return fail(std::string("the address is not one a seat may be sent to"));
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

// The kind of the error of an answer of `status` (400 or more) that `sentence` tells: refused when
// the server no longer takes the sign-in (401, or its words say so), unreachable when a gateway's
// words say that it could not reach the server, transient when the server is busy or failing (429,
// 500, 502, 503, 504), none for any other refusal.
ErrorKind answer_kind(long status, std::string_view sentence) {
    if (status == 401 || says_sign_in_refused(sentence, status == 403)) return ErrorKind::refused;
    if (says_unreachable(sentence)) return ErrorKind::unreachable;
    if (status == 429 || status == 500 || status == 502 || status == 503 || status == 504)
        return ErrorKind::transient;
    return ErrorKind::none;
}

// A request that got no answer: timed_out when the time ran out, else unreachable.
ErrorKind unanswered_kind(const Error& why) {
    return why.kind() == ErrorKind::timed_out ? ErrorKind::timed_out : ErrorKind::unreachable;
}

Error answered(const Answer& answer) {
    return answer_error(answer.status, answer.body);
}

// A transfer that broke off keeps the kind of its cause.
Error unreadable_answer(std::string_view unreadable, const Error& why) {
    return Error(fmt::format("{}: {}", unreadable, why), why.kind());
}

// The answer of an operation other than the policy's, read into T.
template <class T>
Result<T> read_answer(Result<Answer> answer, std::string_view unreadable) {
    if (!answer) return fail(unreached(answer.error()));
    if (answer->status >= 400) return fail(answered(*answer));
    if (answer->body_error) return fail(unreadable_answer(unreadable, *answer->body_error));
    Result<T> read = json::from_text<T>(answer->body);
    if (!read) return fail(fmt::format("{}: {}", unreadable, read.error()));
    return read;
}

constexpr std::string_view kUnreadable =
    "the organisation's server sent an answer this build cannot read";
constexpr std::string_view kUnreadablePage =
    "the organisation's server sent a page this build cannot read";

Result<json::Value> read_any(Result<Answer> answer) {
    if (!answer) return fail(unreached(answer.error()));
    if (answer->status >= 400) return fail(answered(*answer));
    if (answer->body_error) return fail(unreadable_answer(kUnreadable, *answer->body_error));
    Result<json::Value> parsed = json::parse_json(answer->body);
    if (!parsed) return fail(fmt::format("{}: {}", kUnreadable, parsed.error()));
    return parsed;
}

}  // namespace

Error answer_error(long status, std::string_view body) {
    std::string sentence = fmt::format("the organisation's server answered {}: {}", status,
                                       base::first_chars(body, kErrorChars));
    const ErrorKind kind = answer_kind(status, sentence);
    return Error(std::move(sentence), kind);
}

Error unreached(const Error& why) {
    return Error(fmt::format("could not reach the organisation's server: {}", why),
                 unanswered_kind(why));
}

std::string form_encode(std::string_view value) {
    std::string out;
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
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
        if (!answer) {
            return fail(unanswered_kind(answer.error()),
                        fmt::format("policy: could not reach the server: {}", answer.error()));
        }
        if (answer->status == 204 || answer->status == 404) return std::optional<std::string>();
        if (answer->status >= 400) {
            std::string sentence = fmt::format("policy: server answered {}", answer->status);
            const ErrorKind kind = answer_kind(answer->status, sentence);
            return fail(kind, std::move(sentence));
        }
        if (answer->body_error) return fail(*answer->body_error);
        Result<json::Value> parsed = json::parse_json(answer->body);
        if (!parsed) return fail(parsed.error());
        if (auto code = json::string_at(*parsed, {"code"}))
            return std::optional<std::string>(*code);
        return std::optional<std::string>();
    };
    server.pull = [t](const std::string& base, const std::string& token, const std::string& since,
                      uint32_t limit) {
        const std::string path =
            "/api/sync/pull?since=" + form_encode(since) + "&limit=" + std::to_string(limit);
        return read_answer<PullPage>(exchange(base, path, token, std::nullopt, t.pull),
                                     kUnreadablePage);
    };
    server.ids = [t](const std::string& base, const std::string& token) {
        return read_answer<Ids>(exchange(base, "/api/sync/pull?ids=1", token, std::nullopt, t.ids),
                                kUnreadable);
    };
    server.head = [t](const std::string& base, const std::string& token) -> Result<Head> {
        WireHead head = KV_TRY(read_answer<WireHead>(
            exchange(base, "/api/sync/head", token, std::nullopt, t.head), kUnreadable));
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
