#include "engine/answer_cache.h"

#include <algorithm>

#include "base/lock.h"
#include "engine/ask_pipeline.h"

namespace kv::engine {
namespace {

base::Guarded<std::vector<CachedAnswer>>& answer_cache() {
    static base::Guarded<std::vector<CachedAnswer>> cache;
    return cache;
}

}  // namespace

std::optional<CachedReply> cached_answer(std::string_view question, int64_t now) {
    auto cache = base::lock(answer_cache());
    std::erase_if(*cache, [now](const CachedAnswer& entry) {
        return now - entry.stored_at > kCachedAnswerLifeMs;
    });
    const auto hit = std::ranges::find(*cache, question, &CachedAnswer::question);
    if (hit == cache->end()) return std::nullopt;
    return CachedReply{hit->answer, hit->sources};
}

void cache_answer(std::string question, std::string answer, std::vector<AskSource> sources,
                  int64_t now) {
    CachedAnswer entry{std::move(question), std::move(answer), std::move(sources), now};
    base::lock(answer_cache())->push_back(std::move(entry));
}

void forget_ask_memory() {
    base::lock(answer_cache())->clear();
    forget_last_cards();
}

}  // namespace kv::engine
