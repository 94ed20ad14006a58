#include "runtime/bodies.h"

#include <algorithm>

#include "base/unicode.h"
#include "runtime/text.h"

namespace kv::runtime {
namespace {

json::Value two_messages(std::string_view system, std::string_view user) {
    return json::Value::array({json::Value{{"role", "system"}, {"content", system}},
                               json::Value{{"role", "user"}, {"content", user}}});
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_object_schema(const json::Value& object) {
    if (object.contains("properties")) return true;
    const json::Value* type = json::member(object, "type");
    if (!type) return false;
    if (type->is_string()) return *type == "object";
    if (type->is_array())
        return std::ranges::any_of(*type, [](const json::Value& t) { return t == "object"; });
    return false;
}

}  // namespace

bool is_reasoning_model(std::string_view model) {
    if (model.size() >= 2 && model[0] == 'o' && is_digit(model[1])) return true;
    return model.starts_with("gpt-5") && model.find("chat") == std::string_view::npos;
}

json::Value openai_body(std::string_view model, std::string_view system, std::string_view user,
                        uint32_t max_tokens, const std::optional<json::Value>& schema,
                        bool stream) {
    bool reasoning = is_reasoning_model(model);
    json::Value body{{"model", model},
                     {"messages", two_messages(system, user)},
                     {"max_completion_tokens", uint64_t{max_tokens} + (reasoning ? 4'000 : 0)}};
    if (schema)
        body["response_format"] = {
            {"type", "json_schema"},
            {"json_schema", {{"name", "memory"}, {"schema", *schema}, {"strict", false}}}};
    if (reasoning) body["reasoning_effort"] = "low";
    if (stream) {
        body["stream"] = true;
        body["stream_options"] = {{"include_usage", true}};
    }
    return body;
}

json::Value anthropic_body(std::string_view model, std::string_view system, std::string_view user,
                           uint32_t max_tokens, const std::optional<json::Value>& schema,
                           bool stream) {
    bool haiku = model.starts_with("claude-haiku-5-5");
    bool low_effort = haiku || model.starts_with("claude-sonnet-5-5");
    json::Value body{
        {"model", model},
        {"max_tokens", uint64_t{max_tokens} + (haiku ? 0 : 2'048)},
        {"system", system},
        {"messages", json::Value::array({json::Value{{"role", "user"}, {"content", user}}})}};
    json::Value output_config = json::Value::object();
    if (schema)
        output_config["format"] = {{"type", "json_schema"}, {"schema", anthropic_schema(*schema)}};
    if (low_effort) output_config["effort"] = "low";
    if (!output_config.empty()) body["output_config"] = std::move(output_config);
    if (haiku) body["thinking"] = {{"type", "disabled"}};
    if (stream) body["stream"] = true;
    return body;
}

json::Value anthropic_schema(const json::Value& schema) {
    if (schema.is_array()) {
        json::Value out = json::Value::array();
        for (const auto& element : schema) out.push_back(anthropic_schema(element));
        return out;
    }
    if (!schema.is_object()) return schema;
    static constexpr std::string_view kDropped[] = {
        "minimum",   "maximum",   "exclusiveMinimum", "exclusiveMaximum", "multipleOf",
        "minLength", "maxLength", "maxItems",         "uniqueItems"};
    json::Value out = json::Value::object();
    for (const auto& [key, value] : schema.items()) {
        if (std::ranges::find(kDropped, key) != std::end(kDropped)) continue;
        if (key == "minItems") {
            if (value.is_number_unsigned() && value.get<uint64_t>() <= 1) out[key] = value;
            continue;
        }
        if ((key == "properties" || key == "$defs" || key == "definitions") && value.is_object()) {
            // Names of properties and definitions, not keywords: "minimum" may be one.
            json::Value named = json::Value::object();
            for (const auto& [name, inner] : value.items()) named[name] = anthropic_schema(inner);
            out[key] = std::move(named);
            continue;
        }
        out[key] = anthropic_schema(value);
    }
    if (is_object_schema(out)) out["additionalProperties"] = false;
    return out;
}

json::Value managed_body(std::string_view purpose, std::string_view system, std::string_view user,
                         uint32_t max_tokens, const std::optional<json::Value>& schema,
                         bool stream) {
    json::Value body{{"purpose", purpose},
                     {"system", base::first_chars(system, kManagedSystemBudget)},
                     {"user", truncate_prompt(user, kRemotePromptBudget)},
                     {"maxTokens", std::clamp<uint32_t>(max_tokens, 64, 4'000)}};
    if (schema) body["schema"] = *schema;
    if (stream) body["stream"] = true;
    return body;
}

json::Value local_stream_body(std::string_view system, std::string_view user, uint32_t max_tokens) {
    return json::Value{{"messages", two_messages(system, user)},
                       {"temperature", 0.2},
                       {"max_tokens", max_tokens},
                       {"stream", true},
                       {"stream_options", {{"include_usage", true}}},
                       {"cache_prompt", true},
                       {"chat_template_kwargs", {{"enable_thinking", false}}}};
}

json::Value local_complete_body(std::string_view system, std::string_view user,
                                const json::Value& schema, uint32_t max_tokens) {
    return json::Value{
        {"messages", two_messages(system, user)},
        {"response_format",
         {{"type", "json_schema"}, {"json_schema", {{"name", "memory"}, {"schema", schema}}}}},
        {"temperature", 0.1},
        {"max_tokens", max_tokens},
        {"chat_template_kwargs", {{"enable_thinking", false}}}};
}

void replace_user_content(json::Value& body, std::string user) {
    body["messages"][1]["content"] = std::move(user);
}

}  // namespace kv::runtime
