// How the notch picks, among the memories a search found for the window in front, the earlier
// one it recalls. Pure; any thread.
//
// The person lookup (the known person whose name equals the candidate, ASCII case ignored) and
// the clipping of what is owed to them (task texts cut to 100 characters) read the knowledge
// records' `Entity` and `Task`, and come with them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "store/memory_card.h"

namespace kv::commands {

// A memory the notch recalls must have started more than this long before now.
inline constexpr int64_t kStaleAfterMs = 3'600'000;

// The first card, in the order given, that started more than an hour before `now` (strictly)
// and was made in the same program (exact text) or, when the window has an address and the
// card one too, at the same address (exact text).
[[nodiscard]] std::optional<store::MemoryCard> find_stale_match(const std::vector<store::MemoryCard>& cards,
                                                                int64_t now, std::string_view app,
                                                                std::optional<std::string_view> url);

}  // namespace kv::commands
