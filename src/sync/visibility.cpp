#include "sync/visibility.h"

#include <algorithm>
#include <unordered_map>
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

namespace {

// The near-duplicate filter over many pairs at once. Every word of the run gets a rank, rarest
// first, and each pair becomes its lists of ranks. Two pairs whose word sets are near
// duplicates share at least one of the first (n - ceil(0.82 n) + 1) ranks of each set (prefix
// filtering), so a new pair is compared only with the references that share one of its own
// first ranks, and with those whose word lists are exactly its own. The answer (is there any
// matching reference?) is the plain walk's.
class DuplicateIndex {
  public:
    struct Prepared {
        std::vector<int> title, summary;  // in the order of the text
        std::vector<int> set;             // both, sorted, distinct
        std::string exact_key;
    };

    // Ranks every word of the pairs (rarest first) and prepares each pair once.
    explicit DuplicateIndex(const std::vector<TitleSummary>& all_pairs) {
        std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> words;
        words.reserve(all_pairs.size());
        std::unordered_map<std::string, std::pair<int, int>> seen;  // word -> (pairs, last pair)
        for (size_t i = 0; i < all_pairs.size(); ++i) {
            words.emplace_back(word_set(all_pairs[i].title), word_set(all_pairs[i].summary));
            for (const auto* list : {&words.back().first, &words.back().second})
                for (const std::string& w : *list) {
                    auto [entry, fresh] = seen.try_emplace(w, 0, -1);
                    if (entry->second.second != static_cast<int>(i)) {
                        ++entry->second.first;
                        entry->second.second = static_cast<int>(i);
                    }
                }
        }
        std::vector<std::pair<int, const std::string*>> order;
        order.reserve(seen.size());
        for (const auto& [word, count] : seen) order.emplace_back(count.first, &word);
        std::sort(order.begin(), order.end(),
                  [](const auto& x, const auto& y) { return x.first != y.first ? x.first < y.first : *x.second < *y.second; });
        std::unordered_map<std::string_view, int> rank;
        rank.reserve(order.size());
        for (size_t i = 0; i < order.size(); ++i) rank.emplace(*order[i].second, static_cast<int>(i));
        prepared_.reserve(words.size());
        for (const auto& [title, summary] : words) {
            Prepared p;
            for (const std::string& w : title) p.title.push_back(rank.at(w));
            for (const std::string& w : summary) p.summary.push_back(rank.at(w));
            p.set = p.title;
            p.set.insert(p.set.end(), p.summary.begin(), p.summary.end());
            std::sort(p.set.begin(), p.set.end());
            p.set.erase(std::unique(p.set.begin(), p.set.end()), p.set.end());
            if (!p.title.empty()) {
                for (int r : p.title) p.exact_key += std::to_string(r) + ",";
                p.exact_key += "|";
                for (int r : p.summary) p.exact_key += std::to_string(r) + ",";
            }
            prepared_.push_back(std::move(p));
        }
    }

    // The pair at this position of the constructor's list, prepared.
    Prepared take(size_t position) { return std::move(prepared_[position]); }

    bool matches(const Prepared& fresh, int64_t memory_id) const {
        if (!fresh.exact_key.empty())
            if (auto found = exact_.find(fresh.exact_key); found != exact_.end())
                for (int64_t id : found->second)
                    if (id != memory_id) return true;
        if (fresh.set.empty()) return false;
        for (size_t i = 0; i < prefix_length(fresh.set.size()); ++i) {
            auto listed = by_prefix_.find(fresh.set[i]);
            if (listed == by_prefix_.end()) continue;
            for (size_t ref : listed->second)
                if (references_[ref].second != memory_id && similar(fresh.set, references_[ref].first))
                    return true;
        }
        return false;
    }

    void add(Prepared reference, int64_t memory_id) {
        if (!reference.exact_key.empty()) exact_[reference.exact_key].push_back(memory_id);
        const size_t index = references_.size();
        // A memory without a word has no prefix to be found by (prefix_length(0) is 1).
        for (size_t i = 0; i < std::min(prefix_length(reference.set.size()), reference.set.size()); ++i)
            by_prefix_[reference.set[i]].push_back(index);
        references_.emplace_back(std::move(reference.set), memory_id);
    }

  private:
    static size_t prefix_length(size_t n) { return n - (82 * n + 99) / 100 + 1; }

    static bool similar(const std::vector<int>& a, const std::vector<int>& b) {
        size_t shared = 0;
        for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
            if (a[i] == b[j]) {
                ++shared, ++i, ++j;
            } else if (a[i] < b[j]) {
                ++i;
            } else {
                ++j;
            }
        }
        const size_t all = a.size() + b.size() - shared;
        return all > 3 && shared * 100 >= all * 82;
    }

    std::vector<Prepared> prepared_;
    std::unordered_map<std::string, std::vector<int64_t>> exact_;
    std::unordered_map<int, std::vector<size_t>> by_prefix_;
    std::vector<std::pair<std::vector<int>, int64_t>> references_;
};

TitleSummary pair_of(const Item& item) {
    return {string_member(item.payload, "title", item.title), string_member(item.payload, "summary", ""),
            item.itemId};
}

}  // namespace

std::vector<Item> drop_near_duplicates(std::vector<Item> items, const KnownSet& known,
                                       std::vector<TitleSummary> references) {
    // Only a memory the server never had is ever held back: without one there is nothing to do.
    bool any_new = false;
    for (const Item& item : items) any_new = any_new || (item.kind == "memory" && !known.contains({"memory", item.itemId}));
    if (!any_new) return items;

    std::vector<TitleSummary> all_pairs = references;
    for (const Item& item : items)
        if (item.kind == "memory") all_pairs.push_back(pair_of(item));
    DuplicateIndex index(all_pairs);
    size_t position = 0;
    for (const TitleSummary& reference : references) index.add(index.take(position++), reference.memory_id);

    std::set<int64_t> dropped;
    for (const Item& item : items) {
        if (item.kind != "memory") continue;
        DuplicateIndex::Prepared pair = index.take(position++);
        if (!known.contains({"memory", item.itemId}) && index.matches(pair, item.itemId)) {
            dropped.insert(item.itemId);
            continue;
        }
        index.add(std::move(pair), item.itemId);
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
