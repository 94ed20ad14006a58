#include "commands/notch_lookups.h"

#include "base/unicode.h"
#include "sensitive/scan_text.h"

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

std::optional<store::Entity> find_by_name_nocase(const std::vector<store::Entity>& people,
                                                 std::string_view candidate) {
    for (const auto& person : people)
        if (sensitive::scan::ascii_iequal(person.name, candidate)) return person;
    return std::nullopt;
}

std::vector<std::string> clip_task_texts(const std::vector<store::Task>& tasks) {
    std::vector<std::string> owed;
    owed.reserve(tasks.size());
    for (const auto& task : tasks) owed.emplace_back(base::first_chars(task.text, kOwedChars));
    return owed;
}

}  // namespace kv::commands
