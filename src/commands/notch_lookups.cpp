#include "commands/notch_lookups.h"

namespace kv::commands {

std::optional<store::MemoryCard> find_stale_match(const std::vector<store::MemoryCard>& cards,
                                                  int64_t now, std::string_view app,
                                                  std::optional<std::string_view> url) {
    for (const auto& card : cards) {
        if (card.started_at >= now - kStaleAfterMs) continue;
        bool same_app = card.app_name == app;
        bool same_url = url && card.url && *card.url == *url;
        if (same_app || same_url) return card;
    }
    return std::nullopt;
}

}  // namespace kv::commands
