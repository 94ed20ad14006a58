// How the notch picks, among what the store found for the window in front, the earlier memory
// it recalls and the person it names, and how it shortens what is owed to that person. Pure;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/knowledge_records.h"
#include "store/memory_card.h"

namespace kv::commands {

// A memory the notch recalls must have started more than this long before now.
inline constexpr int64_t kStaleAfterMs = 3'600'000;

// The first card, in the order given, that started more than an hour before `now` (strictly)
// and was made in the same program (exact text) or, when the window has an address and the
// card one too, at the same address (exact text).
[[nodiscard]] std::optional<store::MemoryCard> find_stale_match(
    const std::vector<store::MemoryCard>& cards, int64_t now, std::string_view app,
    std::optional<std::string_view> url);

// The first person, in the order given, whose name equals the candidate with ASCII case
// ignored (every other byte, and the length, must be equal).
[[nodiscard]] std::optional<store::Entity> find_by_name_nocase(
    const std::vector<store::Entity>& people, std::string_view candidate);

// What the notch says is owed: each task's text cut to its first 100 characters, in order.
inline constexpr size_t kOwedChars = 100;
[[nodiscard]] std::vector<std::string> clip_task_texts(const std::vector<store::Task>& tasks);

}  // namespace kv::commands
