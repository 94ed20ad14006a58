// Embeddings from the local embedding server, and the model lists of the cloud providers.
// Blocking calls on the caller's thread; no lock is held while a request is in flight.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/lookup.h"

namespace kv::runtime {

inline constexpr size_t kEmbeddingDimensions = 768;

// One request to http://127.0.0.1:{port}/v1/embeddings with all `texts`; the vectors in the
// order of the answer's "data", each of 768 values scaled to unit length (unless all zero).
[[nodiscard]] Result<std::vector<std::vector<float>>> embed(uint16_t port,
                                                            const std::vector<std::string>& texts);

// The ids that a cloud provider ("openai" or "anthropic", exactly) offers for the key; for
// OpenAI only the chat models, sorted. `api_base` replaces the provider's fixed address
// (stand-ins only).
[[nodiscard]] Result<std::vector<std::string>> list_models(
    std::string_view provider, const std::string& key,
    const std::optional<std::string>& api_base = std::nullopt);

// The "id" texts of the entries that are objects holding one, in order, repeats kept.
[[nodiscard]] std::vector<std::string> model_ids(const json::Value& entries);

// "gpt-", "chatgpt-" or "o" and a digit at the start, and none of the words of audio,
// realtime, speech, transcription, images, search, embeddings, instruct, moderation or codex
// models anywhere.
[[nodiscard]] bool is_chat_model(std::string_view id);
// The chat models among `ids`, in descending byte order.
[[nodiscard]] std::vector<std::string> filter_chat_models(std::vector<std::string> ids);

}  // namespace kv::runtime
