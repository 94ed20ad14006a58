// The answer cache: answers prepared ahead of a calendar meeting for the question offered with
// it, kept two hours so that the same question, asked then, is answered at once without a
// search or a model call. In memory only; it starts empty at every launch.
//
// One process-wide list, oldest first, behind its own lock (base::lock), held only for the
// sweep, the lookup and the copy, or for the append: never across a store query or a model
// call. Any thread may call these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ask_records.h"

namespace kv::engine {

// An entry lives while its age, now - stored_at, is at most this (younger than two hours).
inline constexpr int64_t kCachedAnswerLifeMs = 7'199'999;

struct CachedAnswer {
    std::string question;  // the key, byte for byte
    std::string answer;
    std::vector<AskSource> sources;
    int64_t stored_at = 0;  // ms since 1970
    bool operator==(const CachedAnswer&) const = default;
};

// A prepared answer and its sources.
struct CachedReply {
    std::string answer;
    std::vector<AskSource> sources;
    bool operator==(const CachedReply&) const = default;
};

// Drops every entry older than kCachedAnswerLifeMs, then gives copies of the answer and sources
// of the first entry whose question equals `question` exactly (same bytes: no case folding, no
// trimming). The entry stays and can serve again until it expires.
[[nodiscard]] std::optional<CachedReply> cached_answer(std::string_view question, int64_t now);

// The meeting preparation's append, stored at `now`.
void cache_answer(std::string question, std::string answer, std::vector<AskSource> sources,
                  int64_t now);

// Forgets what Ask keeps in memory between questions, so that nothing forgotten or wiped from
// the store can come back through an answer: every prepared answer.
void forget_ask_memory();

}  // namespace kv::engine
