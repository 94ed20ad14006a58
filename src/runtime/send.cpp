#include "runtime/send.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "base/utf8_lossy.h"
#include "runtime/bodies.h"
#include "runtime/server.h"
#include "runtime/text.h"

namespace kv::runtime {
namespace {

constexpr size_t kDetailChars = 200;

}  // namespace

std::expected<http::Response, HttpFailure> send_checked(const http::Request& request) {
    auto response = http::send(request);
    if (!response) return std::unexpected(HttpFailure{0, std::move(response).error(), {}});
    if (response->status() < 400) return std::move(*response);
    HttpFailure failure{response->status(), {}, {}};
    if (auto body = response->read_all(1u << 20); body && base::is_valid_utf8(*body))
        failure.body = std::move(*body);
    return std::unexpected(std::move(failure));
}

std::string_view display_name(const ModelTarget& target) {
    return std::visit(Overloaded{[](const ModelTarget::Bundled&) { return "the model"; },
                                 [](const ModelTarget::OpenAi&) { return "OpenAI"; },
                                 [](const ModelTarget::Anthropic&) { return "Anthropic"; },
                                 [](const ModelTarget::Server&) { return "managed AI"; }},
                      target.kind);
}

http::Request provider_headers(const ModelTarget& target, std::string method,
                               std::string_view path) {
    http::Request request;
    request.method = std::move(method);
    std::visit(Overloaded{[&](const ModelTarget::Bundled& local) {
                              request.url =
                                  fmt::format("http://127.0.0.1:{}/v1{}", local.port, path);
                              local_auth(request);
                          },
                          [&](const ModelTarget::OpenAi& cloud) {
                              request.url = fmt::format("{}{}", cloud.api_base, path);
                              request.header("Authorization", "Bearer " + cloud.key);
                          },
                          [&](const ModelTarget::Anthropic& cloud) {
                              request.url = fmt::format("{}{}", cloud.api_base, path);
                              request.header("x-api-key", cloud.key);
                              request.header("anthropic-version", "2026-10-21");
                          },
                          // Relay targets never come here; they go through proxy_post alone.
                          [&](const ModelTarget::Server&) {}},
               target.kind);
    if (!target.is_bundled()) request.accept_compressed = true;
    return request;
}

std::string error_detail(const std::string& body) {
    if (auto parsed = json::parse_json(body); parsed) {
        if (auto message = json::string_at(*parsed, {"error", "message"}))
            return std::string(base::first_chars(*message, kDetailChars));
    }
    return std::string(base::first_chars(body, kDetailChars));
}

ErrorKind status_kind(long status) {
    return status == 429 || status >= 500 ? ErrorKind::transient : ErrorKind::none;
}

Error provider_error(std::string_view name, const HttpFailure& failure) {
    if (failure.status == 0)
        return Error(fmt::format("Could not reach {}: {}", name, failure.description),
                     ErrorKind::transient);
    if (failure.status == 401 || failure.status == 403)
        return Error(std::string(kKeyRefused), ErrorKind::refused);
    std::string detail = error_detail(failure.body);
    if (failure.status == 429)
        return Error(fmt::format("{} rate limit reached (status code 429): {}", name, detail),
                     ErrorKind::transient);
    return Error(fmt::format("model call failed: {} returned status code {}: {}", name,
                             failure.status, detail),
                 status_kind(failure.status));
}

Result<http::Response> provider_post(const ModelTarget& target, const json::Value& body,
                                     std::chrono::milliseconds timeout) {
    bool anthropic = std::holds_alternative<ModelTarget::Anthropic>(target.kind);
    http::Request request =
        provider_headers(target, "POST", anthropic ? "/messages" : "/chat/completions");
    request.timeout = timeout;
    request.json_body(json::dump_json(body));
    auto response = send_checked(request);
    if (!response) return fail(provider_error(display_name(target), response.error()));
    return std::move(*response);
}

std::string proxy_address(std::string_view base) {
    while (base.ends_with('/')) base.remove_suffix(1);
    return fmt::format("{}/api/desktop/ai", base);
}

Error proxy_error(const HttpFailure& failure) {
    if (failure.status == 0)
        return Error(fmt::format("Could not reach managed AI: {}", failure.description),
                     ErrorKind::transient);
    std::string text;
    auto parsed = json::parse_json(failure.body);
    if (parsed && parsed->is_object() && json::member(*parsed, "error") &&
        json::member(*parsed, "error")->is_string())
        text = json::member(*parsed, "error")->get<std::string>();
    else
        text = failure.body;
    std::string detail(base::first_chars(base::trim(text), kDetailChars));
    std::string suffix = detail.empty() ? "" : ": " + detail;
    switch (failure.status) {
        case 413:
            return "model call failed: the text is too long for managed AI (HTTP 413)" + suffix;
        case 422:
            return "model call failed: managed AI could not finish this item (HTTP 422)" + suffix;
        case 429:
            return Error("managed AI rate limit reached (status code 429)" + suffix,
                         ErrorKind::transient);
        case 502:
            return Error(std::string(kProviderRefused) + suffix, ErrorKind::refused);
        default:
            break;
    }
    if (failure.status < 500) {
        // 401 is the service's refusal of the code it was sent (the tester code, or the seat's);
        // so is a 403 that says the code expired. Sending the next item with it is refused the
        // same way: the caller waits, as for any refusal, instead of spending every item on it.
        const bool code_refused =
            failure.status == 401 ||
            (failure.status == 403 && base::to_lower(text).find("expired") != std::string::npos);
        return Error(fmt::format("model call failed: managed AI refused the request (HTTP {}){}",
                                 failure.status, suffix),
                     code_refused ? ErrorKind::refused : ErrorKind::none);
    }
    return Error(fmt::format("model call failed: managed AI returned status code {}{}",
                             failure.status, suffix),
                 ErrorKind::transient);
}

Result<http::Response> proxy_post(const ModelTarget::Server& target, const json::Value& body,
                                  std::chrono::milliseconds timeout) {
    http::Request request;
    request.method = "POST";
    request.url = proxy_address(target.base);
    request.header("Authorization", "Bearer " + target.token);
    request.timeout = timeout;
    request.accept_compressed = true;
    request.json_body(json::dump_json(body));
    auto response = send_checked(request);
    if (!response) return fail(proxy_error(response.error()));
    return std::move(*response);
}

std::expected<http::Response, HttpFailure> post_local_chat(uint16_t port, json::Value body,
                                                           std::string_view user,
                                                           std::chrono::milliseconds timeout) {
    http::Request request;
    request.method = "POST";
    request.url = fmt::format("http://127.0.0.1:{}/v1/chat/completions", port);
    request.timeout = timeout;
    local_auth(request);
    request.json_body(json::dump_json(body));
    auto response = send_checked(request);
    if (response || response.error().status != 400) return response;
    replace_user_content(body, truncate_prompt(user, kLocalRetryBudget));
    request.json_body(json::dump_json(body));
    return send_checked(request);
}

Error local_error(const HttpFailure& failure) {
    if (failure.status == 0)
        return Error(fmt::format("model call failed: {}", failure.description),
                     failure.description.kind());
    // The server answers 500 when its backend failed to compute ("Compute error").
    return Error(fmt::format("model call failed: status code {}: {}", failure.status,
                             error_detail(failure.body)),
                 failure.status == 500 ? ErrorKind::backend : status_kind(failure.status));
}

}  // namespace kv::runtime
