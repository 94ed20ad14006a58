// Where one model call goes: the local chat server, an OpenAI-style or Anthropic-style cloud
// service with the user's key, or a relay server (the managed engine, or the organisation's
// own server). The engine choice builds these; the runtime only reads them. A plain value,
// copied freely; its key and token are secrets and never reach the log.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "runtime/provider_bases.h"

namespace kv::runtime {

inline constexpr const char* kOpenAiApiBase = "https://api.openai.com/v1";
inline constexpr const char* kAnthropicApiBase = "https://api.anthropic.com/v1";

// The local chat server on 127.0.0.1.
struct BundledTarget {
    uint16_t port = 0;
};
struct OpenAiTarget {
    std::string key;
    std::string model;
    std::string api_base = openai_api_base();  // ends in "/v1"; runtime/provider_bases.h
};
struct AnthropicTarget {
    std::string key;
    std::string model;
    std::string api_base = anthropic_api_base();
};
// The managed engine, or the organisation's server when `own_key` is true.
struct ServerTarget {
    std::string base;
    std::string token;
    std::string purpose;  // "ask" or "write"
    bool own_key = false;
};

struct ModelTarget {
    using Bundled = BundledTarget;
    using OpenAi = OpenAiTarget;
    using Anthropic = AnthropicTarget;
    using Server = ServerTarget;

    std::variant<Bundled, OpenAi, Anthropic, Server> kind;

    [[nodiscard]] bool is_bundled() const { return std::holds_alternative<Bundled>(kind); }
};

// Visits a target's case with one lambda per case: std::visit(Overloaded{...}, target.kind).
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang 16).
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace kv::runtime
