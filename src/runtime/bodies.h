// The request bodies of model calls: OpenAI-style chat completions, Anthropic-style messages
// (with the schema rewrite such a service accepts), the managed engine and the organisation's
// server, and the two bodies of the local chat server. Pure functions: no settings, no locks,
// no I/O. Keys come out in ascending byte order (nlohmann::json).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/lookup.h"

namespace kv::runtime {

// Prompt budgets in characters.
inline constexpr size_t kRemotePromptBudget = 60'000;
inline constexpr size_t kLocalPromptBudget = 7'000;
inline constexpr size_t kLocalRetryBudget = 4'200;
inline constexpr size_t kManagedSystemBudget = 20'000;

// "o" and a digit (o1, o4-mini), or "gpt-5..." without "chat" anywhere. Case-sensitive.
[[nodiscard]] bool is_reasoning_model(std::string_view model);

// The callers pass the user text already shortened to 60,000 characters.
[[nodiscard]] json::Value openai_body(std::string_view model, std::string_view system,
                                      std::string_view user, uint32_t max_tokens,
                                      const std::optional<json::Value>& schema, bool stream);
[[nodiscard]] json::Value anthropic_body(std::string_view model, std::string_view system,
                                         std::string_view user, uint32_t max_tokens,
                                         const std::optional<json::Value>& schema, bool stream);
// Drops the keywords an Anthropic-style service refuses and closes every object schema.
[[nodiscard]] json::Value anthropic_schema(const json::Value& schema);
// Shortens both texts itself (system to 20,000 characters without a marker, user with
// `truncate_prompt` at 60,000) and bounds maxTokens to 64..4,000.
[[nodiscard]] json::Value managed_body(std::string_view purpose, std::string_view system,
                                       std::string_view user, uint32_t max_tokens,
                                       const std::optional<json::Value>& schema, bool stream);

// The streamed chat request of the local chat server; `user` is sent as given.
[[nodiscard]] json::Value local_stream_body(std::string_view system, std::string_view user,
                                            uint32_t max_tokens);
// The non-streaming, schema-bound request of the local chat server; `user` as given.
[[nodiscard]] json::Value local_complete_body(std::string_view system, std::string_view user,
                                              const json::Value& schema, uint32_t max_tokens);

// Replaces the content of the user message (the second message) of a chat body.
void replace_user_content(json::Value& body, std::string user);

}  // namespace kv::runtime
