#include "sync/visibility.h"

#include <unordered_set>

#include "base/unicode.h"

namespace kv::sync {
namespace {

int rank(std::string_view visibility) {
    if (visibility == "private") return 0;
    if (visibility == "department") return 2;
    if (visibility == "org") return 3;
    return 1;
}

bool not_letter_or_digit(char32_t c) { return !base::is_letter_or_digit(c); }

std::string string_member(const nlohmann::json& payload, const char* key, std::string fallback) {
    if (payload.is_object())
        if (auto found = payload.find(key); found != payload.end() && found->is_string())
            return found->get<std::string>();
    return fallback;
}

}  // namespace

std::string default_visibility(const store::CapturePolicy& policy) {
    const std::string& v = policy.defaultVisibility;
    if (v == "org" || v == "team" || v == "private" || v == "department") return v;
    return "team";
}

std::string narrower_visibility(std::string_view first, std::string_view second) {
    return std::string(rank(second) < rank(first) ? second : first);
}

std::vector<std::string> word_set(std::string_view text) {
    const std::string lower = base::to_lower(text);
    std::vector<std::string> words;
    std::unordered_set<std::string_view> seen;
    for (std::string_view piece : base::cut_at_chars(lower, &not_letter_or_digit)) {
        if (base::char_count(piece) < 3 || !seen.insert(piece).second) continue;
        words.emplace_back(piece);
    }
    return words;
}

bool near_duplicate(const TitleSummary& fresh, const TitleSummary& reference) {
    const std::vector<std::string> t = word_set(fresh.title), s = word_set(fresh.summary);
    const std::vector<std::string> rt = word_set(reference.title), rs = word_set(reference.summary);
    if (!t.empty() && t == rt && s == rs) return true;
    std::unordered_set<std::string> a(t.begin(), t.end()), b(rt.begin(), rt.end());
    a.insert(s.begin(), s.end());
    b.insert(rs.begin(), rs.end());
    if (a.empty() || b.empty()) return false;
    size_t shared = 0;
    for (const std::string& w : a) shared += b.contains(w) ? 1 : 0;
    const size_t all = a.size() + b.size() - shared;
    return all > 3 && shared * 100 >= all * 82;
}

std::vector<Item> drop_near_duplicates(std::vector<Item> items, const KnownSet& known,
                                       std::vector<TitleSummary> references) {
    std::set<int64_t> dropped;
    for (const Item& item : items) {
        if (item.kind != "memory") continue;
        TitleSummary pair{string_member(item.payload, "title", item.title),
                          string_member(item.payload, "summary", "")};
        if (!known.contains({"memory", item.itemId})) {
            bool repeats = false;
            for (const TitleSummary& reference : references)
                if (near_duplicate(pair, reference)) {
                    repeats = true;
                    break;
                }
            if (repeats) {
                dropped.insert(item.itemId);
                continue;
            }
        }
        references.push_back(std::move(pair));
    }
    if (dropped.empty()) return items;
    std::vector<Item> kept;
    kept.reserve(items.size());
    for (Item& item : items) {
        if (item.kind == "memory" && dropped.contains(item.itemId)) continue;
        if (item.kind == "fact" || item.kind == "task") {
            auto memory = item.payload.is_object() ? item.payload.find("memoryId") : item.payload.end();
            if (memory != item.payload.end() && memory->is_number_integer() &&
                dropped.contains(memory->get<int64_t>()))
                continue;
        }
        kept.push_back(std::move(item));
    }
    return kept;
}

}  // namespace kv::sync
