#include "signals/why.h"

#include "base/lock.h"
#include "base/unicode.h"
#include "state/app_state.h"

namespace kv::signals {
namespace {

constexpr size_t kShortestWhy = 12;  // characters

}  // namespace

std::string why_text(std::string_view why, const std::vector<std::string>& ways) {
    std::string text(base::trim(why));
    text += '\n';
    for (size_t i = 0; i < ways.size(); ++i) {
        if (i > 0) text += '\n';
        text += ways[i];
    }
    return std::string(base::trim(text));
}

WhySimilarity why_similarity(state::AppState& state, const QueryEmbedder& embed) {
    std::string text;
    {
        auto settings = base::lock(state.settings);
        text = why_text(settings->purposeWhy, settings->purposeHow);
    }
    if (base::char_count(text) < kShortestWhy) return {};
    const std::optional<std::vector<float>> vector = embed(state, text);
    if (!vector) return {};
    auto hits =
        base::lock(state.store)->semantic_memories(*vector, /*kept_only=*/false, kWhyNeighbours);
    if (!hits) return {};
    WhySimilarity similarity;
    for (const auto& [memory_id, score] : *hits) similarity.emplace(memory_id, score);
    return similarity;
}

}  // namespace kv::signals
