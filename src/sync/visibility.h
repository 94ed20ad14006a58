// Who in the organisation may see a shared item, and which new memories the push holds back
// because they repeat what the server already has or what the same push carries.
// Visibilities rank "private" 0, "team" 1, "department" 2, "org" 3; any other text, the empty
// one included, ranks as "team". Pure functions; any thread.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/capture_policy.h"
#include "sync/push_item.h"

namespace kv::sync {

// The policy's defaultVisibility when it is one of the four exactly, else "team".
[[nodiscard]] std::string default_visibility(const store::CapturePolicy& policy);

// The second when it ranks strictly lower than the first, else the first.
[[nodiscard]] std::string narrower_visibility(std::string_view first, std::string_view second);

// The distinct lower-case words of at least 3 characters (letters and digits), in the order
// they first appear.
[[nodiscard]] std::vector<std::string> word_set(std::string_view text);

struct TitleSummary {
    std::string title;
    std::string summary;
    int64_t memory_id = 0;  // the memory the pair tells of; a memory is never its own duplicate
};

using ItemKey = std::pair<std::string, int64_t>;  // (kind, item id)
struct ItemKeyHash {
    size_t operator()(const ItemKey& key) const noexcept {
        return std::hash<std::string>{}(key.first) * 31 + std::hash<int64_t>{}(key.second);
    }
};
using KnownSet = std::unordered_set<ItemKey, ItemKeyHash>;

// The memory ids of `memories` (in item order) that repeat a reference pair or a memory kept
// earlier in the same run: the same title words and the same summary words (in order, the
// title's not empty), or, over a union of 4 words or more, intersection × 100 ≥ union × 82. A
// memory the server has had (in `known`) is never held back, and a memory is never its own
// duplicate. The push leaves the memories out with their facts and tasks.
[[nodiscard]] std::set<int64_t> near_duplicate_memories(
    const std::vector<TitleSummary>& memories, const KnownSet& known,
    const std::vector<TitleSummary>& references);

}  // namespace kv::sync
