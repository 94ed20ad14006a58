#include "runtime/stream.h"

#include <fmt/format.h>

#include <chrono>

#include "base/log.h"
#include "base/unicode.h"
#include "runtime/bodies.h"
#include "runtime/complete.h"
#include "runtime/http.h"
#include "runtime/log_target.h"
#include "runtime/request_log.h"
#include "runtime/send.h"
#include "runtime/text.h"

namespace kv::runtime {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kStreamLimit{600};
constexpr size_t kDetailChars = 200;

enum class Next { More, Finished };

// Reads an event stream: every "data:" line's payload (leading white space removed) goes to
// `on_payload` until it says the stream has finished. A stream that ends first broke off.
Status read_events(http::Response& response, std::string_view name,
                   const std::function<Result<Next>(std::string_view)>& on_payload) {
    http::LineReader lines(response);
    for (;;) {
        auto line = lines.next();
        if (!line)
            return fail(
                ErrorKind::transient,
                fmt::format("Could not reach {}: the stream broke off ({})", name, line.error()));
        if (!*line)
            return fail(
                ErrorKind::transient,
                fmt::format("Could not reach {}: the stream broke off before the answer finished",
                            name));
        std::string_view text = **line;
        if (!text.starts_with("data:")) continue;
        if (KV_TRY(on_payload(base::trim_start(text.substr(5)))) == Next::Finished) return ok();
    }
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void pass_on(const TokenFn& on_token, std::string_view piece) {
    if (on_token) on_token(piece);
}

Result<std::string> read_openai(http::Response& response, const TokenFn& on_token,
                                std::string& answer) {
    std::string finish_reason;
    Status events = read_events(response, "OpenAI", [&](std::string_view payload) -> Result<Next> {
        if (base::trim(payload) == "[DONE]") return Next::Finished;
        json::Value chunk = KV_TRY(json::parse_json(payload));
        if (auto message = json::string_at(chunk, {"error", "message"}))
            return fail(fmt::format("model call failed: OpenAI: {}",
                                    base::first_chars(*message, kDetailChars)));
        const json::Value* choice = json::first_element(chunk, "choices");
        if (!choice) return Next::More;
        if (auto content = json::string_at(*choice, {"delta", "content"});
            content && !content->empty()) {
            answer += *content;
            pass_on(on_token, *content);
        }
        if (auto refusal = json::string_at(*choice, {"delta", "refusal"});
            refusal && !refusal->empty())
            return fail("The model declined this item");
        if (auto finish = json::string_at(*choice, {"finish_reason"})) finish_reason = *finish;
        return Next::More;
    });
    if (!events) return fail(events.error());
    if (base::is_blank(answer))
        return fail(fmt::format("model produced no answer (finish: {})", finish_reason));
    return answer;
}

Result<std::string> read_anthropic(http::Response& response, const TokenFn& on_token,
                                   std::string& answer) {
    std::string stop_reason;
    Status events =
        read_events(response, "Anthropic", [&](std::string_view payload) -> Result<Next> {
            auto event = json::parse_json(payload);
            if (!event) return Next::More;
            auto type = json::string_at(*event, {"type"});
            if (!type) return Next::More;
            if (*type == "error") {
                auto message = json::string_at(*event, {"error", "message"});
                std::string detail(message ? base::first_chars(*message, kDetailChars)
                                           : "unknown error");
                if (json::string_at(*event, {"error", "type"}) == "overloaded_error")
                    return fail("model call failed: Anthropic returned status code 529: " + detail);
                return fail("model call failed: Anthropic: " + detail);
            }
            if (*type == "message_stop") return Next::Finished;
            if (*type == "message_delta") {
                if (auto reason = json::string_at(*event, {"delta", "stop_reason"}))
                    stop_reason = *reason;
            } else if (*type == "content_block_delta") {
                if (json::string_at(*event, {"delta", "type"}) == "text_delta") {
                    if (auto text = json::string_at(*event, {"delta", "text"})) {
                        answer += *text;
                        pass_on(on_token, *text);
                    }
                }
            }
            return Next::More;
        });
    if (!events) return fail(events.error());
    if (stop_reason == "refusal") return fail("The model declined this item");
    if (base::is_blank(answer))
        return fail(fmt::format("model produced no answer (stop: {})", stop_reason));
    return answer;
}

Result<std::string> read_proxy(http::Response& response, const TokenFn& on_token,
                               std::string& answer) {
    std::optional<std::string> model;
    Status events =
        read_events(response, "managed AI", [&](std::string_view payload) -> Result<Next> {
            auto event = json::parse_json(payload);
            if (!event) return Next::More;
            if (auto error = json::string_at(*event, {"error"}))
                return fail(fmt::format("model call failed: managed AI: {}",
                                        base::first_chars(*error, kDetailChars)));
            if (auto delta = json::string_at(*event, {"delta"})) {
                answer += *delta;
                if (!delta->empty()) pass_on(on_token, *delta);
                return Next::More;
            }
            if (const json::Value* done = json::member(*event, "done"); done && *done == true) {
                if (base::is_blank(answer)) return fail("model produced no answer");
                model = json::string_at(*event, {"model"});
                return Next::Finished;
            }
            return Next::More;
        });
    if (!events) return fail(events.error());
    if (model) note_served_model(*model);
    return answer;
}

Result<std::string> stream_local(const ModelTarget::Bundled& local, std::string_view system,
                                 std::string_view user, uint32_t max_tokens,
                                 const TokenFn& on_token) {
    LocalAnswer first = KV_TRY(
        stream_local_chat(local.port, system, user, max_tokens, kLocalPromptBudget, on_token));
    if (first.finish_reason != "length" || keeps_cut_answer(first.text))
        return std::move(first.text);
    KV_WARN(
        kLog,
        "runtime: answer cut by the context window after {} chars; retrying with a shorter prompt",
        base::char_count(first.text));
    pass_on(on_token, "\n\n");
    LocalAnswer second = KV_TRY(
        stream_local_chat(local.port, system, user, max_tokens, kLocalRetryBudget, on_token));
    return std::move(second.text);
}

}  // namespace

bool keeps_cut_answer(std::string_view answer) {
    if (base::char_count(answer) < 200) return false;
    std::string_view body = base::trim_end(answer);
    if (body.empty()) return false;
    char last = body.back();
    return last == '.' || last == '!' || last == '?' || last == ')' || last == ']';
}

Result<std::string> stream_chat(const ModelTarget& target, std::string_view system,
                                std::string_view user, uint32_t max_tokens,
                                const TokenFn& on_token) {
    return std::visit(
        Overloaded{
            [&](const ModelTarget::Bundled& local) {
                return stream_local(local, system, user, max_tokens, on_token);
            },
            [&](const auto& cloud) -> Result<std::string> {
                using Kind = std::decay_t<decltype(cloud)>;
                constexpr bool openai = std::is_same_v<Kind, ModelTarget::OpenAi>;
                count_request(openai ? "OpenAI" : "Anthropic");
                std::string shortened = truncate_prompt(user, kRemotePromptBudget);
                const auto started = Clock::now();
                json::Value body =
                    openai ? openai_body(cloud.model, system, shortened, max_tokens, {}, true)
                           : anthropic_body(cloud.model, system, shortened, max_tokens, {}, true);
                auto response = KV_TRY(provider_post(target, body, kStreamLimit));
                std::string answer;
                KV_TRY(openai ? read_openai(response, on_token, answer)
                              : read_anthropic(response, on_token, answer));
                KV_INFO(kLog, "answer ({}): {} chars of prompt, {} chars back in {:.1f}s",
                        openai ? "openai" : "anthropic", base::char_count(shortened),
                        base::char_count(answer), seconds_since(started));
                return answer;
            },
            [&](const ModelTarget::Server& relay) -> Result<std::string> {
                count_request(relay.own_key ? "your organisation's server" : "managed AI");
                const auto started = Clock::now();
                json::Value body = managed_body(relay.purpose, system, user, max_tokens, {}, true);
                auto response = KV_TRY(proxy_post(relay, body, kStreamLimit));
                std::string answer;
                KV_TRY(read_proxy(response, on_token, answer));
                KV_INFO(kLog, "answer ({}): {} chars back in {:.1f}s",
                        relay.own_key ? "organisation key" : "managed", base::char_count(answer),
                        seconds_since(started));
                return answer;
            }},
        target.kind);
}

}  // namespace kv::runtime
