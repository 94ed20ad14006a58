#include "runtime/embed.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "runtime/send.h"
#include "runtime/server.h"
#include "runtime/target.h"

namespace kv::runtime {

Result<std::vector<std::vector<float>>> embed(uint16_t port,
                                              const std::vector<std::string>& texts) {
    http::Request request;
    request.method = "POST";
    request.url = fmt::format("http://127.0.0.1:{}/v1/embeddings", port);
    request.timeout = std::chrono::seconds(120);
    local_auth(request);
    request.json_body(json::dump_json(json::Value{{"input", texts}}));
    auto response = send_checked(request);
    if (!response) {
        const HttpFailure& failure = response.error();
        if (failure.status == 0)
            return fail(failure.description.kind(),
                        "embedding call failed: " + failure.description);
        return fail(
            status_kind(failure.status),
            fmt::format("embedding call failed: {}: status code {}", request.url, failure.status));
    }
    auto text = response->read_all();
    if (!text) return fail(text.error().kind(), "embedding call failed: " + text.error());
    json::Value answer = KV_TRY(json::parse_json(*text));
    const json::Value* data = json::member(answer, "data");
    if (!data || !data->is_array()) return fail("embedding response has no data");
    std::vector<std::vector<float>> vectors;
    vectors.reserve(data->size());
    for (const auto& item : *data) {
        const json::Value* values = json::member(item, "embedding");
        if (!values || !values->is_array()) return fail("bad embedding");
        std::vector<float> vector;
        vector.reserve(values->size());
        for (const auto& v : *values) vector.push_back(v.is_number() ? v.get<float>() : 0.0f);
        if (vector.size() != kEmbeddingDimensions)
            return fail(fmt::format("embedding has {} dimensions, expected {}", vector.size(),
                                    kEmbeddingDimensions));
        float sum = 0.0f;
        for (float v : vector) sum += v * v;
        if (sum > 0.0f) {
            float norm = std::sqrt(sum);
            for (float& v : vector) v /= norm;
        }
        vectors.push_back(std::move(vector));
    }
    return vectors;
}

std::vector<std::string> model_ids(const json::Value& entries) {
    std::vector<std::string> ids;
    if (!entries.is_array()) return ids;
    for (const auto& entry : entries)
        if (auto id = json::string_at(entry, {"id"})) ids.push_back(std::move(*id));
    return ids;
}

bool is_chat_model(std::string_view id) {
    bool family = id.starts_with("gpt-") || id.starts_with("chatgpt-") ||
                  (id.size() >= 2 && id[0] == 'o' && id[1] >= '0' && id[1] <= '9');
    if (!family) return false;
    for (std::string_view word : {"audio", "realtime", "tts", "transcribe", "image", "search",
                                  "embedding", "instruct", "moderation", "codex"})
        if (id.find(word) != std::string_view::npos) return false;
    return true;
}

std::vector<std::string> filter_chat_models(std::vector<std::string> ids) {
    std::erase_if(ids, [](const std::string& id) { return !is_chat_model(id); });
    std::ranges::sort(ids, std::greater<>());
    return ids;
}

Result<std::vector<std::string>> list_models(std::string_view provider, const std::string& key,
                                             const std::optional<std::string>& api_base) {
    ModelTarget target;
    std::string_view path;
    if (provider == "openai") {
        target.kind = ModelTarget::OpenAi{key, "", api_base.value_or(openai_api_base())};
        path = "/models";
    } else if (provider == "anthropic") {
        target.kind = ModelTarget::Anthropic{key, "", api_base.value_or(anthropic_api_base())};
        path = "/models?limit=100";
    } else {
        return fail(fmt::format("Unknown provider {}", provider));
    }
    http::Request request = provider_headers(target, "GET", path);
    request.timeout = std::chrono::seconds(30);
    auto response = send_checked(request);
    if (!response) return fail(provider_error(display_name(target), response.error()));
    auto text = response->read_all();
    if (!text) return fail(provider_error(display_name(target), HttpFailure{0, text.error(), {}}));
    json::Value answer = KV_TRY(json::parse_json(*text));
    const json::Value* data = json::member(answer, "data");
    std::vector<std::string> ids =
        data && data->is_array() ? model_ids(*data) : std::vector<std::string>{};
    if (provider == "openai") return filter_chat_models(std::move(ids));
    return ids;
}

}  // namespace kv::runtime
