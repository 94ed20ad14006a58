#include "runtime/complete.h"

#include <fmt/format.h>

#include <chrono>

#include "base/lock.h"
#include "base/unicode.h"
#include "runtime/bodies.h"
#include "runtime/request_log.h"
#include "runtime/send.h"
#include "runtime/server.h"
#include "runtime/text.h"

namespace kv::runtime {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kLocalLimit{600};
constexpr std::chrono::seconds kRemoteLimit{120};

base::Guarded<std::optional<std::string>>& served_slot() {
    static base::Guarded<std::optional<std::string>> slot;
    return slot;
}

double number_or_zero(const json::Value* value) {
    return value && value->is_number() ? value->get<double>() : 0.0;
}

Result<Completion> complete_local(const ModelTarget::Bundled& local, std::string_view system,
                                  std::string_view user, const json::Value& schema,
                                  uint32_t max_tokens) {
    std::string shortened = truncate_prompt(user, kLocalPromptBudget);
    auto response = post_local_chat(
        local.port, local_complete_body(system, shortened, schema, max_tokens), user, kLocalLimit);
    auto local_failure = [](Error message) {
        note_backend_failure(message);
        return fail(std::move(message));
    };
    if (!response) return local_failure(local_error(response.error()));
    auto text = response->read_all();
    if (!text) return local_failure(local_error(HttpFailure{0, std::move(text).error(), {}}));
    json::Value answer = KV_TRY(json::parse_json(*text));
    const json::Value* message = json::first_element(answer, "choices");
    auto content = message ? json::string_at(*message, {"message", "content"}) : std::nullopt;
    if (!content) return fail("empty model response");
    return Completion{std::move(*content),
                      number_or_zero(json::path(answer, {"timings", "predicted_per_second"}))};
}

Result<Completion> complete_cloud(const ModelTarget& target, std::string_view system,
                                  std::string_view user, const json::Value& schema,
                                  uint32_t max_tokens) {
    const bool openai = std::holds_alternative<ModelTarget::OpenAi>(target.kind);
    const std::string_view name = openai ? "OpenAI" : "Anthropic";
    count_request(name);
    std::string shortened = truncate_prompt(user, kRemotePromptBudget);
    const auto started = Clock::now();
    json::Value body = openai ? openai_body(std::get<ModelTarget::OpenAi>(target.kind).model,
                                            system, shortened, max_tokens, schema, false)
                              : anthropic_body(std::get<ModelTarget::Anthropic>(target.kind).model,
                                               system, shortened, max_tokens, schema, false);
    auto response = KV_TRY(provider_post(target, body, kRemoteLimit));
    auto whole = [&](const std::string& error) {
        return fail(
            ErrorKind::transient,
            fmt::format("Could not reach {}: the answer did not arrive whole ({})", name, error));
    };
    auto text = response.read_all();
    if (!text) return whole(text.error());
    auto answer = json::parse_json(*text);
    if (!answer) return whole(answer.error());

    std::string content;
    double tokens = 0;
    if (openai) {
        const json::Value* choice = json::first_element(*answer, "choices");
        static const json::Value kNull;
        const json::Value& message =
            choice ? (json::member(*choice, "message") ? *json::member(*choice, "message") : kNull)
                   : kNull;
        if (auto refusal = json::string_at(message, {"refusal"});
            refusal && !base::is_blank(*refusal))
            return fail("The model declined this item");
        auto text_content = json::string_at(message, {"content"});
        if (!text_content || base::is_blank(*text_content)) {
            if (choice && json::string_at(*choice, {"finish_reason"}) == "length")
                return fail("model call failed: the answer was cut off at the token limit");
            return fail("empty model response");
        }
        content = std::move(*text_content);
        tokens = number_or_zero(json::path(*answer, {"usage", "completion_tokens"}));
    } else {
        auto stop = json::string_at(*answer, {"stop_reason"});
        if (stop == "max_tokens")
            return fail("model call failed: the answer was cut off at the token limit");
        if (stop == "refusal") return fail("The model declined this item");
        if (const json::Value* blocks = json::member(*answer, "content");
            blocks && blocks->is_array()) {
            for (const auto& block : *blocks)
                if (json::string_at(block, {"type"}) == "text")
                    if (auto piece = json::string_at(block, {"text"})) content += *piece;
        }
        if (base::is_blank(content)) return fail("empty model response");
        tokens = number_or_zero(json::path(*answer, {"usage", "output_tokens"}));
    }
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return Completion{std::move(content), tokens_per_second(tokens, seconds)};
}

Result<Completion> complete_relay(const ModelTarget::Server& relay, std::string_view system,
                                  std::string_view user, const json::Value& schema,
                                  uint32_t max_tokens) {
    count_request(relay.own_key ? "your organisation's server" : "managed AI");
    json::Value body = managed_body(relay.purpose, system, user, max_tokens, schema, false);
    auto response = KV_TRY(proxy_post(relay, body, kRemoteLimit));
    auto whole = [](const std::string& error) {
        return fail(
            ErrorKind::transient,
            fmt::format("Could not reach managed AI: the answer did not arrive whole ({})", error));
    };
    auto text = response.read_all();
    if (!text) return whole(text.error());
    auto answer = json::parse_json(*text);
    if (!answer) return whole(answer.error());
    if (auto model = json::string_at(*answer, {"model"})) note_served_model(*model);
    auto content = json::string_at(*answer, {"text"});
    if (!content || base::is_blank(*content)) return fail("empty model response");
    return Completion{std::move(*content), 0};
}

}  // namespace

double tokens_per_second(double tokens, double seconds) {
    return tokens / std::max(seconds, 0.001);
}

Result<Completion> complete(const ModelTarget& target, std::string_view system,
                            std::string_view user, const json::Value& schema, uint32_t max_tokens) {
    return std::visit(
        Overloaded{
            [&](const ModelTarget::Bundled& local) {
                return complete_local(local, system, user, schema, max_tokens);
            },
            [&](const ModelTarget::Server& relay) {
                return complete_relay(relay, system, user, schema, max_tokens);
            },
            [&](const auto&) { return complete_cloud(target, system, user, schema, max_tokens); }},
        target.kind);
}

void note_served_model(const std::optional<std::string>& name) {
    if (!name) return;
    std::string_view trimmed = base::trim(*name);
    if (trimmed.empty()) return;
    *base::lock(served_slot()) = std::string(base::first_chars(trimmed, 80));
}

std::optional<std::string> served_model() {
    return *base::lock(served_slot());
}

}  // namespace kv::runtime
