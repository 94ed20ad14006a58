// The non-streaming model call: one prompt with an answer schema to whatever model the
// target names, waiting for the whole answer. Its callers are the memory extraction, the
// engine test, Ask's scope check and follow-up questions, meeting notes and live help, the
// thought check and commitment closure.
//
// Blocking, on the caller's thread; several calls may run at once. No lock is held while a
// request is in flight; the request log and the served-model slot take their own locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/lookup.h"
#include "runtime/target.h"

namespace kv::runtime {

struct Completion {
    std::string text;              // exactly as the model sent it
    double tokens_per_second = 0;  // 0 when the destination gives nothing to measure it by
};

[[nodiscard]] Result<Completion> complete(const ModelTarget& target, std::string_view system,
                                          std::string_view user, const json::Value& schema,
                                          uint32_t max_tokens);

// Tokens per second over a span, the span counted as at least 1 ms.
[[nodiscard]] double tokens_per_second(double tokens, double seconds);

// Keeps the model name that the managed engine or the organisation's server reported in its
// latest answer (trimmed, first 80 characters); a missing or blank name changes nothing.
void note_served_model(const std::optional<std::string>& name);
// The name last kept, for the engine's model label.
[[nodiscard]] std::optional<std::string> served_model();

}  // namespace kv::runtime
